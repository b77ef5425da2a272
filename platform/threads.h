// Threads. `Thread` owns one joinable thread and joins it in its destructor;
// `StartDetachedThread` starts one that nobody joins. Every thread gets at
// least the platform's default stack (the embedded interpreter needs it) and
// inherits the blocked termination signals of its creator.
#pragma once

#include <functional>

#include "platform/os_error.h"

class Thread {
 public:
  Thread() = default;
  ~Thread();
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // Starts `body` on a new thread; answers 0 or the error.
  [[nodiscard]] ApiRet start(std::function<void()> body);
  // Waits for the thread to end; does nothing when none was started.
  void join();
  bool started() const { return started_; }

 private:
  unsigned long handle_ = 0;
  bool started_ = false;
};

[[nodiscard]] ApiRet StartDetachedThread(std::function<void()> body);
