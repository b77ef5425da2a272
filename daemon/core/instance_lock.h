// One daemon per job directory: the running daemon holds an exclusive lock of
// the hidden file ".QarvelD.lock" in its JobPath for its whole run, so that a
// second daemon started on the same jobs stops before it touches one of them.
// The scan passes hidden files over, and the kernel drops the lock of a
// daemon that crashed. Main thread, and the signal thread at a reload.
#pragma once

#include <string>

#include "platform/file_lock.h"

class Logger;

class InstanceLock {
 public:
  explicit InstanceLock(Logger& log) : log_(log) {}

  // Takes the lock of `jobPath`, keeping the one held so far when that
  // fails. False with a report (log and standard error): another daemon
  // runs on that directory, or its lock file cannot be made.
  bool take(const std::string& jobPath);
  bool held() const { return lock_.held(); }
  // The job directory whose lock is held.
  const std::string& jobPath() const { return jobPath_; }

 private:
  Logger& log_;
  FileLock lock_;
  std::string jobPath_;
};
