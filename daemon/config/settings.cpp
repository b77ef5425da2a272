#include "daemon/config/settings.h"

#include "daemon/config/give_up.h"

#include <mutex>
#include <utility>

#include "daemon/config/text_helpers.h"
#include "daemon/log/log.h"
#include "daemon/log/log_text.h"
#include "daemon/messages/message_catalog.h"
#include "platform/accounts.h"
#include "platform/files.h"

namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// Whether a number setting's word is a number as it stands: decimal digits
// whose value fits 16 bits. Any other word is still read (ParseNumber16:
// "abc" is 0, so the default) but reported.
bool IsPlainNumber16(std::string_view word) {
  if (word.empty() || word.size() > 5) return false;
  uint32_t value = 0;
  for (char c : word) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint32_t>(c - '0');
  }
  return value <= 0xFFFF;
}

std::string gPresetLogFile;
std::string gPresetLogOverride;


// One value into its field; 0 or the code of what could not be stored.
ApiRet StoreSetting(Settings& settings, SettingKey key, std::string_view value) {
  const SettingKeyRow* row = FindSettingKey(key);
  if (value.empty() || row == nullptr) return ERROR_INVALID_PARAMETER;
  if (row->number) {
    settings.*row->number = ParseNumber16(value);
    return NO_ERROR;
  }
  if (row->text == nullptr) return ERROR_INVALID_PARAMETER;
  Text& field = settings.*row->text;
  switch (row->type) {
    case SettingType::kDirectory: {
      // The root keeps its only separator: it names "/", not the current directory.
      std::string directory(value);
      if (directory.size() > 1 && IsSeparator(directory.back())) directory.pop_back();
      std::string full;
      if (ApiRet rc = FullPathName(directory, full, kMaxPath); rc != NO_ERROR) return rc;
      field = std::move(full);
      return NO_ERROR;
    }
    case SettingType::kPath: {
      Text joined = JoinPath(settings.Directory, value);
      if (!joined) return ERROR_FILENAME_EXCED_RANGE;
      field = std::move(joined);
      return NO_ERROR;
    }
    case SettingType::kMode: {
      uint32_t mode = 0;
      if (!ParseFileMode(value, mode)) return ERROR_INVALID_PARAMETER;
      field = std::string(value);
      return NO_ERROR;
    }
    default:
      field = std::string(value);
      return NO_ERROR;
  }
}

}  // namespace

bool ReadSettingsText(Logger& daemonLog, Settings& settings, std::string_view text) {
  Logger log = daemonLog.forFile(PresetLogFile());
  bool ok = true;
  std::string_view rest = text;
  std::string_view line;
  while (NextLine(rest, line, ";")) {
    const std::string lineText = LogSafeUrl(line);
    std::string_view keyWord;
    std::string_view value;
    (void)NextWord(line, 1, keyWord);
    const SettingKeyRow* row = FindSettingKey(SettingKeyId(keyWord));
    if (row == nullptr) {
      WriteLog(log, 0, MessageText(65), lineText.c_str());
      continue;
    }
    if (!NextWord(line, 2, value) || value.empty()) continue;  // no value: nothing changes
    if (row->type == SettingType::kRestOfLine) value = line.substr(value.data() - line.data());
    if (row->text == nullptr && row->number == nullptr) continue;  // a key this build has no use for
    if (ApiRet rc = StoreSetting(settings, row->key, value); rc != NO_ERROR) {
      ReportOsError(log, rc, MessageText(65), lineText.c_str());
      ok = false;
    } else if (row->number && (settings.*row->number > row->most || !IsPlainNumber16(value))) {
      // Kept: a number beyond its range as the largest the field can use
      // (the longest hold the record can hold), a word that is no number as
      // the number it begins with (0: the default).
      ReportOsError(log, ERROR_INVALID_PARAMETER, MessageText(65), lineText.c_str());
    }
  }
  return ok;
}

namespace {

// The defaults and directory checks shared by loading and revalidation; every
// check runs, so that one pass reports every problem. Answers ok.
bool ApplyDefaults(Logger& daemonLog, Settings& s, bool holdTimeInMinutes) {
  Logger log = daemonLog.forFile(PresetLogFile());
  bool ok = true;
  auto require = [&](const Text& field, SettingKey key) {
    if (field) return true;
    WriteLog(log, 128, MessageText(42), SettingKeyName(key));
    ok = false;
    return false;
  };
  auto makeDirs = [&](const Text& path, bool isDirectory) {
    if (ApiRet rc = MakeDirs(*path, isDirectory); rc != NO_ERROR) {
      ReportOsError(log, rc, MessageText(64), rc, LogSafe(*path).c_str());
      ok = false;
    }
  };
  auto joinDefault = [&](Text& field, const char* name) {
    if (!field) field = JoinPath(s.Directory, name);
    if (field) return true;
    ReportOsError(log, ERROR_FILENAME_EXCED_RANGE, "%s/%s", LogSafe(s.Directory.value_or("")).c_str(), name);
    ok = false;
    return false;
  };
  auto urlDefault = [](Text& url) {
    if (!url) url = MessageText(83);
    if (!url->empty() && IsSeparator(url->back())) url->pop_back();
  };
  auto numberDefault = [](uint16_t& number, uint16_t value) {
    if (number == 0) number = value;
  };
  // The socket (and the metrics file) is given to the group: a group that
  // does not exist, or that is not the daemon's to give, makes the start fail.
  auto checkGroup = [&](SettingKey key, const std::string& name) {
    uint32_t gid = 0;
    ApiRet rc = GroupIdByName(name, gid);
    if (rc == NO_ERROR && !ProcessMayUseGroup(gid)) {
      // The usual mistake of an installation: say what to do about it.
      const std::string user = UserNameOf(DaemonUserId()).value_or(std::to_string(DaemonUserId()));
      WriteLog(log, 0, MessageText(114), SettingKeyName(key), LogSafe(name).c_str(), LogSafe(user).c_str(),
               LogSafe(user).c_str(), LogSafe(name).c_str());
      rc = ERROR_ACCESS_DENIED;
    }
    if (rc == NO_ERROR) return;
    ReportOsError(log, rc, MessageText(65), (std::string(SettingKeyName(key)) + " " + name).c_str());
    ok = false;
  };

  // A root that is a link, or lies below one, is resolved once here: below
  // the roots the daemon never follows a link.
  auto resolve = [&](Text& field) {
    std::string resolved;
    if (field && ResolvedPath(*field, resolved) == NO_ERROR) field = std::move(resolved);
  };

  require(s.GetExec, SettingKey::GetExec);
  if (require(s.JobPath, SettingKey::JobPath)) makeDirs(s.JobPath, true);
  if (require(s.Download, SettingKey::Download)) makeDirs(s.Download, true);
  resolve(s.JobPath);
  resolve(s.Download);
  resolve(s.SpecJobPath);
  urlDefault(s.DownloadURL);
  if (joinDefault(s.UserHome, "Home")) makeDirs(s.UserHome, true);
  resolve(s.UserHome);
  urlDefault(s.UserHomeURL);
  if (!s.Log) s.Log = PresetLogFile();
  makeDirs(s.Log, false);
#if QARVEL_BINLOG
  if (s.BinLog) makeDirs(s.BinLog, false);
#endif
  // A number of 0 stands for its default; the hold time is kept in seconds.
  for (const SettingKeyRow& row : SettingKeyRows()) {
    if (row.number && row.key != SettingKey::HoldTime) numberDefault(s.*row.number, row.byDefault);
  }
  const uint16_t holdMinutes = FindSettingKey(SettingKey::HoldTime)->byDefault;
  if (holdTimeInMinutes) {
    numberDefault(s.HoldTime, holdMinutes);
    s.HoldTime = HoldTimeSeconds(s.HoldTime);
  } else {
    numberDefault(s.HoldTime, HoldTimeSeconds(holdMinutes));
  }
  s.ConfirmTemplate = ModulePathWithExtension(".confirm");
  if (!s.FormatDirDate) s.FormatDirDate = MessageText(81);
  Unquote(*s.FormatDirDate);
  joinDefault(s.HookDir, "RexxHook");
  if (s.OperatorGroup) checkGroup(SettingKey::OperatorGroup, *s.OperatorGroup);
  if (s.MetricsGroup) checkGroup(SettingKey::MetricsGroup, *s.MetricsGroup);
  if (s.JobOwner && !EqualNoCase(*s.JobOwner, "Match") && !EqualNoCase(*s.JobOwner, "Any")) {
    WriteLog(log, 128, MessageText(65), (std::string(SettingKeyName(SettingKey::JobOwner)) + " " + *s.JobOwner).c_str());
    ok = false;
  }
  uint8_t giveUp = 0;
  if (s.GiveUp && !ParseGiveUp(*s.GiveUp, giveUp)) {
    WriteLog(log, 128, MessageText(65), (std::string(SettingKeyName(SettingKey::GiveUp)) + " " + LogSafe(*s.GiveUp)).c_str());
    ok = false;
  }
  return ok;
}

// The special-job directory must not be the job directory: its files are
// turned into job files there.
void CheckSpecJobPath(Logger& daemonLog, Settings& s) {
  Logger log = daemonLog.forFile(*s.Log);
  if (!s.SpecJobPath) {
    WriteLog(log, 0, "%s", MessageText(20));
  } else if (SpecJobPathIsJobPath(s)) {
    WriteLog(log, 0, "%s", MessageText(39));
    s.Valid = 0;
  }
}

}  // namespace

Text* Settings::textField(SettingKey key) {
  // The const overload holds the one switch. Casting const away is sound because this object is
  // not const here; numberField does the same.
  return const_cast<Text*>(static_cast<const Settings*>(this)->textField(key));
}

const Text* Settings::textField(SettingKey key) const {
  const SettingKeyRow* row = FindSettingKey(key);
  return row && row->text ? &(this->*row->text) : nullptr;
}

uint16_t* Settings::numberField(SettingKey key) {
  return const_cast<uint16_t*>(static_cast<const Settings*>(this)->numberField(key));
}

const uint16_t* Settings::numberField(SettingKey key) const {
  const SettingKeyRow* row = FindSettingKey(key);
  return row && row->number ? &(this->*row->number) : nullptr;
}

const std::string& PresetLogFile() { return gPresetLogFile; }

void SetPresetLogFileForTesting(const std::string& path) {
  gPresetLogOverride = path;
  if (!path.empty()) gPresetLogFile = path;
}

bool ParseFileMode(std::string_view text, uint32_t& mode) {
  if (text.empty() || text.size() > 4) return false;
  uint32_t bits = 0;
  for (char c : text) {
    if (c < '0' || c > '7') return false;
    // "644" goes through 6 and 52 to 420, which is octal 0644. At most four digits are read, so
    // the sum cannot overflow.
    bits = bits * 8 + static_cast<uint32_t>(c - '0');
  }
  // Four digits can reach 07777: "1777" passes the loop and is refused here, before mode has been
  // touched.
  if (bits > 0777) return false;
  mode = bits;
  return true;
}

uint16_t HoldTimeSeconds(uint16_t minutes) {
  // 1092 minutes are 65520 seconds and still fit; 1093 would be 65580, which wraps to 44 in 16
  // bits.
  return minutes > kMaxHoldTimeMinutes ? 65535 : static_cast<uint16_t>(minutes * 60);
}

bool AssignSetting(Settings& settings, SettingKey key, std::string_view value) {
  // The error code is dropped and nothing is logged. Creating directories, resolving links and
  // filling defaults wait for ApplyDefaults.
  return StoreSetting(settings, key, value) == NO_ERROR;
}

std::unique_ptr<Settings> LoadSettings(Logger& log, const std::optional<std::string>& path) {
  auto settings = std::make_unique<Settings>();
  // A reload finds the same name: it is then left alone for its readers.
  std::string preset = gPresetLogOverride.empty() ? ModulePathWithExtension(".log") : gPresetLogOverride;
  if (preset != gPresetLogFile) gPresetLogFile = std::move(preset);
  std::string file = path ? *path : ModulePathWithExtension(".cnf");
  settings->Directory = ModuleDirectory();
  if (QueryPathExists(file) != NO_ERROR) {
    Logger preset = log.forFile(PresetLogFile());
    WriteLog(preset, ERROR_OPEN_FAILED, MessageText(43), LogSafe(file).c_str());
    settings->Log = PresetLogFile();
    return settings;
  }
  bool linesOk = true;
  // An unreadable file is reported in the daemon's log; the missing keys are
  // reported next.
  ApiRet rc = NO_ERROR;
  if (std::optional<std::string> text = ReadWholeFile(file, rc)) {
    linesOk = ReadSettingsText(log, *settings, *text);
  } else {
    ReportOsError(log, rc, "%s", LogSafe(file).c_str());
  }
  ValidateSettings(log, *settings, linesOk);
  return settings;
}

void ValidateSettings(Logger& log, Settings& settings, bool linesOk) {
  const bool ok = ApplyDefaults(log, settings, true);
  settings.Valid = ok && linesOk ? 1 : 0;
  if (settings.Valid) CheckSpecJobPath(log, settings);
}

bool RevalidateSettings(Logger& log, Settings& settings) { return ApplyDefaults(log, settings, false); }

std::shared_ptr<Settings> ChangedSettings(Logger& log, const Settings& current, SettingKey key, std::string_view value) {
  // Readers keep the snapshot they took, so a text is never freed under them.
  auto changed = std::make_shared<Settings>(current);
  if (!AssignSetting(*changed, key, value)) return nullptr;
  if (key == SettingKey::HoldTime) changed->HoldTime = HoldTimeSeconds(changed->HoldTime);
  if (!RevalidateSettings(log, *changed)) return nullptr;
  return changed;
}

bool SettingsUsable(const Settings& settings) {
  return settings.Valid == 1 && settings.JobPath && !SpecJobPathIsJobPath(settings);
}

bool SpecJobPathIsJobPath(const Settings& settings) {
  // An unset path never matches, and the lines below may then dereference both.
  if (!settings.SpecJobPath || !settings.JobPath) return false;
  return EqualNoCase(*settings.SpecJobPath, *settings.JobPath) ||
         SameDirectory(*settings.SpecJobPath, *settings.JobPath);
}
