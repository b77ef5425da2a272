// The taking in of a scan cycle's job files, in batches: the files already
// queued are passed over under a short hold of the queue's lock, the others
// are read and made into jobs (JobFileReaders) without it, and then taken in
// (JobQueue::addJobFile) with the queue locked, in the order they were
// offered. So neither the disk, the owner look-ups nor the reading of the
// jobs' texts hold up control requests and finished runs, and the cost per
// file stays the same for a queue of any length. One thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "daemon/queue/job_file_readers.h"

class JobQueue;

class JobFileIntake {
 public:
  // `settings`: those in force when the cycle began.
  JobFileIntake(JobQueue& queue, std::shared_ptr<const Settings> settings)
      : queue_(queue), readers_(std::move(settings)) {}

  // A job file found in JobPath; it is taken in with its batch.
  void offer(const std::string& path);
  // Takes in what is still offered; true when any file offered so far
  // queued a job.
  bool finish();

 private:
  void takeIn();

  JobQueue& queue_;
  JobFileReaders readers_;
  std::vector<std::string> offered_;  // the first offeredCount_ are offered
  size_t offeredCount_ = 0;
  std::vector<JobFileRead> read_;
  bool queued_ = false;
};
