// Shared pieces of the daemon-side benchmarks: a temporary folder with the
// daemon's directories, job files written the way users drop them, and the
// daemon's context built as start-up builds it (settings, the mutexes, a
// hook runner with no script attached).
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "daemon/rexx/hook_runner.h"
#include "platform/semaphores.h"
#include "tests/support/test_context.h"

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

// The daemon's context around a folder: JobPath `jobs`, Download `in`,
// UserHome `home`, Log `bench.log`, no hook scripts. Hooks still go through
// the hook runner, as in the daemon.
class BenchDaemon {
 public:
  explicit BenchDaemon(const BenchDir& dir);
  ~BenchDaemon();
  BenchDaemon(const BenchDaemon&) = delete;
  BenchDaemon& operator=(const BenchDaemon&) = delete;

  std::string jobPath() const { return jobPath_; }
  // What a queue of this daemon works with: its hooks run through `hooks`.
  QueueContext queue() { return context.queue(hooks.get()); }

  TestContext context;
  std::unique_ptr<HookRunner> hooks;

 private:
  std::string jobPath_;
};

// Resident memory of this process in KiB.
long ResidentKiB();
