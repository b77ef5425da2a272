// QrvRexxGetConfig, QrvRexxGetConfigVar and QrvRexxSetConfigVar.
#include <memory>

#include "daemon/config/settings.h"
#include "daemon/rexx/rexx_functions.h"
#include "daemon/rexx/rexx_variables.h"

namespace {

// Where a variable of QrvRexxGetConfig takes its value from.
enum class Source { kKey, kConfirmTemplate, kValid };

struct ConfigVariable {
  const char* name;
  Source source;
  SettingKey key;
};

// HookOnExitJob comes last, after the variables every script relies on, so
// that a script can read back every key it can set.
constexpr ConfigVariable kConfigVariables[] = {
    {"Download", Source::kKey, SettingKey::Download},
    {"DownloadURL", Source::kKey, SettingKey::DownloadURL},
    {"LimitProcess", Source::kKey, SettingKey::LimitProcess},
    {"Interval", Source::kKey, SettingKey::Interval},
    {"UserHome", Source::kKey, SettingKey::UserHome},
    {"UserHomeURL", Source::kKey, SettingKey::UserHomeURL},
    {"Log", Source::kKey, SettingKey::Log},
    {"BinLog", Source::kKey, SettingKey::BinLog},
    {"JobPath", Source::kKey, SettingKey::JobPath},
    {"SpecJobPath", Source::kKey, SettingKey::SpecJobPath},
    {"GetExec", Source::kKey, SettingKey::GetExec},
    {"EMailSendFile", Source::kKey, SettingKey::EMailSendFile},
    {"EMailSendAnswer", Source::kKey, SettingKey::EMailSendAnswer},
    {"Repeat", Source::kKey, SettingKey::Repeat},
    {"HoldTime", Source::kKey, SettingKey::HoldTime},
    {"LocalInterval", Source::kKey, SettingKey::LocalInterval},
    {"ConfirmFile", Source::kConfirmTemplate, SettingKey::End},
    {"FormatDirDate", Source::kKey, SettingKey::FormatDirDate},
    {"DefaultJob", Source::kKey, SettingKey::DefaultJob},
    {"HookDir", Source::kKey, SettingKey::HookDir},
    {"HookOnLoad", Source::kKey, SettingKey::HookOnLoad},
    {"HookOnShutdown", Source::kKey, SettingKey::HookOnShutdown},
    {"HookOnBeforeScanJob", Source::kKey, SettingKey::HookOnBeforeScanJob},
    {"HookOnAfterScanJob", Source::kKey, SettingKey::HookOnAfterScanJob},
    {"HookOnBeforeScanQueue", Source::kKey, SettingKey::HookOnBeforeScanQueue},
    {"HookOnAfterScanQueue", Source::kKey, SettingKey::HookOnAfterScanQueue},
    {"HookOnAddSpecJob", Source::kKey, SettingKey::HookOnAddSpecJob},
    {"HookOnAddJob", Source::kKey, SettingKey::HookOnAddJob},
    {"Valid", Source::kValid, SettingKey::End},
    {"Directory", Source::kKey, SettingKey::Directory},
    {"HookOnExitJob", Source::kKey, SettingKey::HookOnExitJob},
};

// A setting as scripts see it: a text (empty when unset, and for BinLog in a
// build without it), or a number in decimal with HoldTime in minutes.
std::string SettingText(const Settings& settings, SettingKey key) {
  if (const uint16_t* number = settings.numberField(key)) {
    unsigned value = *number;
    if (key == SettingKey::HoldTime) value /= 60;
    return std::to_string(value);
  }
  const Text* text = settings.textField(key);
  return text && *text ? **text : std::string();
}

std::string VariableText(const Settings& settings, const ConfigVariable& variable) {
  switch (variable.source) {
    case Source::kConfirmTemplate:
      return settings.ConfirmTemplate.value_or("");
    case Source::kValid:
      return std::to_string(settings.Valid);
    case Source::kKey:
      break;
  }
  return SettingText(settings, variable.key);
}

}  // namespace

uint32_t QrvRexxGetConfig(RexxArgs args, std::string& answer) {
  if (args.size() != 1) return kRexxIncorrectCall;
  std::optional<std::string> stem = StemOf(args[0]);
  std::shared_ptr<const Settings> settings = CurrentSettings();
  answer = kAnswerFail;
  if (!stem || !settings) return 0;
  for (const ConfigVariable& variable : kConfigVariables) {
    if (setRexxVariable(ItemVariable(*stem, 0, variable.name), VariableText(*settings, variable)) != 0) {
      return 0;
    }
  }
  answer = kAnswerOk;
  return 0;
}

uint32_t QrvRexxGetConfigVar(RexxArgs args, std::string& answer) {
  if (args.size() != 1) return kRexxIncorrectCall;
  std::shared_ptr<const Settings> settings = CurrentSettings();
  SettingKey key = args[0] ? SettingKeyId(*args[0]) : SettingKey::End;
  answer = settings && key != SettingKey::End ? SettingText(*settings, key) : kAnswerFail;
  return 0;
}

uint32_t QrvRexxSetConfigVar(RexxArgs args, std::string& answer) {
  if (args.size() != 2) return kRexxIncorrectCall;
  answer = kAnswerFail;
  if (!args[0] || !args[1] || args[1]->empty()) return 0;
  SettingKey key = SettingKeyId(*args[0]);
  std::shared_ptr<const Settings> current = CurrentSettings();
  if (key == SettingKey::End || !current) return 0;

  // Readers keep the snapshot they took, so a text is never freed under them.
  auto changed = std::make_shared<Settings>(*current);
  if (!AssignSetting(*changed, key, *args[1])) return 0;
  if (key == SettingKey::HoldTime) changed->HoldTime = HoldTimeSeconds(changed->HoldTime);
  // A change that leaves a problem behind, or would have the special job
  // folder read the job files as URL lists, is not taken.
  if (!RevalidateSettings(*changed) || SpecJobPathIsJobPath(*changed)) return 0;
  PublishSettings(std::move(changed));
  answer = kAnswerOk;
  return 0;
}
