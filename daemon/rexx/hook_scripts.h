// Hook scripts that are configured but not there. A misspelt script would
// otherwise change nothing without a word (a vetoing hook lets everything
// pass), so each missing script is reported once: when start-up, a reload or
// its hook first finds it missing; once it has been seen in place, a later
// loss is reported again. Any thread.
#pragma once

#include <mutex>
#include <set>
#include <string>

#include "daemon/config/settings.h"

class Logger;

class MissingHookScripts {
 public:
  explicit MissingHookScripts(Logger& log) : log_(log) {}

  // True when the script file of `hook` exists at `path`; otherwise false,
  // and the first time also a report.
  bool present(SettingKey hook, const std::string& path);
  // Looks at the script of every hook that `settings` configure.
  void check(const Settings& settings);

 private:
  Logger& log_;
  std::mutex mutex_;
  std::set<std::string> reported_;
};

// The file a hook's script name stands for: the name itself when absolute,
// else under HookDir; none when that path would be too long.
std::optional<std::string> HookScriptPath(const Settings* settings, const std::string& script);
