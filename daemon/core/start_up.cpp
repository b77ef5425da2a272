// Start-up and shut-down of the daemon, in their fixed orders.
#include <cerrno>

#include "daemon/config/settings.h"
#include "daemon/control/pipe_server.h"
#include "daemon/core/daemon.h"
#include "daemon/core/free_slot_wake.h"
#include "daemon/core/globals.h"
#include "daemon/core/job_path_watcher.h"
#include "daemon/events/daemon_events.h"
#include "daemon/exec/download_progress.h"
#include "daemon/exec/process_job_runner.h"
#include "daemon/exec/staging.h"
#include "daemon/log/log.h"
#include "daemon/messages/message_catalog.h"
#include "daemon/queue/queshed.h"
#include "daemon/rexx/hook_runner.h"
#include "platform/clock.h"
#include "platform/processes.h"
#include "platform/service_manager.h"
#include "platform/signals.h"

namespace {

// Plays the main thread's exception handler: every termination signal sets
// ExceptionSeen and posts StopEvent, and the main thread shuts down in order;
// SIGHUP reads the configuration again instead, and the end of a child has
// the strays reaped.
void WatchSignals(DaemonSettingsChanger& settings, JobEvents* events) {
  for (int signal; (signal = WaitTerminationSignal()) != 0;) {
    // Descendants of downloads and host commands that left their process
    // group come back to the daemon, their subreaper, when they end.
    if (IsChildEndSignal(signal)) {
      ReapStrayChildren();
      continue;
    }
    if (IsReloadSignal(signal)) {
      // The system may have changed meanwhile: its time zone, its programs.
      ReloadTimeZone();
      ForgetResolvedPrograms();
      settings.reload(events);
      continue;
    }
    ExceptionSeen = 1;
    StopEvent->Post();
  }
}

// Jobs per status and the bytes of the running downloads, for the metrics.
QueueGauges CountJobs() {
  QueueGauges gauges;
  SemLock lock(*QueueMutex);
  if (DaemonQueue == nullptr) return gauges;
  for (size_t status = 0; status < gauges.jobs.size(); ++status)
    gauges.jobs[status] = DaemonQueue->list(static_cast<JobStatus>(status)).size();
  const uint64_t nowMs = MonotonicMs();
  for (const Job* job = DaemonQueue->list(JobStatus::Active).head(); job; job = job->next) {
    const DownloadProgress progress = MeasureDownload(*job, nowMs);
    gauges.bytesInProgress += progress.bytes.value_or(0);
    gauges.bytesExpected += progress.total.value_or(0);
  }
  return gauges;
}

DaemonFacts Facts() {
  DaemonFacts facts;
  const std::string text = kVersionText;
  facts.version = text.substr(text.find('#') + 1);
  facts.language = QARVEL_BUILD_LANGUAGE;
  facts.history = QARVEL_BINLOG != 0;
  facts.startTime = CalendarTime();
  return facts;
}

}  // namespace

DaemonObjects::DaemonObjects() = default;
DaemonObjects::~DaemonObjects() = default;

void StartDaemon(DaemonSemaphores& semaphores, DaemonObjects& objects) {
  StopEvent = &semaphores.stopEvent;
  RescanEvent = &semaphores.rescanEvent;
  LogMutex = &semaphores.logMutex;
  QueueMutex = &semaphores.queueMutex;
  // Until the daemon is ready, whatever goes wrong also goes to standard error.
  objects.startUpEcho.emplace();
  // A watcher that cannot start ends the start once the log is known.
  objects.events = std::make_unique<DaemonEvents>(CountJobs, 1000, Facts());
  // Before any interpreter call, which takes the dispositions it puts back.
  WatchChildEnds();
  (void)objects.signalWatcher.start(
      [&objects, events = objects.events.get()] { WatchSignals(objects.settingsChanger, events); });

  objects.arrivalEvent = std::make_unique<EventSem>();
  objects.wakeMux = std::make_unique<MuxWaitSem>(std::vector<SemRecord>{
      {StopEvent, kWakeStop}, {RescanEvent, kWakeRescan}, {objects.arrivalEvent.get(), kWakeArrival}});
  WakeMux = objects.wakeMux.get();

  // A second daemon on the same jobs stops here, before it has read one.
  const bool usable = objects.settingsChanger.start();
  auto settings = CurrentSettings();
  if (settings->Valid == 1 && !usable) return;

  // Descendants of downloaders that outlive them come back to the daemon, so
  // that each run can wait for its whole process tree.
  BecomeSubreaper();
  objects.freeSlotWake = std::make_unique<FreeSlotWake>(*StopEvent);
  FreeSlotWake* wake = objects.freeSlotWake.get();
  objects.runner = std::make_unique<ProcessJobRunner>(
      [wake](Job& job, uint32_t download, uint32_t delivery) {
        if (DaemonQueue == nullptr) return;
        DaemonQueue->complete(job, download, delivery);
        wake->runEnded();
      },
      objects.events.get());
  objects.queue = std::make_unique<JobQueue>(*objects.runner, objects.events.get());
  DaemonQueue = objects.queue.get();
  objects.hooks = std::make_unique<HookRunner>(objects.events.get());
  objects.hooks->setSettingsChanger(&objects.settingsChanger);
  DaemonHooks = objects.hooks.get();

  if (settings->Valid == 1) {
    WriteLog(CurrentLogFile(), 0, "%s", MessageText(1));
    objects.settingsChanger.setHooks(objects.hooks.get());  // looks at the scripts
    ClearStagingFolders(*settings);
    objects.events->start();
  }
}

void ShutDownDaemon(DaemonSemaphores& semaphores, DaemonObjects& objects) {
  NotifyStopping();
  // The worker threads end by themselves once StopEvent is posted (it never
  // is reset) and the pipe server is told to stop.
  (void)StopEvent->Post();
  objects.mainScheduler.join();
  if (objects.pipeServer) objects.pipeServer->stop();
  objects.controlScheduler.join();
  if (objects.watcher) objects.watcher->stop();

  WakeMux = nullptr;
  objects.wakeMux.reset();

  // Logs the stop reason and ends the running downloads; their runners still
  // report into the queue meanwhile. A daemon that found another one on its
  // jobs made no queue and says nothing more.
  if (objects.queue) objects.queue->shutdown();
  {
    SemLock lock(*QueueMutex);
    DaemonQueue = nullptr;
  }
  objects.queue.reset();
  objects.runner.reset();

  auto settings = CurrentSettings();
  if (settings && settings->Valid == 1 && objects.settingsChanger.lockHeld()) {
    WriteLog(CurrentLogFile(), 0, "%s", MessageText(2));
    RunDaemonHook(SettingKey::HookOnShutdown, settings->HookOnShutdown);
  }
  // The last event, and the metrics of the empty queue.
  if (objects.events && settings && settings->Valid == 1) objects.events->stop();
  settings.reset();

  objects.settingsChanger.setHooks(nullptr);
  DaemonHooks = nullptr;
  objects.hooks.reset();
  PublishSettings(nullptr);

  WakeSignalWaiter();
  objects.signalWatcher.join();

  QueueMutex = nullptr;
  LogMutex = nullptr;
  RescanEvent = nullptr;
  StopEvent = nullptr;
  (void)semaphores;  // destroyed by main, last, in reverse order of creation
}
