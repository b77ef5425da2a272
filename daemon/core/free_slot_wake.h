// When MainScheduler runs its queue passes. Regular passes come every
// LocalInterval seconds, counted from the end of the previous regular pass,
// as they always have. With StartOnFree 1, a run that has ended and a scan
// cycle that has queued jobs post a wake, and an early pass (PassKind::kEarly)
// runs at once to fill the free slots; the regular passes keep their clock,
// so retries and holds keep their pace. Wakes posted during a pass give one
// more early pass after it.
//
// runEnded and jobsQueued may be called on any thread, with or without
// QueueMutex; next is called by MainScheduler alone, without the lock.
#pragma once

#include <cstdint>

#include "daemon/queue/queshed.h"
#include "platform/semaphores.h"

class SettingsSource;

class FreeSlotWake {
 public:
  // Waits on `stop` beside its own wake.
  // `stop` is StopEvent; StartOnFree and LocalInterval come from `settings`.
  FreeSlotWake(EventSem& stop, const SettingsSource& settings);
  FreeSlotWake(const FreeSlotWake&) = delete;
  FreeSlotWake& operator=(const FreeSlotWake&) = delete;

  // A run has ended: its slot is free.
  void runEnded();
  // A scan cycle has queued new jobs.
  void jobsQueued();

  enum class Next { kStop, kRegularPass, kEarlyPass };
  // Waits for what MainScheduler does after a pass of `finished` kind: stop
  // when `stop` is posted, else an early pass when a wake came, else the
  // regular pass when its time has come.
  Next next(PassKind finished);

 private:
  void wake();

  const SettingsSource& settings_;
  EventSem freed_;
  MuxWaitSem wait_;
  uint64_t regularAt_ = 0;  // MonotonicMs of the next regular pass
};
