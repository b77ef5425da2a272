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
#include "daemon/rexx/hook_scripts.h"
#include "platform/rexx.h"

class JobEvents;
class SettingsChanger;

class HookRunner {
 public:
  // Registers the external functions; `events` (none: nobody) hears of every
  // script run.
  explicit HookRunner(JobEvents* events = nullptr);
  ~HookRunner();  // deregisters them, in reverse order
  HookRunner(const HookRunner&) = delete;
  HookRunner& operator=(const HookRunner&) = delete;

  // A notice hook: runs `script` (the hook key's value; none runs nothing).
  void run(SettingKey hook, const Text& script, const Text& argument = std::nullopt);
  // A verdict hook: true when the script ran and returned `keyword` (any case).
  bool runAndMatch(SettingKey hook, const char* keyword, const Text& script, const Text& argument);
  // Reports, once each, the configured scripts that are missing.
  void checkScripts(const Settings& settings);
  // What QrvRexxSetConfigVar changes the settings through (none: it changes
  // nothing).
  void setSettingsChanger(SettingsChanger* changer) { settingsChanger_ = changer; }
  SettingsChanger* settingsChanger() const { return settingsChanger_; }
  // The key name of the hook whose script is running, or null.
  const char* currentHook() const { return currentHook_; }

 private:
  struct Interpreter;
  // Runs the script of `hook` and tells the run.
  std::optional<RexxRunResult> runScript(SettingKey hook, const std::string& script, const Text& argument);

  const char* currentHook_ = nullptr;
  MissingHookScripts missing_;
  JobEvents* events_ = nullptr;
  SettingsChanger* settingsChanger_ = nullptr;
  std::unique_ptr<Interpreter> interpreter_;
};

// The daemon's hooks, run through its hook runner (DaemonHooks); without one
// nothing runs and no verdict is given.
void RunDaemonHook(SettingKey hook, const Text& script, const Text& argument = std::nullopt);
bool DaemonHookAnswers(SettingKey hook, const char* keyword, const Text& script, const Text& argument);
