// The table of setting keys: one row per key with everything the daemon knows
// of it (name, id, how its value is taken and stored, its default and range,
// what hook scripts may do with it, where it is documented). Reading the
// configuration, checking it and the REXX configuration functions are made
// from these rows; the configuration reference's key list is tested against
// them (setting_keys_test.cpp).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

struct Settings;
using Text = std::optional<std::string>;

// Configuration key ids; 19 to 27 are also the hook ids.
enum class SettingKey : int32_t {
  JobPath = 0,
  Download = 1,
  UserHome = 2,
  LimitProcess = 3,
  Interval = 4,
  Log = 5,
  GetExec = 6,
  EMailSendFile = 7,
  EMailSendAnswer = 8,
  Repeat = 9,
  HoldTime = 10,
  LocalInterval = 11,
  DownloadURL = 12,
  UserHomeURL = 13,
  SpecJobPath = 14,
  BinLog = 15,
  FormatDirDate = 16,
  DefaultJob = 17,
  HookDir = 18,
  HookOnLoad = 19,
  HookOnShutdown = 20,
  HookOnBeforeScanJob = 21,
  HookOnAfterScanJob = 22,
  HookOnBeforeScanQueue = 23,
  HookOnAfterScanQueue = 24,
  HookOnAddSpecJob = 25,
  HookOnAddJob = 26,
  HookOnExitJob = 27,
  Directory = 28,
  End = 29,
  // Keys beyond the original set; End stays the id of an unknown key.
  FileMode = 50,
  OperatorGroup = 30,
  TimeLimit = 60,
  MinFreeSpace = 61,
  LimitUser = 62,
  ClientTimeout = 63,
  StartOnFree = 40,
  WatchJobPath = 41,
  EventLog = 31,
  MetricsFile = 32,
  MetricsGroup = 80,
  MetricsMode = 81,
  // The submitters' keys stand apart from the ids other new keys take.
  JobOwner = 70,
  Schemes = 71,
  // The downloads' keys.
  GiveUp = 72,
  RateLimit = 73,
};

// How a value is taken from its line and stored.
enum class SettingType : uint8_t {
  kDirectory,   // a word, stored as its full path name
  kPath,        // a word, joined with the Directory in force
  kNumber,      // a word, a signed decimal kept in 16 bits
  kWord,        // a word, copied
  kRestOfLine,  // the rest of the line from the value on, copied
  kMode,        // a word of octal permission bits (ParseFileMode), copied
  kVariable,    // no key: a value that QrvRexxGetConfig lists beside the keys
};

// What hook scripts may do with a row.
enum class RexxAccess : uint8_t {
  kList,       // QrvRexxGetConfig lists it; no key for the other two functions
  kReadWrite,  // also QrvRexxGetConfigVar and QrvRexxSetConfigVar by its name
};

struct SettingKeyRow {
  SettingKey key;  // End for a variable that is no key
  const char* name;
  SettingType type;
  Text Settings::*text;        // the field of a text; null for a number and in a build without it
  uint16_t Settings::*number;  // the field of a number; null for a text
  bool required;               // a configuration without it is not valid
  uint16_t byDefault;          // a number's value when absent or 0 (0: none)
  uint16_t most;               // the largest number kept as written; larger ones are reported
  RexxAccess rexx;
  const char* page;  // the docs page that tells more of it than the key list does
};

// Every row, in the order in which QrvRexxGetConfig sets its variables: the
// variables of the first version in their order, then the keys added since.
std::span<const SettingKeyRow> SettingKeyRows();
// The row of a key; null for End or an id that is no key.
const SettingKeyRow* FindSettingKey(SettingKey key);

SettingKey SettingKeyId(std::string_view name);  // End when not found
const char* SettingKeyName(SettingKey key);      // null when not in the table
