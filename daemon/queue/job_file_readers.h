// The job files of a batch read on two threads: the caller's and a helper
// that the first large batch of a scan cycle starts and that waits between
// batches until the cycle ends. Reading a job file is mostly the system's
// work of opening it, and on a machine of more than one processor the two
// share a batch, each file read by one of them (each thread has its own
// JobFileReader) into its own place, so the batch comes back in the order
// it was given. A small batch (a file that has just arrived), or any batch
// when no thread can start, is read on the caller's thread alone. Nothing
// here touches the queue. One caller thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "daemon/queue/job_file_read.h"

class JobFileReaders {
 public:
  explicit JobFileReaders(std::shared_ptr<const Settings> settings);
  // Ends the helper.
  ~JobFileReaders();
  JobFileReaders(const JobFileReaders&) = delete;
  JobFileReaders& operator=(const JobFileReaders&) = delete;

  // Reads the first `count` of `paths` into the first `count` of `files`
  // (which has room for them).
  void read(const std::vector<std::string>& paths, size_t count, std::vector<JobFileRead>& files);

 private:
  struct Helper;
  bool helperReady();

  std::shared_ptr<const Settings> settings_;
  JobFileReader mine_;
  std::unique_ptr<Helper> helper_;
  bool helperFailed_ = false;
};
