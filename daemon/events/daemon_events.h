// The daemon's watchers behind JobEvents: the event log (the EventLog
// setting) and the metrics file (the MetricsFile setting). Either setting may
// be absent, or change while the daemon runs; each event looks at the
// settings of its moment.
//
// Event lines are appended whole under LogMutex, like the log's lines, and in
// the order of their times. The metrics file is written by a thread of its
// own from start() on, at most once a second and only when its text has
// changed; stop() writes it a last time and ends the thread. "stop" is the
// last line of a run: it is written only after a start, and nothing after it. Every method may be called from
// any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "daemon/config/settings.h"
#include "daemon/events/metrics.h"
#include "daemon/log/followed_file.h"
#include "daemon/queue/job_events.h"
#include "platform/semaphores.h"
#include "platform/threads.h"

class JsonWriter;
class Logger;
class SettingsSource;

class DaemonEvents : public JobEvents {
 public:
  // `countJobs` answers the jobs per status; the metrics thread calls it
  // without holding any lock.
  using CountJobs = std::function<QueueGauges()>;
  // Lines go to the files the settings name, under `log`'s mutex; a metrics
  // file that cannot be written is reported into `log`.
  DaemonEvents(Logger& log, SettingsSource& settings, CountJobs countJobs, uint32_t metricsIntervalMs = 1000,
               DaemonFacts facts = {});
  ~DaemonEvents() override;  // as stop() does for the metrics, when it has not run
  DaemonEvents(const DaemonEvents&) = delete;
  DaemonEvents& operator=(const DaemonEvents&) = delete;

  void queued(const Job& job) REQUIRES(kQueueMutex) override;
  void refused(const Job& job, std::string_view reason) REQUIRES(kQueueMutex) override;
  void started(const Job& job, uint32_t pid) override;
  void failed(const Job& job, uint32_t exitCode) REQUIRES(kQueueMutex) override;
  void retry(const Job& job, int64_t next) REQUIRES(kQueueMutex) override;
  void held(const Job& job, int64_t until) REQUIRES(kQueueMutex) override;
  void released(const Job& job) REQUIRES(kQueueMutex) override;
  void delivered(const Job& job) REQUIRES(kQueueMutex) override;
  void deleted(const Job& job, std::string_view by) REQUIRES(kQueueMutex) override;
  void finished(const Job& job, bool succeeded) REQUIRES(kQueueMutex) override;
  void command(uint32_t peerUid, std::string_view name) override;
  void reload(bool ok) override;
  void start() override;
  void stop() override;
  void hookRun(bool ok) override;

  const MetricCounters& counters() const { return counters_; }

 private:
  // Appends one line: `event` of `job` (none for a daemon event), with the
  // fields that `fields` adds.
  void write(const char* event, const Job* job, const std::function<void(JsonWriter&)>& fields = {});
  void metricsLoop();
  // Writes the metrics file when its text has changed; the `last` write
  // waits until an interval has passed since the one before.
  void writeMetrics(bool last);
  void endMetrics();

  enum class Phase { kNew, kRunning, kStopped };
  // The setting `field` in force, none when absent or empty.
  std::optional<std::string> settingOf(std::optional<std::string> Settings::*field) const;
  FileAccess metricsAccess() const;

  Logger& log_;
  SettingsSource& settings_;
  FollowedFile eventLog_;  // under log_'s mutex; kept open like the log
  std::atomic<Phase> phase_{Phase::kNew};
  MetricCounters counters_;
  CountJobs countJobs_;
  DaemonFacts facts_;
  const uint32_t intervalMs_;
  EventSem stopMetrics_;
  Thread metricsThread_;
  // Owned by the metrics thread.
  std::string lastMetrics_;
  uint64_t lastWriteMs_ = 0;
  bool reported_ = false;
};
