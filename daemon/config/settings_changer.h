// How the running daemon's settings are changed by name: the one interface
// the REXX functions call. The daemon's implementation (daemon/core/
// settings_changes.h) takes every change, from the configuration file or from
// a script, by the same rule, and refuses it as a whole when a check fails.
#pragma once

#include <string_view>

#include "daemon/config/setting_keys.h"

class SettingsChanger {
 public:
  virtual ~SettingsChanger() = default;
  // QrvRexxSetConfigVar: the running settings with `key` set to `value`
  // (ChangedSettings). True when the change was taken; false when it was
  // refused, and then nothing changed.
  virtual bool setKey(SettingKey key, std::string_view value) = 0;
};
