// The configuration: the Settings record, reading it from the
// file next to the executable, and re-checking it after a change.
// The running daemon publishes its settings through a SettingsSource
// (settings_source.h).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "daemon/config/setting_keys.h"

class Logger;

struct Settings {
  Text Directory;
  Text Download;
  Text DownloadURL;
  uint16_t LimitProcess = 0;
  uint16_t Interval = 0;
  Text UserHome;
  Text UserHomeURL;
  Text Log;
#if QARVEL_BINLOG
  Text BinLog;
#endif
  Text JobPath;
  Text SpecJobPath;
  Text GetExec;
  Text EMailSendFile;
  Text EMailSendAnswer;
  uint16_t Repeat = 0;
  uint16_t HoldTime = 0;  // seconds once loaded
  uint16_t LocalInterval = 0;
  Text ConfirmTemplate;
  Text FormatDirDate;
  Text DefaultJob;
  Text HookDir;
  Text HookOnLoad;
  Text HookOnShutdown;
  Text HookOnBeforeScanJob;
  Text HookOnAfterScanJob;
  Text HookOnBeforeScanQueue;
  Text HookOnAfterScanQueue;
  Text HookOnAddSpecJob;
  Text HookOnAddJob;
  Text HookOnExitJob;
  Text FileMode;  // octal permission bits of delivered downloads, as written
  // The group whose members may use the control socket besides the daemon's
  // user and root (none: nobody else). Read when the socket is created.
  Text OperatorGroup;
  // 1: a waiting job starts as soon as a slot is free (a download ended, a
  // scan queued it) instead of at the next queue pass.
  uint16_t StartOnFree = 0;
  // 1: JobPath and SpecJobPath are watched, and a file that lands there is
  // scanned at once instead of at the next Interval.
  uint16_t WatchJobPath = 0;
  Text EventLog;     // the event log: one JSON object per line; none: no event log
  Text MetricsFile;  // the metrics in the Prometheus text format; none: no metrics
  Text MetricsGroup;  // the group the metrics file is given; none: the daemon's own
  Text MetricsMode;   // octal permission bits of the metrics file; none: by the umask
  // Who may name which user in a job file: "Match" (the default) or "Any".
  Text JobOwner;
  // The URL schemes a job may fetch: comma-separated, "*" for every scheme;
  // none gives http,https,ftp,ftps.
  Text Schemes;
  uint32_t Valid = 0;
  uint16_t TimeLimit = 0;      // seconds a download may run; 0: no limit
  uint16_t MinFreeSpace = 0;   // MiB the download file systems keep free; 0: no floor
  uint16_t LimitUser = 0;      // downloads of one user at a time; 0: no limit
  uint16_t ClientTimeout = 0;  // seconds a control client may stay silent (5 when unset)
  // The classes of failure that end a job at once (see give_up.h); none: a
  // failed job is retried and held as always.
  Text GiveUp;
  uint16_t RateLimit = 0;      // KiB per second for all downloads together; 0: no cap

  // The text field of a key, or null for a number key, End or a key this
  // build does not have.
  Text* textField(SettingKey key);
  const Text* textField(SettingKey key) const;
  // The number field of a key, or null.
  uint16_t* numberField(SettingKey key);
  const uint16_t* numberField(SettingKey key) const;
};

// The executable's path with ".log", set by LoadSettings before it reads
// anything; configuration errors go there.
const std::string& PresetLogFile();
// For tests only: `path` is the preset log from now on, and LoadSettings
// keeps it instead of the file next to the executable (an empty path restores
// that at the next LoadSettings).
void SetPresetLogFileForTesting(const std::string& path);

// Reads the configuration file (the default one next to the executable when
// `path` is none) with ReadSettingsText and completes it with
// ValidateSettings. Problems of the file's lines and keys go to the preset
// log, through `log`'s lock; a file that cannot be read, to `log`.
std::unique_ptr<Settings> LoadSettings(Logger& log, const std::optional<std::string>& path = std::nullopt);

// Reads the lines of a configuration text into `settings`, each value stored
// as AssignSetting stores it (paths joined with the Directory in force at
// their line); a line that names no key, or whose value is refused, goes to
// the preset log. Only stores values: it creates nothing and applies no
// defaults. False when a value had to be refused.
bool ReadSettingsText(Logger& log, Settings& settings, std::string_view text);

// Completes a configuration just read: applies the defaults, creates the
// directories, reports every problem and sets Valid (0 too when `linesOk`,
// what ReadSettingsText answered, is false).
void ValidateSettings(Logger& log, Settings& settings, bool linesOk);

// Stores one value as the configuration file does for `key` (a path joined
// with Directory, a number in 16 bits, a word or the rest of a line). HoldTime
// is stored as given (minutes). Answers false, and changes nothing, for an
// empty value, a key that takes no value (End, or BinLog in a build without
// it) or a path that cannot be formed (longer than kMaxPath).
bool AssignSetting(Settings& settings, SettingKey key, std::string_view value);

// The permission bits that a FileMode value names: one to four octal digits
// up to 0777 (no set-id or sticky bit on a download). False otherwise.
bool ParseFileMode(std::string_view text, uint32_t& mode);

// The longest hold that fits the 16-bit HoldTime field once in seconds.
constexpr uint16_t kMaxHoldTimeMinutes = 1092;
// HoldTime minutes as stored seconds; a longer hold becomes 65535 seconds.
uint16_t HoldTimeSeconds(uint16_t minutes);

// Re-applies the defaults and directory checks after a change; true when every
// check passed. Valid is left alone and HoldTime is not converted again.
bool RevalidateSettings(Logger& log, Settings& settings);

// A copy of `current` with `key` set to `value` as a hook script sets it:
// stored as the configuration file stores it (HoldTime written in minutes,
// kept in seconds) and checked again with RevalidateSettings. Null, with the
// problems reported, when the value cannot be stored or a check fails.
std::shared_ptr<Settings> ChangedSettings(Logger& log, const Settings& current, SettingKey key, std::string_view value);

// Whether settings can run the daemon: they passed their checks when loaded,
// name a JobPath, and their special job folder is not the job folder.
bool SettingsUsable(const Settings& settings);

// Whether SpecJobPath names the job folder itself: the same text without
// regard to case, or, once both exist, the same directory (a link to it, or
// another path that leads there). Its files would be read as URL lists.
bool SpecJobPathIsJobPath(const Settings& settings);
