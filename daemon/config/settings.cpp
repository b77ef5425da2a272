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

const NameId kSettingKeyTable[] = {
    {28, "Directory"},
    {0, "JobPath"},
    {1, "Download"},
    {2, "UserHome"},
    {3, "LimitProcess"},
    {4, "Interval"},
    {5, "Log"},
    {6, "GetExec"},
    {7, "EMailSendFile"},
    {8, "EMailSendAnswer"},
    {9, "Repeat"},
    {10, "HoldTime"},
    {11, "LocalInterval"},
    {12, "DownloadURL"},
    {13, "UserHomeURL"},
    {14, "SpecJobPath"},
    {15, "BinLog"},
    {16, "FormatDirDate"},
    {17, "DefaultJob"},
    {18, "HookDir"},
    {19, "HookOnLoad"},
    {20, "HookOnShutdown"},
    {21, "HookOnBeforeScanJob"},
    {22, "HookOnAfterScanJob"},
    {23, "HookOnBeforeScanQueue"},
    {24, "HookOnAfterScanQueue"},
    {25, "HookOnAddSpecJob"},
    {26, "HookOnAddJob"},
    {27, "HookOnExitJob"},
    {50, "FileMode"},
    {30, "OperatorGroup"},
    {60, "TimeLimit"},
    {61, "MinFreeSpace"},
    {62, "LimitUser"},
    {63, "ClientTimeout"},
    {40, "StartOnFree"},
    {41, "WatchJobPath"},
    {31, "EventLog"},
    {32, "MetricsFile"},
    {80, "MetricsGroup"},
    {81, "MetricsMode"},
    {70, "JobOwner"},
    {71, "Schemes"},
    {72, "GiveUp"},
    {73, "RateLimit"},
    {29, nullptr},
};

namespace {

// How a key's value is taken from its line and stored.
enum class ValueKind {
  kDirectory,   // word, full path name
  kPath,        // word, joined with Directory
  kNumber,      // word, 16-bit number
  kWord,        // word, copied
  kRestOfLine,  // the rest of the line, copied
  kNone,        // End
};

ValueKind KindOf(SettingKey key) {
  switch (key) {
    case SettingKey::Directory:
      return ValueKind::kDirectory;
    case SettingKey::JobPath:
    case SettingKey::Download:
    case SettingKey::UserHome:
    case SettingKey::Log:
    case SettingKey::SpecJobPath:
    case SettingKey::BinLog:
    case SettingKey::DefaultJob:
    case SettingKey::HookDir:
    case SettingKey::EventLog:
    case SettingKey::MetricsFile:
      return ValueKind::kPath;
    case SettingKey::LimitProcess:
    case SettingKey::Interval:
    case SettingKey::Repeat:
    case SettingKey::HoldTime:
    case SettingKey::LocalInterval:
    case SettingKey::TimeLimit:
    case SettingKey::MinFreeSpace:
    case SettingKey::LimitUser:
    case SettingKey::ClientTimeout:
    case SettingKey::StartOnFree:
    case SettingKey::WatchJobPath:
    case SettingKey::RateLimit:
      return ValueKind::kNumber;
    case SettingKey::GetExec:
    case SettingKey::EMailSendFile:
    case SettingKey::EMailSendAnswer:
    case SettingKey::FormatDirDate:
    case SettingKey::GiveUp:
      return ValueKind::kRestOfLine;
    case SettingKey::End:
      return ValueKind::kNone;
    default:
      return ValueKind::kWord;  // the two URLs and the hook names
  }
}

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

std::mutex gPublishedMutex;
std::shared_ptr<const Settings> gPublished;

// One value into its field; 0 or the code of what could not be stored.
ApiRet StoreSetting(Settings& settings, SettingKey key, std::string_view value) {
  if (value.empty()) return ERROR_INVALID_PARAMETER;
  uint32_t mode = 0;
  if ((key == SettingKey::FileMode || key == SettingKey::MetricsMode) && !ParseFileMode(value, mode))
    return ERROR_INVALID_PARAMETER;
  if (uint16_t* number = settings.numberField(key)) {
    *number = ParseNumber16(value);
    return NO_ERROR;
  }
  Text* field = settings.textField(key);
  if (field == nullptr) return ERROR_INVALID_PARAMETER;
  switch (KindOf(key)) {
    case ValueKind::kDirectory: {
      // The root keeps its only separator: it names "/", not the current directory.
      std::string directory(value);
      if (directory.size() > 1 && IsSeparator(directory.back())) directory.pop_back();
      std::string full;
      if (ApiRet rc = FullPathName(directory, full, kMaxPath); rc != NO_ERROR) return rc;
      *field = std::move(full);
      return NO_ERROR;
    }
    case ValueKind::kPath: {
      Text joined = JoinPath(settings.Directory, value);
      if (!joined) return ERROR_FILENAME_EXCED_RANGE;
      *field = std::move(joined);
      return NO_ERROR;
    }
    default:
      *field = std::string(value);
      return NO_ERROR;
  }
}

}  // namespace

bool ReadSettingsText(Settings& settings, std::string_view text) {
  const std::string& log = PresetLogFile();
  bool ok = true;
  std::string_view rest = text;
  std::string_view line;
  while (NextLine(rest, line, ";")) {
    const std::string lineText = LogSafeUrl(line);
    std::string_view keyWord;
    std::string_view value;
    (void)NextWord(line, 1, keyWord);
    SettingKey key = SettingKeyId(keyWord);
    if (key == SettingKey::End) {
      WriteLog(log, 0, MessageText(65), lineText.c_str());
      continue;
    }
    if (!NextWord(line, 2, value) || value.empty()) continue;  // no value: nothing changes
    if (KindOf(key) == ValueKind::kRestOfLine) value = line.substr(value.data() - line.data());
#if !QARVEL_BINLOG
    if (key == SettingKey::BinLog) continue;  // this build keeps no history
#endif
    if (ApiRet rc = StoreSetting(settings, key, value); rc != NO_ERROR) {
      ReportOsError(log, rc, MessageText(65), lineText.c_str());
      ok = false;
    } else if ((key == SettingKey::HoldTime && settings.HoldTime > kMaxHoldTimeMinutes) ||
               (settings.numberField(key) && !IsPlainNumber16(value))) {
      // Kept, but as the longest hold the record can hold; a word that is no
      // number, as the number it begins with (0: the default).
      ReportOsError(log, ERROR_INVALID_PARAMETER, MessageText(65), lineText.c_str());
    }
  }
  return ok;
}

namespace {

// The defaults and directory checks shared by loading and revalidation; every
// check runs, so that one pass reports every problem. Answers ok.
bool ApplyDefaults(Settings& s, bool holdTimeInMinutes) {
  const std::string& log = PresetLogFile();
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
  numberDefault(s.Interval, 60);
  numberDefault(s.LimitProcess, 10);
  if (joinDefault(s.UserHome, "Home")) makeDirs(s.UserHome, true);
  resolve(s.UserHome);
  urlDefault(s.UserHomeURL);
  if (!s.Log) s.Log = PresetLogFile();
  makeDirs(s.Log, false);
#if QARVEL_BINLOG
  if (s.BinLog) makeDirs(s.BinLog, false);
#endif
  numberDefault(s.Repeat, 20);
  if (holdTimeInMinutes) {
    numberDefault(s.HoldTime, 60);
    s.HoldTime = HoldTimeSeconds(s.HoldTime);
  } else {
    numberDefault(s.HoldTime, HoldTimeSeconds(60));
  }
  numberDefault(s.LocalInterval, 5);
  numberDefault(s.ClientTimeout, 5);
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
void CheckSpecJobPath(Settings& s) {
  if (!s.SpecJobPath) {
    WriteLog(*s.Log, 0, "%s", MessageText(20));
  } else if (SpecJobPathIsJobPath(s)) {
    WriteLog(*s.Log, 0, "%s", MessageText(39));
    s.Valid = 0;
  }
}

}  // namespace

Text* Settings::textField(SettingKey key) {
  return const_cast<Text*>(static_cast<const Settings*>(this)->textField(key));
}

const Text* Settings::textField(SettingKey key) const {
  switch (key) {
    case SettingKey::JobPath: return &JobPath;
    case SettingKey::Download: return &Download;
    case SettingKey::UserHome: return &UserHome;
    case SettingKey::Log: return &Log;
    case SettingKey::GetExec: return &GetExec;
    case SettingKey::EMailSendFile: return &EMailSendFile;
    case SettingKey::EMailSendAnswer: return &EMailSendAnswer;
    case SettingKey::DownloadURL: return &DownloadURL;
    case SettingKey::UserHomeURL: return &UserHomeURL;
    case SettingKey::SpecJobPath: return &SpecJobPath;
#if QARVEL_BINLOG
    case SettingKey::BinLog: return &BinLog;
#endif
    case SettingKey::FormatDirDate: return &FormatDirDate;
    case SettingKey::DefaultJob: return &DefaultJob;
    case SettingKey::HookDir: return &HookDir;
    case SettingKey::EventLog: return &EventLog;
    case SettingKey::MetricsFile: return &MetricsFile;
    case SettingKey::MetricsGroup: return &MetricsGroup;
    case SettingKey::MetricsMode: return &MetricsMode;
    case SettingKey::HookOnLoad: return &HookOnLoad;
    case SettingKey::HookOnShutdown: return &HookOnShutdown;
    case SettingKey::HookOnBeforeScanJob: return &HookOnBeforeScanJob;
    case SettingKey::HookOnAfterScanJob: return &HookOnAfterScanJob;
    case SettingKey::HookOnBeforeScanQueue: return &HookOnBeforeScanQueue;
    case SettingKey::HookOnAfterScanQueue: return &HookOnAfterScanQueue;
    case SettingKey::HookOnAddSpecJob: return &HookOnAddSpecJob;
    case SettingKey::HookOnAddJob: return &HookOnAddJob;
    case SettingKey::HookOnExitJob: return &HookOnExitJob;
    case SettingKey::Directory: return &Directory;
    case SettingKey::FileMode: return &FileMode;
    case SettingKey::OperatorGroup: return &OperatorGroup;
    case SettingKey::JobOwner: return &JobOwner;
    case SettingKey::Schemes: return &Schemes;
    case SettingKey::GiveUp: return &GiveUp;
    default: return nullptr;
  }
}

uint16_t* Settings::numberField(SettingKey key) {
  return const_cast<uint16_t*>(static_cast<const Settings*>(this)->numberField(key));
}

const uint16_t* Settings::numberField(SettingKey key) const {
  switch (key) {
    case SettingKey::LimitProcess: return &LimitProcess;
    case SettingKey::Interval: return &Interval;
    case SettingKey::Repeat: return &Repeat;
    case SettingKey::HoldTime: return &HoldTime;
    case SettingKey::LocalInterval: return &LocalInterval;
    case SettingKey::TimeLimit: return &TimeLimit;
    case SettingKey::MinFreeSpace: return &MinFreeSpace;
    case SettingKey::RateLimit: return &RateLimit;
    case SettingKey::LimitUser: return &LimitUser;
    case SettingKey::ClientTimeout: return &ClientTimeout;
    case SettingKey::StartOnFree: return &StartOnFree;
    case SettingKey::WatchJobPath: return &WatchJobPath;
    default: return nullptr;
  }
}

SettingKey SettingKeyId(std::string_view name) {
  return static_cast<SettingKey>(LookupNameId(kSettingKeyTable, name, true));
}

const char* SettingKeyName(SettingKey key) {
  return LookupIdName(kSettingKeyTable, static_cast<int32_t>(key));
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
    bits = bits * 8 + static_cast<uint32_t>(c - '0');
  }
  if (bits > 0777) return false;
  mode = bits;
  return true;
}

uint16_t HoldTimeSeconds(uint16_t minutes) {
  return minutes > kMaxHoldTimeMinutes ? 65535 : static_cast<uint16_t>(minutes * 60);
}

bool AssignSetting(Settings& settings, SettingKey key, std::string_view value) {
  return StoreSetting(settings, key, value) == NO_ERROR;
}

std::unique_ptr<Settings> LoadSettings(const std::optional<std::string>& path) {
  auto settings = std::make_unique<Settings>();
  // A reload finds the same name: it is then left alone for its readers.
  std::string preset = gPresetLogOverride.empty() ? ModulePathWithExtension(".log") : gPresetLogOverride;
  if (preset != gPresetLogFile) gPresetLogFile = std::move(preset);
  std::string file = path ? *path : ModulePathWithExtension(".cnf");
  settings->Directory = ModuleDirectory();
  if (QueryPathExists(file) != NO_ERROR) {
    WriteLog(PresetLogFile(), ERROR_OPEN_FAILED, MessageText(43), LogSafe(file).c_str());
    settings->Log = PresetLogFile();
    return settings;
  }
  bool linesOk = true;
  // An unreadable file has been reported; the missing keys are reported next.
  if (std::optional<std::string> text = ReadWholeFile(file)) linesOk = ReadSettingsText(*settings, *text);
  ValidateSettings(*settings, linesOk);
  return settings;
}

void ValidateSettings(Settings& settings, bool linesOk) {
  const bool ok = ApplyDefaults(settings, true);
  settings.Valid = ok && linesOk ? 1 : 0;
  if (settings.Valid) CheckSpecJobPath(settings);
}

bool RevalidateSettings(Settings& settings) { return ApplyDefaults(settings, false); }

bool SpecJobPathIsJobPath(const Settings& settings) {
  if (!settings.SpecJobPath || !settings.JobPath) return false;
  return EqualNoCase(*settings.SpecJobPath, *settings.JobPath) ||
         SameDirectory(*settings.SpecJobPath, *settings.JobPath);
}

std::shared_ptr<const Settings> CurrentSettings() {
  std::lock_guard<std::mutex> lock(gPublishedMutex);
  return gPublished;
}

void PublishSettings(std::shared_ptr<const Settings> settings) {
  std::shared_ptr<const Settings> previous;
  {
    std::lock_guard<std::mutex> lock(gPublishedMutex);
    previous = std::exchange(gPublished, std::move(settings));
  }
  // The old snapshot goes (if this was its last reader) outside the lock.
}
