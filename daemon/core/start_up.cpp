// Start-up and shut-down of the daemon, in their fixed orders.
#include <cerrno>

#include "daemon/config/settings.h"
#include "daemon/control/pipe_server.h"
#include "daemon/core/daemon.h"
#include "daemon/core/free_slot_wake.h"
#include "daemon/core/job_path_watcher.h"
#include "daemon/events/daemon_events.h"
#include "daemon/exec/download_progress.h"
#include "daemon/exec/process_job_runner.h"
#include "daemon/exec/staging.h"
#include "daemon/log/log.h"
#include "daemon/messages/message_catalog.h"
#include "daemon/messages/version.h"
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
void WatchSignals(DaemonObjects& objects) {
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
      objects.settingsChanger.reload(objects.events.get());
      continue;
    }
    objects.ExceptionSeen = 1;
    objects.StopEvent.Post();
  }
}

// Jobs per status and the bytes of the running downloads, for the metrics.
QueueGauges CountJobs(DaemonObjects& objects) {
  QueueGauges gauges;
  SemLock lock(objects.QueueMutex);  // also keeps the queue from going meanwhile
  if (!objects.queue) return gauges;
  QueueMutexHeld(objects.QueueMutex);
  const JobQueue& queue = *objects.queue;
  for (size_t status = 0; status < gauges.jobs.size(); ++status)
    gauges.jobs[status] = queue.list(static_cast<JobStatus>(status)).size();
  const uint64_t nowMs = MonotonicMs();
  const std::shared_ptr<const Settings> settings = objects.settings.inForce();
  for (const Job* job = queue.list(JobStatus::Active).head(); job; job = job->next) {
    const DownloadProgress progress = MeasureDownload(*job, *settings, nowMs);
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

void StartDaemon(DaemonObjects& objects) {
  // Until the daemon is ready, whatever goes wrong also goes to standard error.
  objects.startUpEcho.emplace();
  // A watcher that cannot start ends the start once the log is known.
  objects.events = std::make_unique<DaemonEvents>(
      objects.log, objects.settings, [&objects] { return CountJobs(objects); }, 1000, Facts());
  // Before any interpreter call, which takes the dispositions it puts back.
  // A run's child is reaped by its run, which then looks for strays itself.
  WatchChildEnds(IsAwaitedChild);
  (void)objects.signalWatcher.start([&objects] { WatchSignals(objects); });

  objects.WakeMux = std::make_unique<MuxWaitSem>(std::vector<SemRecord>{
      {&objects.StopEvent, kWakeStop}, {&objects.RescanEvent, kWakeRescan}, {&objects.arrivalEvent, kWakeArrival}});

  // A second daemon on the same jobs stops here, before it has read one.
  const bool usable = objects.settingsChanger.start();
  auto settings = objects.settings.current();
  if (settings->Valid == 1 && !usable) return;

  // Descendants of downloaders that outlive them come back to the daemon, so
  // that each run can wait for its whole process tree.
  BecomeSubreaper();
  objects.freeSlotWake = std::make_unique<FreeSlotWake>(objects.StopEvent, objects.settings);
  FreeSlotWake* wake = objects.freeSlotWake.get();
  // Runs report with QueueMutex held, which also keeps the queue from going
  // meanwhile, and wake the scheduler once they have let go of it.
  objects.runner = std::make_unique<ProcessJobRunner>(
      objects.QueueMutex, objects.log, objects.settings,
      [&objects](Job& job, uint32_t download, uint32_t delivery) {
        if (!objects.queue) return;
        QueueMutexHeld(objects.QueueMutex);
        objects.queue->completeLocked(job, download, delivery);
      },
      objects.events.get(), [wake] { wake->runEnded(); });
  objects.hooks = std::make_unique<HookRunner>(
      ScriptServices{objects.settings, objects.log, objects.StopEvent, objects.RescanEvent}, objects.events.get());
  objects.queue = std::make_unique<JobQueue>(
      QueueContext{objects.QueueMutex, objects.log, objects.settings, *objects.hooks, objects.ExceptionSeen},
      *objects.runner, objects.events.get());
  objects.hooks->setSettingsChanger(&objects.settingsChanger);
  {
    SemLock lock(objects.QueueMutex);
    objects.hooks->setQueue(objects.queue.get());
  }

  if (settings->Valid == 1) {
    WriteLog(objects.log, 0, "%s", MessageText(1));
    objects.settingsChanger.setHooks(objects.hooks.get());  // looks at the scripts
    ClearStagingFolders(*settings);
    objects.events->start();
  }
}

void ShutDownDaemon(DaemonObjects& objects) {
  NotifyStopping();
  // The worker threads end by themselves once StopEvent is posted (it never
  // is reset) and the pipe server is told to stop.
  (void)objects.StopEvent.Post();
  objects.mainScheduler.join();
  if (objects.pipeServer) objects.pipeServer->stop();
  objects.controlScheduler.join();
  if (objects.watcher) objects.watcher->stop();

  objects.WakeMux.reset();

  // Logs the stop reason and ends the running downloads; their runners still
  // report into the queue meanwhile. A daemon that found another one on its
  // jobs made no queue and says nothing more.
  if (objects.queue) objects.queue->shutdown();
  std::unique_ptr<JobQueue> gone;
  {
    SemLock lock(objects.QueueMutex);
    gone = std::move(objects.queue);
    if (objects.hooks) objects.hooks->setQueue(nullptr);
  }
  gone.reset();
  objects.runner.reset();

  auto settings = objects.settings.current();
  if (settings && settings->Valid == 1 && objects.settingsChanger.lockHeld()) {
    WriteLog(objects.log, 0, "%s", MessageText(2));
    if (objects.hooks) objects.hooks->run(SettingKey::HookOnShutdown, settings->HookOnShutdown);
  }
  // The last event, and the metrics of the empty queue.
  if (objects.events && settings && settings->Valid == 1) objects.events->stop();
  settings.reset();

  objects.settingsChanger.setHooks(nullptr);
  objects.hooks.reset();
  objects.settings.publish(nullptr);

  WakeSignalWaiter();
  objects.signalWatcher.join();
  // The four semaphores go with `objects`, last, in reverse order of creation.
}
