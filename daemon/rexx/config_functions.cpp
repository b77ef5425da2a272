// QrvRexxGetConfig, QrvRexxGetConfigVar and QrvRexxSetConfigVar.
#include <memory>

#include "daemon/config/settings.h"
#include "daemon/config/settings_changer.h"
#include "daemon/config/settings_source.h"
#include "daemon/rexx/hook_runner.h"
#include "daemon/rexx/rexx_functions.h"
#include "daemon/rexx/rexx_variables.h"

namespace {

// A row as scripts see it: a text (empty when unset, and for BinLog in a
// build without it), or a number in decimal with HoldTime in minutes.
std::string RowText(const Settings& settings, const SettingKeyRow& row) {
  if (row.number) {
    unsigned value = settings.*row.number;
    if (row.key == SettingKey::HoldTime) value /= 60;
    return std::to_string(value);
  }
  if (row.type == SettingType::kVariable && row.text == nullptr) return std::to_string(settings.Valid);
  return row.text && settings.*row.text ? *(settings.*row.text) : std::string();
}

// The row of a key that scripts may read and change by name, or null.
const SettingKeyRow* ScriptKey(const std::optional<std::string_view>& name) {
  const SettingKeyRow* row = name ? FindSettingKey(SettingKeyId(*name)) : nullptr;
  return row && row->rexx == RexxAccess::kReadWrite ? row : nullptr;
}

// The settings in force for the running hook; none outside a hook.
std::shared_ptr<const Settings> SettingsOfHook() {
  HookRunner* hooks = RunningHooks();
  return hooks ? hooks->services().settings.current() : nullptr;
}

}  // namespace

uint32_t QrvRexxGetConfig(RexxArgs args, std::string& answer) {
  if (args.size() != 1) return kRexxIncorrectCall;
  std::optional<std::string> stem = StemOf(args[0]);
  std::shared_ptr<const Settings> settings = SettingsOfHook();
  answer = kAnswerFail;
  if (!stem || !settings) return 0;
  for (const SettingKeyRow& row : SettingKeyRows()) {
    if (setRexxVariable(ItemVariable(*stem, 0, row.name), RowText(*settings, row)) != 0) return 0;
  }
  answer = kAnswerOk;
  return 0;
}

uint32_t QrvRexxGetConfigVar(RexxArgs args, std::string& answer) {
  if (args.size() != 1) return kRexxIncorrectCall;
  std::shared_ptr<const Settings> settings = SettingsOfHook();
  const SettingKeyRow* row = ScriptKey(args[0]);
  answer = settings && row ? RowText(*settings, *row) : kAnswerFail;
  return 0;
}

uint32_t QrvRexxSetConfigVar(RexxArgs args, std::string& answer) {
  if (args.size() != 2) return kRexxIncorrectCall;
  answer = kAnswerFail;
  if (!args[0] || !args[1] || args[1]->empty()) return 0;
  const SettingKeyRow* row = ScriptKey(args[0]);
  HookRunner* hooks = RunningHooks();
  SettingsChanger* changer = hooks ? hooks->settingsChanger() : nullptr;
  // Taken as a reload is, or refused as a whole.
  if (row && changer && changer->setKey(row->key, *args[1])) answer = kAnswerOk;
  return 0;
}
