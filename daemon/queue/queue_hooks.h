// The hook scripts as the queue and the scan cycle run them: the seam between
// them and the REXX room, which implements it (HookRunner). Called with
// QueueMutex held (every hook but HookOnLoad and HookOnShutdown).
#pragma once

#include "daemon/config/settings.h"

class QueueHooks {
 public:
  virtual ~QueueHooks() = default;
  // A notice hook: runs `script` (the hook key's value; none runs nothing).
  virtual void run(SettingKey hook, const Text& script, const Text& argument = std::nullopt) = 0;
  // A verdict hook: true when the script ran and returned `keyword` (any case).
  virtual bool runAndMatch(SettingKey hook, const char* keyword, const Text& script, const Text& argument) = 0;
};

// The hooks of a daemon that runs no scripts (tests, tools).
class NoHooks : public QueueHooks {
 public:
  void run(SettingKey, const Text&, const Text&) override {}
  bool runAndMatch(SettingKey, const char*, const Text&, const Text&) override { return false; }
};
