#include "daemon/exec/run_threads.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "platform/threads.h"

// Shared with the threads, which may outlive the pool by the end of a body.
struct RunThreads::State {
  std::mutex lock;
  std::condition_variable given;
  std::deque<std::function<void()>> bodies;  // given to waiting threads, not yet taken
  size_t waiting = 0;                        // threads waiting for a body
  bool closed = false;
  std::chrono::milliseconds idle;

  // Runs `first`, then what is given, until nothing comes for `idle`.
  static void Serve(const std::shared_ptr<State>& state, std::function<void()> first) {
    for (std::function<void()> body = std::move(first); body;) {
      body();
      body = nullptr;  // what it holds goes before the wait
      std::unique_lock<std::mutex> hold(state->lock);
      ++state->waiting;
      state->given.wait_for(hold, state->idle, [&] { return !state->bodies.empty() || state->closed; });
      --state->waiting;
      if (state->bodies.empty()) return;
      body = std::move(state->bodies.front());
      state->bodies.pop_front();
    }
  }
};

RunThreads::RunThreads(uint32_t idleMs) : state_(std::make_shared<State>()) {
  state_->idle = std::chrono::milliseconds(idleMs);
}

RunThreads::~RunThreads() {
  std::lock_guard<std::mutex> hold(state_->lock);
  state_->closed = true;
  state_->given.notify_all();
}

ApiRet RunThreads::run(std::function<void()> body) {
  {
    std::unique_lock<std::mutex> hold(state_->lock);
    if (state_->closed) return ERROR_INVALID_PARAMETER;
    // A waiting thread takes a body only under the lock, and ends only when
    // none is left: each body given here finds a thread.
    if (state_->waiting > state_->bodies.size()) {
      state_->bodies.push_back(std::move(body));
      // Woken after the lock is free, so that it does not wake into it.
      hold.unlock();
      state_->given.notify_one();
      return NO_ERROR;
    }
  }
  std::shared_ptr<State> state = state_;
  return StartDetachedThread([state, body = std::move(body)]() mutable { State::Serve(state, std::move(body)); });
}
