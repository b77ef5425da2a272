#include "platform/semaphores.h"

#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <condition_variable>
#include <mutex>

namespace {

using Clock = std::chrono::steady_clock;

// The steady clock keeps a time-out unaffected by changes to the system time.
Clock::time_point Deadline(int32_t timeoutMs) {
  return Clock::now() + std::chrono::milliseconds(timeoutMs);
}

// The same as a CLOCK_MONOTONIC time, for the system's own waits.
struct timespec MonotonicDeadline(int32_t timeoutMs) {
  struct timespec until;
  ::clock_gettime(CLOCK_MONOTONIC, &until);
  until.tv_sec += timeoutMs / 1000;
  until.tv_nsec += static_cast<long>(timeoutMs % 1000) * 1000000;
  if (until.tv_nsec >= 1000000000) {
    until.tv_sec += 1;
    until.tv_nsec -= 1000000000;
  }
  return until;
}

// Wakes one MuxWaitSem wait; every event the wait lists holds a pointer to it
// while the wait lasts. Its word is kLooking while the wait looks at its
// events, kPosted once one of them has been posted since, and kAsleep while
// the wait sleeps on the word: a post costs a system call only when the wait
// sleeps, and the wait wakes into no lock (a condition variable's waiter
// wakes into its mutex and pays a second call for it).
struct MuxWaiter {
  static constexpr uint32_t kLooking = 0;
  static constexpr uint32_t kPosted = 1;
  static constexpr uint32_t kAsleep = 2;
  std::atomic<uint32_t> word{kLooking};

  uint32_t* address() { return reinterpret_cast<uint32_t*>(&word); }
  // Called by a post, under the lock of the event the waiter listens to.
  void post() {
    if (word.exchange(kPosted) == kAsleep) (void)::syscall(SYS_futex, address(), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
  }
  // Sleeps unless a post came since the word was set to kLooking, until
  // `deadline` (CLOCK_MONOTONIC; none: no limit). False once it has passed.
  bool sleep(const struct timespec* deadline) {
    uint32_t looking = kLooking;
    if (!word.compare_exchange_strong(looking, kAsleep)) return true;
    const long rc = ::syscall(SYS_futex, address(), FUTEX_WAIT_BITSET_PRIVATE, kAsleep, deadline, nullptr,
                              FUTEX_BITSET_MATCH_ANY);
    return rc == 0 || errno != ETIMEDOUT;
  }
};
static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) && std::atomic<uint32_t>::is_always_lock_free);

}  // namespace

// ----- MutexSem -------------------------------------------------------------

// The owner is kept beside the mutex so that a release by a thread that does
// not own it is answered without touching the mutex.
struct MutexSem::State {
  pthread_mutex_t mutex;
  bool created = false;
  // Relaxed order is enough because a thread only compares this with its own id. The mutex itself
  // orders access to `depth`.
  std::atomic<pthread_t> owner{0};
  uint32_t depth = 0;  // only the owner reads or writes it
};

MutexSem::MutexSem() : state_(std::make_unique<State>()) {
  pthread_mutexattr_t attr;
  int err = ::pthread_mutexattr_init(&attr);
  if (err == 0) err = ::pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  if (err == 0) err = ::pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
  if (err == 0) err = ::pthread_mutex_init(&state_->mutex, &attr);
  ::pthread_mutexattr_destroy(&attr);
  // Stays false if any step above failed; Request and Release then answer ERROR_INVALID_HANDLE and
  // the destructor leaves the mutex alone.
  state_->created = err == 0;
  rc = MapErrno(err);
}

MutexSem::~MutexSem() {
  if (state_->created) ::pthread_mutex_destroy(&state_->mutex);
}

ApiRet MutexSem::Request(int32_t timeoutMs) {
  if (!state_->created) return rc = ERROR_INVALID_HANDLE;
  int err;
  if (timeoutMs < 0) {
    err = ::pthread_mutex_lock(&state_->mutex);
  } else if (timeoutMs == 0) {
    err = ::pthread_mutex_trylock(&state_->mutex);
    if (err == EBUSY) err = ETIMEDOUT;
  } else {
    const struct timespec until = MonotonicDeadline(timeoutMs);
    err = ::pthread_mutex_clocklock(&state_->mutex, CLOCK_MONOTONIC, &until);
  }
  if (err == EOWNERDEAD) {
    // The owner ended while holding it: the caller owns it now, once, and is
    // told so.
    ::pthread_mutex_consistent(&state_->mutex);
    state_->depth = 0;
  }
  if (err == 0 || err == EOWNERDEAD) {
    state_->owner.store(::pthread_self(), std::memory_order_relaxed);
    ++state_->depth;
  }
  return rc = MapErrno(err);
}

ApiRet MutexSem::Release() {
  if (!state_->created) return rc = ERROR_INVALID_HANDLE;
  if (!::pthread_equal(state_->owner.load(std::memory_order_relaxed), ::pthread_self()) ||
      state_->depth == 0) {
    return ERROR_ACCESS_DENIED;  // not the owner; its rc belongs to the owner
  }
  rc = NO_ERROR;  // written while still owned, so owners never race on it
  // The owner is cleared before the unlock; done afterwards, it could wipe out the id of the next
  // owner.
  if (--state_->depth == 0) state_->owner.store(0, std::memory_order_relaxed);
  int err = ::pthread_mutex_unlock(&state_->mutex);
  return err == 0 ? NO_ERROR : MapErrno(err);
}

void MutexSem::AssertHeld() const {
  // The owner first: only the owner may read the depth.
  if (::pthread_equal(state_->owner.load(std::memory_order_relaxed), ::pthread_self()) && state_->depth != 0) return;
  std::fprintf(stderr, "a mutex its caller must hold is not held\n");
  std::abort();
}

// ----- EventSem -------------------------------------------------------------

struct EventSem::State {
  std::mutex lock;
  std::condition_variable changed;
  bool posted = false;
  uint32_t posts = 0;
  // Waits in progress, guarded by `lock`. The entries point to objects on the waiting threads'
  // stacks, so each wait must remove its own before it returns.
  std::vector<MuxWaiter*> listeners;
};

EventSem::EventSem() : state_(std::make_unique<State>()) {}

EventSem::~EventSem() = default;

// Does not reset the event, so one post lets through every waiter until Reset is called.
ApiRet EventSem::Wait(int32_t timeoutMs) {
  std::unique_lock<std::mutex> hold(state_->lock);
  bool posted = true;
  if (timeoutMs < 0) {
    state_->changed.wait(hold, [this] { return state_->posted; });
  } else {
    posted = state_->changed.wait_until(hold, Deadline(timeoutMs), [this] { return state_->posted; });
  }
  return rc = posted ? NO_ERROR : ERROR_TIMEOUT;
}

ApiRet EventSem::Post() {
  std::lock_guard<std::mutex> hold(state_->lock);
  if (state_->posted) return rc = ERROR_ALREADY_POSTED;
  state_->posted = true;
  ++state_->posts;
  state_->changed.notify_all();
  for (MuxWaiter* waiter : state_->listeners) waiter->post();
  return rc = NO_ERROR;
}

ApiRet EventSem::Reset(uint32_t* postCount) {
  std::lock_guard<std::mutex> hold(state_->lock);
  // The count is handed out and cleared even when the event turns out to be reset already.
  if (postCount) *postCount = state_->posts;
  state_->posts = 0;
  if (!state_->posted) return rc = ERROR_ALREADY_RESET;
  state_->posted = false;
  return rc = NO_ERROR;
}

// ----- MuxWaitSem -----------------------------------------------------------

MuxWaitSem::MuxWaitSem(const std::vector<SemRecord>& records) : records_(records) {
  bool valid = !records_.empty() && std::none_of(records_.begin(), records_.end(),
                                                 [](const SemRecord& r) { return !r.sem; });
  rc = valid ? NO_ERROR : ERROR_INVALID_PARAMETER;
}

MuxWaitSem::~MuxWaitSem() = default;

ApiRet MuxWaitSem::Wait(uint32_t* user, int32_t timeoutMs) {
  if (records_.empty() || rc == ERROR_INVALID_PARAMETER) return rc = ERROR_INVALID_PARAMETER;
  MuxWaiter waiter;
  for (const SemRecord& record : records_) {
    std::lock_guard<std::mutex> hold(record.sem->state_->lock);
    record.sem->state_->listeners.push_back(&waiter);
  }
  const struct timespec deadline = MonotonicDeadline(std::max(timeoutMs, 0));
  const SemRecord* found = nullptr;
  bool timedOut = false;
  for (;;) {
    // Cleared before the scan: a post during or after it sets it again.
    waiter.word.store(MuxWaiter::kLooking);
    for (const SemRecord& record : records_) {
      std::lock_guard<std::mutex> hold(record.sem->state_->lock);
      if (record.sem->state_->posted) {
        found = &record;
        break;
      }
    }
    if (found || timedOut) break;
    // A wait that has run out looks once more, then gives up.
    if (!waiter.sleep(timeoutMs < 0 ? nullptr : &deadline)) timedOut = true;
  }
  for (const SemRecord& record : records_) {
    std::lock_guard<std::mutex> hold(record.sem->state_->lock);
    auto& listeners = record.sem->state_->listeners;
    listeners.erase(std::find(listeners.begin(), listeners.end(), &waiter));
  }
  if (!found) return rc = ERROR_TIMEOUT;
  if (user) *user = found->user;
  return rc = NO_ERROR;
}

// ----- SemLock --------------------------------------------------------------

SemLock::SemLock(MutexSem& mutex, int32_t timeoutMs) : mutex_(mutex) {
  rc = mutex_.Request(timeoutMs);
}

// If the request ran out, this thread is not the owner: Release answers ERROR_ACCESS_DENIED and
// the real owner keeps the mutex.
SemLock::~SemLock() { rc = mutex_.Release(); }
