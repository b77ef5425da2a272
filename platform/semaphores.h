// Semaphores: recursive mutexes with owner-died recovery, manual-reset events,
// a wait for any of several events, and the scope lock through which the
// daemon takes every mutex.
//
// Each object keeps the result of its last operation in `rc`. Time-outs are in
// milliseconds on a monotonic clock; SEM_INDEFINITE_WAIT waits without limit and
// a wait that runs out answers ERROR_TIMEOUT (640). A mutex whose owner thread
// ended while holding it goes to the next requester with ERROR_SEM_OWNER_DIED
// (105). Posting a posted event answers ERROR_ALREADY_POSTED (299), resetting a
// reset one ERROR_ALREADY_RESET (300). All operations are thread-safe; the
// events a `MuxWaitSem` names must outlive it.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/os_error.h"
#include "platform/thread_annotations.h"

constexpr int32_t SEM_INDEFINITE_WAIT = -1;

class SemBase {
 public:
  virtual ~SemBase() = default;
  ApiRet rc = 0;
};

// Recursive: its owner may take it again and gives it back as often. The
// checked lock rules (platform/thread_annotations.h) count no depth: a scope
// that takes a mutex it already holds, or calls a function that takes it
// (EXCLUDES), fails the clang build.
class CAPABILITY("mutex") MutexSem : public SemBase {
 public:
  MutexSem();
  ~MutexSem() override;
  MutexSem(const MutexSem&) = delete;
  MutexSem& operator=(const MutexSem&) = delete;

  // A wait with a time-out that runs out (ERROR_TIMEOUT) holds nothing; the
  // checked rules take the mutex for held whatever the answer.
  virtual ApiRet Request(int32_t timeoutMs) ACQUIRE();
  ApiRet Release() RELEASE();
  // Ends the process when the calling thread does not hold the mutex: for
  // code that runs under a lock its caller took where the checked rules
  // cannot follow (a script's call back into the daemon).
  void AssertHeld() const ASSERT_CAPABILITY(this);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

class MuxWaitSem;

class EventSem : public SemBase {
 public:
  EventSem();
  ~EventSem() override;
  EventSem(const EventSem&) = delete;
  EventSem& operator=(const EventSem&) = delete;

  virtual ApiRet Wait(int32_t timeoutMs);
  ApiRet Post();
  // Resets the event; `postCount` receives the posts since the last reset.
  ApiRet Reset(uint32_t* postCount = nullptr);

 private:
  friend class MuxWaitSem;
  struct State;
  std::unique_ptr<State> state_;
};

struct SemRecord {
  EventSem* sem;
  uint32_t user;
};

class MuxWaitSem : public SemBase {
 public:
  // An empty list or a record without an event leaves rc at
  // ERROR_INVALID_PARAMETER, which every wait then answers.
  explicit MuxWaitSem(const std::vector<SemRecord>& records);
  ~MuxWaitSem() override;
  MuxWaitSem(const MuxWaitSem&) = delete;
  MuxWaitSem& operator=(const MuxWaitSem&) = delete;

  // Ends as soon as one event is posted (or already is) and stores that
  // record's user value; with several posted, the first record wins.
  virtual ApiRet Wait(uint32_t* user, int32_t timeoutMs);

 private:
  std::vector<SemRecord> records_;
};

class SCOPED_CAPABILITY SemLock {
 public:
  explicit SemLock(MutexSem& mutex, int32_t timeoutMs = SEM_INDEFINITE_WAIT) ACQUIRE(mutex);
  ~SemLock() RELEASE();
  SemLock(const SemLock&) = delete;
  SemLock& operator=(const SemLock&) = delete;

  ApiRet rc = 0;

 private:
  MutexSem& mutex_;
};
