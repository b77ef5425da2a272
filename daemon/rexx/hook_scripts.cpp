/*
 * Turns a hook's configured script name into a path and finds out whether a file is there, keeping
 * the paths already reported in a set under a mutex. check() walks the configured hooks and hands
 * each path to present(), which logs only when the path is new to the set.
 */
#include "daemon/rexx/hook_scripts.h"

#include "daemon/config/text_helpers.h"
#include "daemon/log/log.h"
#include "daemon/log/log_text.h"
#include "daemon/messages/message_catalog.h"
#include "platform/files.h"

namespace {
constexpr uint32_t kMsgMissingScript = 91;
}  // namespace

std::optional<std::string> HookScriptPath(const Settings* settings, const std::string& script) {
  return JoinPath(settings ? settings->HookDir : std::nullopt, script);
}

bool MissingHookScripts::present(SettingKey hook, const std::string& path) {
  const bool there = QueryPathExists(path) == NO_ERROR;
  std::lock_guard<std::mutex> lock(mutex_);
  if (there) {
    reported_.erase(path);
    return true;
  }
  if (reported_.insert(path).second) {
    WriteLog(log_, ERROR_FILE_NOT_FOUND, MessageText(kMsgMissingScript), LogSafe(path).c_str(),
             SettingKeyName(hook));
  }
  return false;
}

void MissingHookScripts::check(const Settings& settings) {
  // Walks the numeric key range, so a hook setting numbered outside HookOnLoad to HookOnExitJob
  // would go unchecked.
  for (int32_t id = static_cast<int32_t>(SettingKey::HookOnLoad); id <= static_cast<int32_t>(SettingKey::HookOnExitJob);
       ++id) {
    const SettingKey hook = static_cast<SettingKey>(id);
    const Text* script = settings.textField(hook);
    if (!script || !*script) continue;
    if (std::optional<std::string> path = HookScriptPath(&settings, **script)) (void)present(hook, *path);
  }
}
