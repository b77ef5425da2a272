// The scheduler loop of the main thread and the MainSheduler thread body.
#include <string>

#include "daemon/config/settings.h"
#include "daemon/control/pipe_server.h"
#include "daemon/core/daemon.h"
#include "daemon/core/directory_scan.h"
#include "daemon/core/globals.h"
#include "daemon/log/log.h"
#include "daemon/messages/message_catalog.h"
#include "daemon/queue/queshed.h"
#include "daemon/queue/url_list.h"
#include "daemon/rexx/hook_runner.h"
#include "platform/service_manager.h"

namespace {

void MainSheduler() {
  for (;;) {
    DaemonQueue->schedule();
    uint32_t seconds = CurrentSettings()->LocalInterval;
    if (StopEvent->Wait(static_cast<int32_t>(seconds * 1000)) == 0) return;
  }
}

void OfferSpecialJobFile(const std::string& path) {
  auto settings = CurrentSettings();
  bool ignored = DaemonHookAnswers(SettingKey::HookOnAddSpecJob, "IGNORE",
                                   settings->HookOnAddSpecJob, "IGNORE " + path);
  if (!ignored) (void)convertSpecialJobFile(path);
}

// One scan cycle, with the queue locked from the first hook to the last.
void ScanCycle() {
  SemLock lock(*QueueMutex);
  RunDaemonHook(SettingKey::HookOnBeforeScanJob, CurrentSettings()->HookOnBeforeScanJob);
  auto settings = CurrentSettings();
  if (settings->SpecJobPath) ScanDirectory(*settings->SpecJobPath, "", OfferSpecialJobFile);
  if (settings->JobPath) {
    ScanDirectory(*settings->JobPath, ".job",
                  [](const std::string& path) { DaemonQueue->addJobFile(path); });
  }
  RunDaemonHook(SettingKey::HookOnAfterScanJob, CurrentSettings()->HookOnAfterScanJob);
}

}  // namespace

int RunScheduler(DaemonObjects& objects) {
  auto settings = CurrentSettings();
  if (settings->Valid == 0 || !InstanceLockHeld(objects)) return kExitInvalid;
  if (DaemonHookAnswers(SettingKey::HookOnLoad, "EXIT", settings->HookOnLoad, "EXIT")) {
    return kExitInvalid;
  }
  if (objects.mainSheduler.start(MainSheduler) != 0) {
    WriteLog(CurrentLogFile(), kExitThreadFailed, "%s", MessageText(32));
    return kExitThreadFailed;
  }
  objects.pipeServer = std::make_unique<PipeServer>();
  if (objects.controlSheduler.start([&objects] { objects.pipeServer->run(); }) != 0) {
    WriteLog(CurrentLogFile(), kExitThreadFailed, "%s", MessageText(33));
    return kExitThreadFailed;
  }
  settings.reset();
  NotifyReady();
  objects.startUpEcho.reset();

  for (;;) {
    ScanCycle();
    uint32_t user = 0;
    uint32_t seconds = CurrentSettings()->Interval;
    ApiRet rc = WakeMux->Wait(&user, static_cast<int32_t>(seconds * 1000));
    if (rc == 0 && user == kWakeStop) return kExitStopped;
    if (rc == 0 && user == kWakeRescan) (void)RescanEvent->Reset();
  }
}
