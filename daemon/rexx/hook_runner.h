// The hook runner: runs the REXX scripts attached to the daemon's nine events
// and owns the registration of the fifteen external functions.
//
// Every hook but HookOnLoad and HookOnShutdown runs with QueueMutex held by its
// caller, so at most one script runs at a time. A failing or erroneous script
// changes nothing and logs nothing; a missing one changes nothing and is
// reported once (see hook_scripts.h).
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "daemon/config/settings.h"
#include "daemon/queue/queue_hooks.h"
#include "daemon/rexx/hook_scripts.h"
#include "daemon/rexx/script_services.h"
#include "platform/rexx.h"

class JobEvents;
class SettingsChanger;

class HookRunner : public QueueHooks {
 public:
  // Registers the external functions, which work with `services` while a
  // script runs; `events` (none: nobody) hears of every script run.
  explicit HookRunner(const ScriptServices& services, JobEvents* events = nullptr);
  ~HookRunner() override;  // deregisters them, in reverse order
  HookRunner(const HookRunner&) = delete;
  HookRunner& operator=(const HookRunner&) = delete;

  // A notice hook: runs `script` (the hook key's value; none runs nothing).
  void run(SettingKey hook, const Text& script, const Text& argument = std::nullopt) override;
  // A verdict hook: true when the script ran and returned `keyword` (any case).
  bool runAndMatch(SettingKey hook, const char* keyword, const Text& script, const Text& argument) override;
  // Reports, once each, the configured scripts that are missing.
  void checkScripts(const Settings& settings);
  // What QrvRexxSetConfigVar changes the settings through (none: it changes
  // nothing).
  void setSettingsChanger(SettingsChanger* changer) { settingsChanger_ = changer; }
  SettingsChanger* settingsChanger() const { return settingsChanger_; }
  // The key name of the hook whose script is running, or null.
  const char* currentHook() const { return currentHook_; }

  // The queue the job functions see, from its creation to its end (none:
  // they see an empty queue). Set under QueueMutex.
  void setQueue(JobQueue* queue) { queue_ = queue; }
  JobQueue* queue() const { return queue_; }
  const ScriptServices& services() const { return services_; }

 private:
  struct Interpreter;
  // Runs the script of `hook` and tells the run.
  std::optional<RexxRunResult> runScript(SettingKey hook, const std::string& script, const Text& argument);

  ScriptServices services_;
  JobQueue* queue_ = nullptr;
  const char* currentHook_ = nullptr;
  MissingHookScripts missing_;
  JobEvents* events_ = nullptr;
  SettingsChanger* settingsChanger_ = nullptr;
  std::unique_ptr<Interpreter> interpreter_;
};
