/*
 * Loads a fresh Settings object, tries the instance lock for its JobPath and publishes it only
 * when both succeed. Either way the outcome is logged, passed to the events and followed by the
 * ready notice.
 */
#include "daemon/core/settings_reload.h"

#include <memory>

#include "daemon/config/settings.h"
#include "daemon/core/globals.h"
#include "daemon/core/instance_lock.h"
#include "daemon/log/log.h"
#include "daemon/messages/message_catalog.h"
#include "daemon/queue/job_events.h"
#include "daemon/rexx/hook_runner.h"
#include "platform/semaphores.h"
#include "platform/service_manager.h"

namespace {
constexpr uint32_t kMsgReloaded = 89;
constexpr uint32_t kMsgReloadRefused = 90;
}  // namespace

void ReloadSettings(InstanceLock& instanceLock, JobEvents* events) {
  SemLock lock(*QueueMutex);
  // Before the daemon runs (or after a start that failed) there is nothing
  // to reload.
  if (!instanceLock.held() || !CurrentSettings()) return;
  NotifyReloading();
  std::shared_ptr<Settings> loaded = LoadSettings();
  // Valid comes first: JobPath is dereferenced for the lock, and an invalid configuration may lack
  // it.
  const bool taken = loaded->Valid == 1 && instanceLock.take(*loaded->JobPath);
  if (taken) {
    PublishSettings(loaded);
    WriteLog(CurrentLogFile(), 0, "%s", MessageText(kMsgReloaded));
    // Still null when the signal arrives after StartDaemon took the lock but before it made the
    // hook runner.
    if (DaemonHooks) DaemonHooks->checkScripts(*loaded);
  } else {
    WriteLog(CurrentLogFile(), 0, "%s", MessageText(kMsgReloadRefused));
  }
  if (events) events->reload(taken);
  NotifyReady();
}
