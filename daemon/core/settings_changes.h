// Every change of the running daemon's settings goes through one rule,
// whether it comes from the start, from a SIGHUP that reads the
// configuration file again, or from a hook script's QrvRexxSetConfigVar:
// the new settings must be usable (SettingsUsable), the instance lock of
// their JobPath is taken (a new job folder's lock replaces the old one; a
// folder another daemon holds refuses the change), they are published, and
// the hook scripts they name are looked at. A change refused at any step
// changes nothing, neither the settings nor the lock.
//
// One mutex orders the changes and the questions about the lock. It is taken
// after QueueMutex (a script's change runs under its hook's caller) and
// before LogMutex; nothing under it takes QueueMutex, and the file is read
// outside QueueMutex.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "daemon/config/settings_changer.h"
#include "daemon/core/instance_lock.h"
#include "platform/semaphores.h"
#include "platform/thread_annotations.h"

struct Settings;
class HookRunner;
class JobEvents;
class Logger;
class SettingsSource;

class DaemonSettingsChanger final : public SettingsChanger {
 public:
  // Publishes through `settings`; reports into `log`.
  DaemonSettingsChanger(Logger& log, SettingsSource& settings)
      : log_(log), settings_(settings), instanceLock_(log) {}

  // Start-up: reads the configuration (`file`; none: the one beside the
  // executable) and publishes it even when it is not usable, so that the
  // failed start is told in its Log. True when it is usable and the lock of
  // its job folder is taken.
  bool start(const std::optional<std::string>& file = std::nullopt);
  // SIGHUP: reads the same file again and takes it by the rule, logging
  // whether it was taken; `events` (none: nobody) hears it too. Nothing
  // happens before a start that took its lock.
  void reload(JobEvents* events = nullptr);
  bool setKey(SettingKey key, std::string_view value) override;

  // Whether the lock of the job folder is held (a second daemon on the same
  // jobs has none).
  bool lockHeld();
  // The hook runner that looks at the scripts of each new configuration
  // (none: nobody). Once the daemon runs, the scripts of the running
  // settings are looked at at once.
  void setHooks(HookRunner* hooks);

 private:
  enum class Origin { kStart, kReload, kScript };
  // The rule; mutex_ is held.
  bool take(const std::shared_ptr<Settings>& candidate, Origin origin) REQUIRES(mutex_);

  Logger& log_;
  SettingsSource& settings_;
  MutexSem mutex_;
  std::optional<std::string> file_ GUARDED_BY(mutex_);
  InstanceLock instanceLock_ GUARDED_BY(mutex_);
  HookRunner* hooks_ GUARDED_BY(mutex_) = nullptr;
};
