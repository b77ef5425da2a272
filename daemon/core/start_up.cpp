// Start-up and shut-down of the daemon, in their fixed orders.
#include <cerrno>

#include "daemon/config/settings.h"
#include "daemon/control/pipe_server.h"
#include "daemon/core/daemon.h"
#include "daemon/core/free_slot_wake.h"
#include "daemon/core/globals.h"
#include "daemon/core/job_path_watcher.h"
#include "daemon/exec/process_job_runner.h"
#include "daemon/log/log.h"
#include "daemon/messages/message_catalog.h"
#include "daemon/queue/queshed.h"
#include "daemon/rexx/hook_runner.h"
#include "platform/processes.h"
#include "platform/signals.h"

namespace {

// Plays the main thread's exception handler: every termination signal sets
// ExceptionSeen and posts StopEvent, and the main thread shuts down in order.
void WatchSignals() {
  while (WaitTerminationSignal() != 0) {
    ExceptionSeen = 1;
    StopEvent->Post();
  }
}

}  // namespace

DaemonObjects::DaemonObjects() = default;
DaemonObjects::~DaemonObjects() = default;

void StartDaemon(DaemonSemaphores& semaphores, DaemonObjects& objects) {
  StopEvent = &semaphores.stopEvent;
  RescanEvent = &semaphores.rescanEvent;
  LogMutex = &semaphores.logMutex;
  QueueMutex = &semaphores.queueMutex;
  (void)objects.signalWatcher.start(WatchSignals);

  objects.wakeMux = std::make_unique<MuxWaitSem>(
      std::vector<SemRecord>{{StopEvent, kWakeStop}, {RescanEvent, kWakeRescan}});
  WakeMux = objects.wakeMux.get();

  PublishSettings(LoadSettings());

  // Descendants of downloaders that outlive them come back to the daemon, so
  // that each run can wait for its whole process tree.
  BecomeSubreaper();
  objects.freeSlotWake = std::make_unique<FreeSlotWake>(*StopEvent);
  FreeSlotWake* wake = objects.freeSlotWake.get();
  objects.runner = std::make_unique<ProcessJobRunner>([wake](Job& job, uint32_t download, uint32_t delivery) {
    if (DaemonQueue == nullptr) return;
    DaemonQueue->complete(job, download, delivery);
    wake->runEnded();
  });
  objects.queue = std::make_unique<JobQueue>(*objects.runner);
  DaemonQueue = objects.queue.get();
  objects.hooks = std::make_unique<HookRunner>();
  DaemonHooks = objects.hooks.get();

  auto settings = CurrentSettings();
  if (settings->Valid == 1) WriteLog(CurrentLogFile(), 0, "%s", MessageText(1));
}

void ShutDownDaemon(DaemonSemaphores& semaphores, DaemonObjects& objects) {
  // The worker threads end by themselves once StopEvent is posted (it never
  // is reset) and the pipe server is told to stop.
  (void)StopEvent->Post();
  objects.mainSheduler.join();
  if (objects.pipeServer) objects.pipeServer->stop();
  objects.controlSheduler.join();
  if (objects.watcher) objects.watcher->stop();

  WakeMux = nullptr;
  objects.wakeMux.reset();

  // Logs the stop reason and ends the running downloads; their runners still
  // report into the queue meanwhile.
  objects.queue->shutdown();
  {
    SemLock lock(*QueueMutex);
    DaemonQueue = nullptr;
  }
  objects.queue.reset();
  objects.runner.reset();

  auto settings = CurrentSettings();
  if (settings && settings->Valid == 1) {
    WriteLog(CurrentLogFile(), 0, "%s", MessageText(2));
    RunDaemonHook(SettingKey::HookOnShutdown, settings->HookOnShutdown);
  }
  settings.reset();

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
