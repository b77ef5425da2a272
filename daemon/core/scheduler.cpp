// The scheduler loop of the main thread and the MainScheduler thread body.
#include <string>
#include <vector>

#include "daemon/config/settings.h"
#include "daemon/control/pipe_server.h"
#include "daemon/core/daemon.h"
#include "daemon/core/directory_scan.h"
#include "daemon/core/free_slot_wake.h"
#include "daemon/core/globals.h"
#include "daemon/core/job_path_watcher.h"
#include "daemon/core/skipped_links.h"
#include "daemon/events/daemon_events.h"
#include "daemon/log/log.h"
#include "daemon/log/repeated_errors.h"
#include "daemon/messages/message_catalog.h"
#include "daemon/queue/queshed.h"
#include "daemon/queue/url_list.h"
#include "daemon/rexx/hook_runner.h"
#include "platform/service_manager.h"

namespace {

void MainScheduler(FreeSlotWake& wake) {
  for (PassKind kind = PassKind::kRegular;;) {
    DaemonQueue->schedule(kind);
    switch (wake.next(kind)) {
      case FreeSlotWake::Next::kStop: return;
      case FreeSlotWake::Next::kEarlyPass: kind = PassKind::kEarly; break;
      case FreeSlotWake::Next::kRegularPass: kind = PassKind::kRegular; break;
    }
  }
}

// What scan cycles remember from one to the next.
struct ScanMemory {
  SkippedLinks links;
  SpecialJobReader special;
  RepeatedErrors folders;  // folders that cannot be searched
};

void OfferSpecialJobFile(SpecialJobReader& reader, const SpecialJobFile& file) {
  auto settings = CurrentSettings();
  bool ignored = DaemonHookAnswers(SettingKey::HookOnAddSpecJob, "IGNORE",
                                   settings->HookOnAddSpecJob, "IGNORE " + file.path);
  if (!ignored) (void)reader.convert(file);
}

// One scan cycle; true when it queued a job. The special job files are read
// before the queue is locked; from the first hook to the last the queue stays
// locked.
bool ScanCycle(ScanMemory& memory) {
  memory.links.beginCycle();
  std::vector<SpecialJobFile> special;
  // A special job folder that has become the job folder since it was
  // checked (a link made later) is left alone: it would eat the job files.
  if (auto settings = CurrentSettings(); settings->SpecJobPath && !SpecJobPathIsJobPath(*settings)) {
    const std::string directory = *settings->SpecJobPath;
    special = memory.special.read(
        [&](const auto& handle) { ScanDirectory(directory, "", handle, &memory.links, &memory.folders); });
  }
  SemLock lock(*QueueMutex);
  RunDaemonHook(SettingKey::HookOnBeforeScanJob, CurrentSettings()->HookOnBeforeScanJob);
  auto settings = CurrentSettings();
  for (const SpecialJobFile& file : special) OfferSpecialJobFile(memory.special, file);
  bool queued = false;
  if (settings->JobPath) {
    ScanDirectory(
        *settings->JobPath, ".job",
        [&queued](const std::string& path) {
          if (DaemonQueue->addJobFile(path) != nullptr) queued = true;
        },
        &memory.links, &memory.folders);
  }
  RunDaemonHook(SettingKey::HookOnAfterScanJob, CurrentSettings()->HookOnAfterScanJob);
  memory.links.endCycle();
  return queued;
}

}  // namespace

int RunScheduler(DaemonObjects& objects) {
  auto settings = CurrentSettings();
  if (settings->Valid == 0 || !objects.settingsChanger.lockHeld()) return kExitInvalid;
  // Without it no termination signal would ever stop the daemon.
  if (!objects.signalWatcher.started()) {
    WriteLog(CurrentLogFile(), kExitThreadFailed, "%s", MessageText(31));
    return kExitThreadFailed;
  }
  if (DaemonHookAnswers(SettingKey::HookOnLoad, "EXIT", settings->HookOnLoad, "EXIT")) {
    return kExitInvalid;
  }
  FreeSlotWake& wake = *objects.freeSlotWake;
  if (objects.mainScheduler.start([&wake] { MainScheduler(wake); }) != 0) {
    WriteLog(CurrentLogFile(), kExitThreadFailed, "%s", MessageText(32));
    return kExitThreadFailed;
  }
  objects.pipeServer = std::make_unique<PipeServer>(objects.events.get(), [&wake] { wake.jobsQueued(); });
  if (objects.controlScheduler.start([&objects] { objects.pipeServer->run(); }) != 0) {
    WriteLog(CurrentLogFile(), kExitThreadFailed, "%s", MessageText(33));
    return kExitThreadFailed;
  }
  // Watching begins before the first scan, so no file falls between them. A
  // watch that cannot be had leaves the periodic scans.
  if (settings->WatchJobPath != 0) {
    objects.watcher = std::make_unique<JobPathWatcher>();
    if (ApiRet rc = objects.watcher->start(); rc != NO_ERROR) {
      ReportOsError(CurrentLogFile(), rc, "%s", settings->JobPath.value_or("").c_str());
    }
  }
  settings.reset();
  NotifyReady();
  objects.startUpEcho.reset();

  ScanMemory memory;
  for (;;) {
    if (ScanCycle(memory)) wake.jobsQueued();
    uint32_t user = 0;
    uint32_t seconds = CurrentSettings()->Interval;
    ApiRet rc = WakeMux->Wait(&user, static_cast<int32_t>(seconds * 1000));
    if (rc == 0 && user == kWakeStop) return kExitStopped;
    if (rc == 0 && user == kWakeRescan) (void)RescanEvent->Reset();
  }
}
