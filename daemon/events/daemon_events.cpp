/*
 * Turns what happens to jobs and to the daemon into JSON lines and counters, and renders the
 * counters into a metrics file. Methods that count do so first, then hand write() a callback for
 * their own fields, so a counter moves even when no line is written. write() finds the file
 * through the current settings for each event and drops events once the phase is stopped. The
 * metrics thread runs between start() and stop(), or until the destructor ends it.
 */
#include "daemon/events/daemon_events.h"

#include <cstdio>
#include <optional>

#include "common/json/iso_time.h"
#include "common/json/json_writer.h"
#include "daemon/config/settings.h"
#include "daemon/config/settings_source.h"
#include "daemon/events/event_line.h"
#include "daemon/log/log.h"
#include "daemon/queue/job.h"
#include "platform/accounts.h"
#include "platform/clock.h"

Text DaemonEvents::settingOf(Text Settings::*field) const {
  std::shared_ptr<const Settings> settings = settings_.current();
  // The settings themselves can be null, as after shut-down publishes nullptr. The text is
  // answered as a copy, so it outlives this hold on the settings.
  if (!settings || !(settings.get()->*field) || (settings.get()->*field)->empty()) return std::nullopt;
  return settings.get()->*field;
}

// The group and mode MetricsGroup and MetricsMode give the metrics file
// (the node exporter reads it as a user of its own); the start has checked
// both.
FileAccess DaemonEvents::metricsAccess() const {
  FileAccess access;
  uint32_t value = 0;
  // A setting that is absent or does not parse leaves its part of `access` at the default.
  if (Text mode = settingOf(&Settings::MetricsMode); mode && ParseFileMode(*mode, value)) access.mode = value;
  if (Text group = settingOf(&Settings::MetricsGroup); group && GroupIdByName(*group, value) == NO_ERROR)
    access.group = value;
  return access;
}

DaemonEvents::DaemonEvents(Logger& log, SettingsSource& settings, CountJobs countJobs, uint32_t metricsIntervalMs,
                           DaemonFacts facts)
    : log_(log),
      settings_(settings),
      countJobs_(std::move(countJobs)),
      facts_(std::move(facts)),
      intervalMs_(metricsIntervalMs) {}

// The thread is joined here, while the members it uses still exist; lastMetrics_ would otherwise
// be destroyed before metricsThread_.
DaemonEvents::~DaemonEvents() { endMetrics(); }

void DaemonEvents::write(const char* event, const Job* job, const std::function<void(JsonWriter&)>& fields) {
  if (phase_ == Phase::kStopped) return;
  const Text path = settingOf(&Settings::EventLog);
  if (!path) return;
  SemLock lock(log_.mutex());
  // The time is taken under the lock, so that the lines stand in the order
  // of their times.
  const int64_t now = CalendarTimeMs();
  JsonWriter line = job ? JobEventLine(now, event, *job) : DaemonEventLine(now, event);
  // The callback runs with the log's mutex held.
  if (fields) fields(line);
  line.endObject();
  std::string text = line.take();
  text += '\n';
  uint64_t before = 0;
  // On failure the event is lost: it is not kept for a later try, and the message goes to standard
  // error while the log's mutex is held.
  if (const ApiRet rc = eventLog_.follow(*path, before); rc != NO_ERROR) {
    std::fprintf(stderr, "%s: %u\n", path->c_str(), static_cast<unsigned>(rc));
    return;
  }
  (void)eventLog_.append(text.data(), text.size(), before);
}

void DaemonEvents::queued(const Job& job) { write("queued", &job); }

void DaemonEvents::refused(const Job& job, std::string_view reason) {
  ++counters_.refused;
  write("refused", &job, [&](JsonWriter& line) { line.key("reason").string(reason); });
}

void DaemonEvents::started(const Job& job, uint32_t pid) {
  ++counters_.started;
  write("started", &job, [&](JsonWriter& line) { line.key("pid").number(pid); });
}

void DaemonEvents::failed(const Job& job, uint32_t exitCode) {
  ++counters_.failed;
  // Clang's thread safety analysis checks a lambda as a function of its own, so the method's lock
  // requirement is repeated on it.
  write("failed", &job, [&](JsonWriter& line) REQUIRES(kQueueMutex) {
    line.key("exit").number(exitCode);
    line.key("reason").cp866(job.lastRun().Reason);
    line.key("http");
    if (job.lastRun().Http)
      line.number(*job.lastRun().Http);
    else
      line.null();
  });
}

void DaemonEvents::retry(const Job& job, int64_t next) {
  write("retry", &job, [&](JsonWriter& line) { line.key("next").string(IsoTime(next)); });
}

void DaemonEvents::held(const Job& job, int64_t until) {
  write("held", &job, [&](JsonWriter& line) { line.key("until").string(IsoTime(until)); });
}

void DaemonEvents::released(const Job& job) { write("released", &job); }

void DaemonEvents::delivered(const Job& job) {
  counters_.deliveredBytes += job.lastRun().Bytes.value_or(0);
  write("delivered", &job);
}

void DaemonEvents::deleted(const Job& job, std::string_view by) {
  ++counters_.deleted;
  write("deleted", &job, [&](JsonWriter& line) { line.key("by").string(by); });
}

void DaemonEvents::finished(const Job& job, bool succeeded) {
  // The conditional yields the counter itself, not a copy, so the increment lands in the chosen
  // one.
  ++(succeeded ? counters_.finishedSucceeded : counters_.finishedFailed);
  write("finished", &job, [&](JsonWriter& line) REQUIRES(kQueueMutex) { AddFinishedFields(line, job, succeeded); });
}

void DaemonEvents::command(uint32_t peerUid, std::string_view name) {
  write("command", nullptr, [&](JsonWriter& line) {
    line.key("peer").string("uid:" + std::to_string(peerUid)).key("command").string(name);
  });
}

void DaemonEvents::reload(bool ok) {
  write("reload", nullptr, [&](JsonWriter& line) { line.key("ok").boolean(ok); });
}

void DaemonEvents::start() {
  Phase expected = Phase::kNew;
  // Succeeds only from kNew: a second start(), or one after stop(), does nothing.
  if (!phase_.compare_exchange_strong(expected, Phase::kRunning)) return;
  write("start", nullptr);
  // Only now: start-up sets up what the count reads before other threads run.
  (void)metricsThread_.start([this] { metricsLoop(); });
}

void DaemonEvents::stop() {
  if (phase_ != Phase::kRunning) return;
  write("stop", nullptr);
  // Set after the "stop" line, which write() would otherwise drop.
  phase_ = Phase::kStopped;
  endMetrics();
}

void DaemonEvents::hookRun(bool ok) {
  ++counters_.hookRuns;
  if (!ok) ++counters_.hookFailures;
}

void DaemonEvents::metricsLoop() {
  for (;;) {
    writeMetrics(false);
    // A post ends the loop; a wait that runs out after the interval gives another code and leads
    // to the next write.
    if (stopMetrics_.Wait(static_cast<int32_t>(intervalMs_)) == NO_ERROR) break;
  }
  writeMetrics(true);
}

void DaemonEvents::writeMetrics(bool last) {
  const Text path = settingOf(&Settings::MetricsFile);
  if (!path) return;
  std::string text = FormatMetrics(counters_, countJobs_ ? countJobs_() : QueueGauges{}, facts_);
  // Also skips the last write when nothing has changed since the last successful one.
  if (text == lastMetrics_) return;
  // The last state too is written a whole interval after the one before.
  const uint64_t since = MonotonicMs() - lastWriteMs_;
  // With an interval of 1000 ms and a write 300 ms ago, it sleeps 700 ms and formats again, as the
  // numbers may have moved meanwhile. A lastWriteMs_ of 0 means no write was tried yet, so there
  // is no wait.
  if (last && lastWriteMs_ != 0 && since < intervalMs_) {
    SleepMs(static_cast<uint32_t>(intervalMs_ - since));
    text = FormatMetrics(counters_, countJobs_ ? countJobs_() : QueueGauges{}, facts_);
  }
  ApiRet rc = WriteFileAtomically(*path, text, metricsAccess());
  lastWriteMs_ = MonotonicMs();
  if (rc == NO_ERROR) {
    // Kept only on success, so after a failure the same text is tried again at the next interval.
    lastMetrics_ = std::move(text);
    reported_ = false;
  } else if (!reported_) {
    // Said once until a write succeeds again, not every second.
    ReportOsError(log_, rc, "%s", path->c_str());
    reported_ = true;
  }
}

void DaemonEvents::endMetrics() {
  if (!metricsThread_.started()) return;
  (void)stopMetrics_.Post();
  // The thread may still count jobs for its last write, and the daemon's count takes QueueMutex: a
  // caller holding that mutex could wait here for ever.
  metricsThread_.join();
}
