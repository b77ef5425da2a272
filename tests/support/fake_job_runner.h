// A job runner that plays the runs of the queue's jobs: starts and kills are
// recorded, and a killed run ends shortly after on a thread of its own, as a
// killed download would. Like the daemon's runner, a run ends once however
// often it is killed, and a run that the queue has abandoned at shut-down
// reports nothing. Call joinEnders() before the queue goes.
#pragma once

#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "daemon/queue/job.h"
#include "daemon/queue/job_runner.h"
#include "daemon/queue/queshed.h"
#include "platform/semaphores.h"

class FakeJobRunner : public JobRunner {
 public:
  // Runs report with `queueMutex` (the queue's QueueMutex) held.
  explicit FakeJobRunner(MutexSem& queueMutex) : queueMutex_(queueMutex) {}
  ~FakeJobRunner() override { joinEnders(); }

  ApiRet start(Job& job) override {
    std::lock_guard<std::mutex> lock(mutex_);
    starts.push_back(&job);
    return startResult;
  }
  void kill(Job& job) override {
    std::lock_guard<std::mutex> lock(mutex_);
    kills.push_back(&job);
    if (!completeOnKill || !ending_.insert(&job).second) return;
    enders_.emplace_back([this, &job] {
      // The queue abandons runs under QueueMutex, so holding it decides
      // whether this run still belongs to the queue.
      SemLock queueLock(queueMutex_);
      bool report;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        ending_.erase(&job);
        report = abandonedJobs_.count(&job) == 0;
      }
      if (report) queue->completeLocked(job, 3, 0);
    });
  }
  void abandon(std::unique_ptr<Job> job) override {
    std::lock_guard<std::mutex> lock(mutex_);
    abandonedJobs_.insert(job.get());
    abandoned.push_back(std::move(job));
  }

  size_t killCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    return kills.size();
  }
  // Waits until every killed run has reported.
  void joinEnders() {
    std::vector<std::thread> enders;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      enders.swap(enders_);
    }
    for (std::thread& t : enders) t.join();
  }

  JobQueue* queue = nullptr;
  ApiRet startResult = NO_ERROR;
  bool completeOnKill = true;
  std::vector<Job*> starts;
  std::vector<Job*> kills;
  std::vector<std::unique_ptr<Job>> abandoned;

 private:
  MutexSem& queueMutex_;
  std::mutex mutex_;
  std::set<Job*> ending_;
  std::set<Job*> abandonedJobs_;
  std::vector<std::thread> enders_;
};
