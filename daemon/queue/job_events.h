// What happens to jobs and to the daemon, told to whoever watches it (the
// event log and the metrics, daemon/events). The queue, the job runner, the
// control pipe, the hook runner and start-up and shut-down each call one
// method per event; every method does nothing here, so this class is also the
// sink of a daemon that watches nothing.
//
// Job events are told with QueueMutex held, except `started`, which the job's
// runner tells from its own thread while the job is active (its texts do not
// change then). Implementations must be safe to call from any thread.
#pragma once

#include <cstdint>
#include <string_view>

#include "daemon/queue/job.h"

class JobEvents {
 public:
  virtual ~JobEvents() = default;

  // A job file was taken in, or refused (not taken in): why, as a short word
  // such as "duplicate" or "no-user".
  virtual void queued(const Job& job) REQUIRES(kQueueMutex) {}
  virtual void refused(const Job& job, std::string_view reason) REQUIRES(kQueueMutex) {}
  // The download of a run started as process `pid`.
  virtual void started(const Job& job, uint32_t pid) {}
  // A run ended without a file; the job is tried again at `next`, or held
  // until `until` (seconds since 1970), or released from its hold.
  virtual void failed(const Job& job, uint32_t exitCode) REQUIRES(kQueueMutex) {}
  virtual void retry(const Job& job, int64_t next) REQUIRES(kQueueMutex) {}
  virtual void held(const Job& job, int64_t until) REQUIRES(kQueueMutex) {}
  virtual void released(const Job& job) REQUIRES(kQueueMutex) {}
  // The file of a run was downloaded and delivered.
  virtual void delivered(const Job& job) REQUIRES(kQueueMutex) {}
  // The job leaves the queue for good because of a DELETE sent by `by`;
  // `finished` follows.
  virtual void deleted(const Job& job, std::string_view by) REQUIRES(kQueueMutex) {}
  // The job leaves the queue for good (told once per job); `succeeded` when
  // its last run was downloaded and delivered.
  virtual void finished(const Job& job, bool succeeded) REQUIRES(kQueueMutex) {}

  // A request of the control pipe from the user `peerUid`.
  virtual void command(uint32_t peerUid, std::string_view name) {}
  // The configuration was read again; `ok` when the new one was taken.
  virtual void reload(bool ok) {}
  virtual void start() {}
  virtual void stop() {}
  // A hook script ran; `ok` when it ran to its end.
  virtual void hookRun(bool ok) {}
};
