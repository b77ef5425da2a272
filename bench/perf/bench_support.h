// Shared pieces of the daemon-side benchmarks: a temporary folder with the
// daemon's directories, job files written the way users drop them, and the
// daemon's globals set up as start-up sets them (settings, the two mutexes,
// a hook runner with no script attached).
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "daemon/rexx/hook_runner.h"
#include "platform/semaphores.h"

// A folder of its own under $TMPDIR (or /tmp), removed with everything in it.
class BenchDir {
 public:
  BenchDir();
  ~BenchDir();
  BenchDir(const BenchDir&) = delete;
  BenchDir& operator=(const BenchDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// The text of job number `n`: one of 100 users, a URL of its own (with
// `urlBase`, the URL of the file "fNNNNNNN.dat" there).
std::string JobFileText(size_t n, const std::string& urlBase = {});
// Writes jobs first .. first+count-1 into `directory` as "jNNNNNNN.job".
void WriteJobFiles(const std::string& directory, size_t first, size_t count, const std::string& urlBase = {});
// Writes `count` files "fNNNNNNN.dat" of `bytes` bytes each into `directory`.
void WriteServedFiles(const std::string& directory, size_t count, size_t bytes);

// The daemon's globals around a folder: JobPath `jobs`, Download `in`,
// UserHome `home`, Log `bench.log`, no hook scripts. Hooks still go through
// the hook runner, as in the daemon.
class DaemonGlobals {
 public:
  explicit DaemonGlobals(const BenchDir& dir);
  ~DaemonGlobals();
  DaemonGlobals(const DaemonGlobals&) = delete;
  DaemonGlobals& operator=(const DaemonGlobals&) = delete;

  std::string jobPath() const { return jobPath_; }

 private:
  std::string jobPath_;
  EventSem stop_, rescan_;
  MutexSem logMutex_, queueMutex_;
  std::unique_ptr<HookRunner> hooks_;
};

// Resident memory of this process in KiB.
long ResidentKiB();
