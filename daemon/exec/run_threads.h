// The threads that the runs of jobs go on. A thread that has finished a run
// waits for the next one; a new thread starts only when none is waiting, so
// there are never more than the most runs that went at once (LimitProcess
// and the runs still ending after a stop). A thread that has waited a while
// for nothing ends. Starting a thread for every run cost more than the rest
// of a short run's work in the daemon.
//
// Thread-safe. Each body runs to its end on the thread that took it, in the
// order bodies are given as far as threads are free.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/os_error.h"

class RunThreads {
 public:
  // `idleMs`: how long a thread waits for a run before it ends.
  explicit RunThreads(uint32_t idleMs = 30000);
  // Threads that wait end; those still running a body end after it.
  ~RunThreads();
  RunThreads(const RunThreads&) = delete;
  RunThreads& operator=(const RunThreads&) = delete;

  // Runs `body` on a waiting thread, or on a new one; answers the error of a
  // thread that could not start (then `body` does not run).
  [[nodiscard]] ApiRet run(std::function<void()> body);

 private:
  struct State;
  std::shared_ptr<State> state_;
};
