// The queue scheduler: every job the daemon knows, in five lists by status,
// and the passes that decide when jobs run, are retried, held, released and
// removed together with their job files.
//
// Lists are first in, first out: jobs are appended at the tail and taken from
// the head. Beside the lists the queue keeps tables by job file name and by
// user and URL, so that taking in a scan's files and the duplicate check cost
// the same for a queue of any length; searches answer what a walk of the
// lists in the order exited, active, passive, suspended, holded would. Every
// operation but schedule, complete, clear and shutdown expects the caller to
// hold QueueMutex; those four take it themselves (clear and shutdown must be
// called without it). The declarations say so to clang's checked lock rules
// (REQUIRES, EXCLUDES: kQueueMutex), and the lock is taken through mutex().
// The queue owns its jobs.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/log/history_file.h"
#include "daemon/queue/free_space.h"
#include "daemon/queue/hold_store.h"
#include "daemon/queue/job.h"

class JobEvents;
struct JobFileRead;
class JobRunner;
class Logger;
class MutexSem;
class QueueHooks;
class SettingsSource;

// What a queue works with, handed in by its owner; all of it outlives the
// queue.
struct QueueContext {
  MutexSem& queueMutex;  // QueueMutex: guards the queue and every job in it
  Logger& log;
  SettingsSource& settings;
  QueueHooks& hooks;
  const std::atomic<int>& exceptionSeen;  // set once a termination signal came
};

// What an operator's mark of a job found (the numbers are those the marks
// have always answered).
enum class MarkResult : uint32_t {
  kMarked = 0,
  // markHold: the job was held already; markUnhold: it was not held;
  // markRetry: it was neither waiting nor held; moveFirst: it was not waiting.
  kNotInState = 128,
  kWasRunning = 256,  // markHold, markDelete: its download ran and is killed
};

// A regular pass (every LocalInterval) runs the exited, passive, holded and
// suspended passes. An early pass (StartOnFree: a run has ended or a scan has
// queued jobs) runs only the exited and the passive pass: it handles ended
// runs and fills free slots. Failed and held jobs go back to passive only at
// regular passes, and early passes pass them over until the next regular
// pass has come, so a failing job is retried at the pace of the regular
// passes whatever the early ones do.
enum class PassKind { kRegular, kEarly };

// How long emptying the queue waits for killed runs to report.
constexpr uint32_t kEmptyingLimitMs = 10000;

// An intrusive singly linked list through Job::next.
class JobList {
 public:
  Job* head() const { return head_; }
  uint32_t size() const { return size_; }
  bool empty() const { return head_ == nullptr; }

 private:
  friend class JobQueue;
  Job* head_ = nullptr;
  Job* tail_ = nullptr;
  uint32_t size_ = 0;
};

class JobQueue {
 public:
  // `events` hears what happens to the jobs; none: nobody does.
  JobQueue(const QueueContext& context, JobRunner& runner, JobEvents* events = nullptr);
  // Runs shutdown() when it has not run yet.
  ~JobQueue();
  JobQueue(const JobQueue&) = delete;
  JobQueue& operator=(const JobQueue&) = delete;

  // Takes in a job file found in JobPath, read before the queue was locked
  // (JobFileReader); the queued job, or null. A file already queued is
  // passed over. A file that could not be read, or whose job may not run
  // (JobSpec::fault), is reported once and left where it is; it is read
  // again at later scans and taken in once it has been mended.
  Job* addJobFile(JobFileRead file) REQUIRES(kQueueMutex);
  // Reads the file at `path` (unless it is queued) and takes it in as above.
  Job* addJobFile(const std::string& path) REQUIRES(kQueueMutex);
  // Moves the first `count` of `paths` that no queued job was taken in from
  // to the front, in their order; answers how many there are.
  size_t keepUnqueued(std::vector<std::string>& paths, size_t count) const REQUIRES(kQueueMutex);
  // One scheduling pass (MainScheduler: a regular one every LocalInterval
  // seconds, early ones in between).
  void schedule(PassKind kind = PassKind::kRegular) EXCLUDES(kQueueMutex);
  // A run has ended: records the results, runs HookOnExitJob, moves the job
  // to exited. Called by the job's runner; a job that is not active stops
  // the daemon ("jq != 0").
  bool complete(Job& job, uint32_t downloadResult, uint32_t deliveryResult) EXCLUDES(kQueueMutex);
  // The same for a runner that holds QueueMutex already (it decides under
  // the lock whether its run still belongs to the queue), so that the lock is
  // not taken again.
  bool completeLocked(Job& job, uint32_t downloadResult, uint32_t deliveryResult) REQUIRES(kQueueMutex);
  // Empties the queue, killing and waiting for running downloads.
  void clear(bool deleteJobFiles) EXCLUDES(kQueueMutex);
  // Logs the stop reason and empties the queue keeping unfinished job files.
  // A run that has not reported after the emptying limit is handed to the
  // runner (JobRunner::abandon); its job file stays. Runs once.
  void shutdown() EXCLUDES(kQueueMutex);
  // How long clear and shutdown wait for the runs they killed to report
  // (kEmptyingLimitMs unless a test wants less), in rounds of 200 ms.
  void setEmptyingLimit(uint32_t ms) { emptyingLimitMs_ = ms; }

  Job* find(const Text& user, const Text& url, const Job* skip = nullptr) const REQUIRES(kQueueMutex);
  Job* findExact(const Text& user, const Text& url, const Job* skip = nullptr) const REQUIRES(kQueueMutex);
  uint32_t setCommand(Job& job, JobCommand command) REQUIRES(kQueueMutex);
  MarkResult markHold(Job& job) REQUIRES(kQueueMutex);
  MarkResult markDelete(Job& job) REQUIRES(kQueueMutex);
  MarkResult markUnhold(Job& job) REQUIRES(kQueueMutex);
  // RETRY: a waiting (passive or suspended) or held job starts at the next
  // early pass (the next regular one without StartOnFree), its count kept.
  MarkResult markRetry(Job& job) REQUIRES(kQueueMutex);
  // FIRST: a passive job moves to the front of the waiting list.
  MarkResult moveFirst(Job& job) REQUIRES(kQueueMutex);
  uint32_t count() const REQUIRES(kQueueMutex);

  // QueueMutex, which guards the queue and its jobs: lock it through here.
  MutexSem& mutex() const RETURN_CAPABILITY(kQueueMutex) { return queueMutex_; }
  const JobList& list(JobStatus status) const REQUIRES(kQueueMutex);  // one of the five statuses
  Job* hotJob() const REQUIRES(kQueueMutex) { return hotJob_; }
  bool clearing() const REQUIRES(kQueueMutex) { return clearing_ != 0; }

 private:
  struct Index;
  using JobPtr = std::unique_ptr<Job>;

  JobList& listOf(JobStatus status) REQUIRES(kQueueMutex);
  void append(JobList& list, JobPtr job) REQUIRES(kQueueMutex);
  void unlink(JobList& list, Job* previous, Job& job) REQUIRES(kQueueMutex);
  JobPtr takeHead(JobList& list) REQUIRES(kQueueMutex);
  JobPtr takeOutActive(Job& job) REQUIRES(kQueueMutex);
  // Takes `job` out of `list`, which holds it.
  JobPtr takeOut(JobList& list, Job& job) REQUIRES(kQueueMutex);

  void placePassive(JobPtr job) REQUIRES(kQueueMutex);
  void placeActive(JobPtr job) REQUIRES(kQueueMutex);
  void placeExited(JobPtr job) REQUIRES(kQueueMutex);
  void placeSuspended(JobPtr job) REQUIRES(kQueueMutex);
  // Holds the job from now, or from `since` (a kept hold taken in again).
  void placeHolded(JobPtr job, std::optional<int64_t> since = std::nullopt) REQUIRES(kQueueMutex);
  // The job is no longer held by an operator.
  void endOperatorHold(Job& job) REQUIRES(kQueueMutex);
  // Carries out the pending command; true when that placed the job (it is
  // then gone from `job`).
  bool applyCommand(JobPtr& job) REQUIRES(kQueueMutex);
  void kill(Job& job) REQUIRES(kQueueMutex);
  // Deletes the job file of a job that leaves; with `report`, says so.
  void deleteJobFile(const Job& job, bool report) REQUIRES(kQueueMutex);
  // Takes a job out for good: its record, the URL line, its job file deleted.
  void finish(JobPtr job, bool succeeded) REQUIRES(kQueueMutex);
  // Tells that the job leaves the queue for good: "deleted" when a DELETE
  // (or, with `removedBy`, a clear) removes it, "delivered", "finished".
  void tellLeaving(const Job& job, const char* removedBy) REQUIRES(kQueueMutex);

  void exitedPass() REQUIRES(kQueueMutex);
  void passivePass(PassKind kind) REQUIRES(kQueueMutex);
  void stopRunsPastTimeLimit() REQUIRES(kQueueMutex);
  void holdedPass() REQUIRES(kQueueMutex);
  void suspendedPass() REQUIRES(kQueueMutex);
  void flushDetained(JobList& list, bool deleteFiles) REQUIRES(kQueueMutex);
  void flushPassive(bool deleteFiles) REQUIRES(kQueueMutex);
  void flushExited(bool deleteFiles) REQUIRES(kQueueMutex);
  void emptyQueue(bool deleteFiles, bool abandonRunning) EXCLUDES(kQueueMutex);

  Job* search(const Text& user, const Text& url, const Job* skip, bool exact) const REQUIRES(kQueueMutex);

  JobList exited_ GUARDED_BY(kQueueMutex), passive_ GUARDED_BY(kQueueMutex), active_ GUARDED_BY(kQueueMutex),
      holded_ GUARDED_BY(kQueueMutex), suspended_ GUARDED_BY(kQueueMutex);
  Job* hotJob_ GUARDED_BY(kQueueMutex) = nullptr;
  uint32_t clearing_ GUARDED_BY(kQueueMutex) = 0;
  uint32_t emptyingLimitMs_ = kEmptyingLimitMs;
  bool shutDown_ = false;  // the owner's thread alone
  // Stamps list order: appends count up from here, a move to the front
  // takes one below the head's.
  uint64_t appends_ GUARDED_BY(kQueueMutex) = uint64_t(1) << 62;
  uint64_t regularPasses_ GUARDED_BY(kQueueMutex) = 0;
  // The settings in force (empty ones before start-up and after shut-down).
  std::shared_ptr<const Settings> settingsNow() const;

  MutexSem& queueMutex_;
  Logger& log_;
  SettingsSource& settings_;
  QueueHooks& hooks_;
  const std::atomic<int>& exceptionSeen_;
  JobRunner& runner_;
  JobEvents& events_;
  std::unique_ptr<Index> index_ PT_GUARDED_BY(kQueueMutex);
  FreeSpaceFloor freeSpace_ GUARDED_BY(kQueueMutex);
  HoldStore holds_ GUARDED_BY(kQueueMutex);
  HistoryFile history_ GUARDED_BY(kQueueMutex);
  // Downloads that run together once the current pass has started its jobs:
  // each started download's share of RateLimit (0 outside a pass).
  uint32_t startingTogether_ GUARDED_BY(kQueueMutex) = 0;
};
