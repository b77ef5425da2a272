// The scheduler loop of the main thread and the MainScheduler thread body.
#include <string>
#include <vector>

#include "daemon/config/settings.h"
#include "daemon/control/pipe_server.h"
#include "daemon/core/daemon.h"
#include "daemon/core/free_slot_wake.h"
#include "daemon/core/job_path_watcher.h"
#include "daemon/core/scan_cycle.h"
#include "daemon/events/daemon_events.h"
#include "daemon/log/log.h"
#include "daemon/log/repeated_errors.h"
#include "daemon/messages/message_catalog.h"
#include "daemon/queue/queshed.h"
#include "daemon/rexx/hook_runner.h"
#include "platform/service_manager.h"

namespace {

void MainScheduler(JobQueue& queue, FreeSlotWake& wake) {
  for (PassKind kind = PassKind::kRegular;;) {
    queue.schedule(kind);
    switch (wake.next(kind)) {
      case FreeSlotWake::Next::kStop: return;
      case FreeSlotWake::Next::kEarlyPass: kind = PassKind::kEarly; break;
      case FreeSlotWake::Next::kRegularPass: kind = PassKind::kRegular; break;
    }
  }
}

}  // namespace

int RunScheduler(DaemonObjects& objects) {
  auto settings = objects.settings.current();
  if (settings->Valid == 0 || !objects.settingsChanger.lockHeld()) return kExitInvalid;
  // Without it no termination signal would ever stop the daemon.
  if (!objects.signalWatcher.started()) {
    WriteLog(objects.log, kExitThreadFailed, "%s", MessageText(31));
    return kExitThreadFailed;
  }
  if (objects.hooks->runAndMatch(SettingKey::HookOnLoad, "EXIT", settings->HookOnLoad, "EXIT")) {
    return kExitInvalid;
  }
  FreeSlotWake& wake = *objects.freeSlotWake;
  JobQueue& queue = *objects.queue;
  if (objects.mainScheduler.start([&queue, &wake] { MainScheduler(queue, wake); }) != 0) {
    WriteLog(objects.log, kExitThreadFailed, "%s", MessageText(32));
    return kExitThreadFailed;
  }
  const ControlContext control{queue, objects.log, objects.settings, objects.StopEvent, objects.RescanEvent};
  objects.pipeServer = std::make_unique<PipeServer>(control, objects.events.get(), [&wake] { wake.jobsQueued(); });
  if (objects.controlScheduler.start([&objects] { objects.pipeServer->run(); }) != 0) {
    WriteLog(objects.log, kExitThreadFailed, "%s", MessageText(33));
    return kExitThreadFailed;
  }
  // Watching begins before the first scan, so no file falls between them. A
  // watch that cannot be had leaves the periodic scans.
  if (settings->WatchJobPath != 0) {
    objects.watcher = std::make_unique<JobPathWatcher>(objects.settings, objects.arrivalEvent);
    if (ApiRet rc = objects.watcher->start(); rc != NO_ERROR) {
      ReportOsError(objects.log, rc, "%s", settings->JobPath.value_or("").c_str());
    }
  }
  settings.reset();
  NotifyReady();
  objects.startUpEcho.reset();

  ScanMemory memory(objects.log);
  // Arrivals are taken (and the arrival event reset) before a cycle looks
  // at the folders: what lands later posts the event again.
  auto takeArrivals = [&objects] {
    (void)objects.arrivalEvent.Reset();
    return objects.watcher ? objects.watcher->take() : FolderArrivals{{}, {}, true};
  };
  for (bool whole = true;;) {
    FolderArrivals arrivals = takeArrivals();
    if (ScanCycle(objects, memory, whole || arrivals.whole ? nullptr : &arrivals)) wake.jobsQueued();
    uint32_t user = 0;
    uint32_t seconds = objects.settings.inForce()->Interval;
    ApiRet rc = objects.WakeMux->Wait(&user, static_cast<int32_t>(seconds * 1000));
    if (rc == 0 && user == kWakeStop) return kExitStopped;
    if (rc == 0 && user == kWakeRescan) (void)objects.RescanEvent.Reset();
    // Only an arrival asks for less than the whole folders.
    whole = rc != 0 || user != kWakeArrival;
  }
}
