/*
 * Works on whole snapshots: start, reload and setKey each lock the mutex, obtain a separate
 * Settings object and hand it to take, which can refuse only before it publishes. Readers of an
 * earlier snapshot are not disturbed. A held instance lock is what later tells reload, setKey and
 * setHooks that the start succeeded.
 */
#include "daemon/core/settings_changes.h"

#include "daemon/config/settings.h"
#include "daemon/config/settings_source.h"
#include "daemon/log/log.h"
#include "daemon/messages/message_catalog.h"
#include "daemon/queue/job_events.h"
#include "daemon/rexx/hook_runner.h"
#include "platform/service_manager.h"

namespace {
constexpr uint32_t kMsgReloaded = 89;
constexpr uint32_t kMsgReloadRefused = 90;
}  // namespace

bool DaemonSettingsChanger::take(const std::shared_ptr<Settings>& candidate, Origin origin) {
  // Checked before the lock is touched, so an unusable candidate never moves it and JobPath is
  // dereferenced only in settings that passed.
  if (!SettingsUsable(*candidate)) return false;
  // Reported (message 85) into the log of the settings that stay.
  if (!instanceLock_.take(*candidate->JobPath)) return false;
  settings_.publish(candidate);
  if (origin == Origin::kReload) WriteLog(log_, 0, "%s", MessageText(kMsgReloaded));
  // Null until setHooks is called, which makes up for the check missed at start.
  if (hooks_) hooks_->checkScripts(*candidate);
  return true;
}

bool DaemonSettingsChanger::start(const std::optional<std::string>& file) {
  SemLock lock(mutex_);
  file_ = file;
  std::shared_ptr<Settings> loaded = LoadSettings(log_, file);
  // Whatever follows is told in the log this configuration names.
  settings_.publish(loaded);
  return take(loaded, Origin::kStart);
}

void DaemonSettingsChanger::reload(JobEvents* events) {
  SemLock lock(mutex_);
  // Before the daemon runs (or after a start that failed) there is nothing
  // to reload.
  if (!instanceLock_.held() || !settings_.current()) return;
  NotifyReloading();
  const bool taken = take(LoadSettings(log_, file_), Origin::kReload);
  if (!taken) WriteLog(log_, 0, "%s", MessageText(kMsgReloadRefused));
  if (events) events->reload(taken);
  // Sent after a refusal as well, since the daemon carries on with its former settings and the
  // reload announced above has to end.
  NotifyReady();
}

bool DaemonSettingsChanger::setKey(SettingKey key, std::string_view value) {
  SemLock lock(mutex_);
  std::shared_ptr<const Settings> current = settings_.current();
  if (!current || !instanceLock_.held()) return false;
  std::shared_ptr<Settings> changed = ChangedSettings(log_, *current, key, value);
  return changed && take(changed, Origin::kScript);
}

bool DaemonSettingsChanger::lockHeld() {
  SemLock lock(mutex_);
  return instanceLock_.held();
}

void DaemonSettingsChanger::setHooks(HookRunner* hooks) {
  SemLock lock(mutex_);
  hooks_ = hooks;
  std::shared_ptr<const Settings> running = settings_.current();
  if (hooks_ && running && instanceLock_.held()) hooks_->checkScripts(*running);
}
