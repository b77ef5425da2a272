/*
 * Holds the setting keys as one constant table and derives two look-up tables from it at compile
 * time: names paired with ids, and row numbers indexed by id. A name is turned into an id through
 * the first, and an id into its row through the second, so a new key needs only its enum value and
 * its row here. Rows whose key is End are listed with the others but left out of both derived
 * tables, so neither look-up finds them. Everything is constant, so there is no set-up call and no
 * order of calls to keep.
 */
#include "daemon/config/setting_keys.h"

#include <array>

#include "daemon/config/name_table.h"
#include "daemon/config/settings.h"

namespace {

using enum SettingType;
using enum RexxAccess;
using S = Settings;

// The largest value of the 16-bit field, so a row that names no `most` sets no limit of its own.
constexpr uint16_t kAny = 0xFFFF;
constexpr const char* kHere = "configuration.md";  // the key list tells all

constexpr SettingKeyRow TextKey(SettingKey key, const char* name, SettingType type, Text Settings::*field,
                             const char* page = kHere, bool required = false) {
  return {key, name, type, field, nullptr, required, 0, 0, kReadWrite, page};
}
// `byDefault` has to be given for each number, while the docs page and the limit may be left out.
// Such a row is never marked as required.
constexpr SettingKeyRow NumberKey(SettingKey key, const char* name, uint16_t S::*field, uint16_t byDefault,
                               const char* page = kHere, uint16_t most = kAny) {
  return {key, name, kNumber, nullptr, field, false, byDefault, most, kReadWrite, page};
}
// The End key keeps the row out of the name table and the index; kList goes with that, since
// scripts cannot reach it by name as a key.
constexpr SettingKeyRow Variable(const char* name, Text Settings::*field) {
  return {SettingKey::End, name, kVariable, field, nullptr, false, 0, 0, kList, "rexx-hooks.md"};
}

#if QARVEL_BINLOG
// The BinLog row stays in the table in both builds, so the key's name and id are known either way.
// Code that goes through a row's `text` pointer must allow for null.
constexpr Text Settings::*kBinLogField = &S::BinLog;
#else
constexpr Text Settings::*kBinLogField = nullptr;  // this build keeps no history
#endif

using K = SettingKey;
// The order is visible to callers through SettingKeyRows, so a new row goes at the end. Each key
// id may stand in one row only: the index keeps a single row per id, and a second row would
// replace the first. Row numbers are stored as int8_t, which leaves room for rows 0 to 127.
constexpr SettingKeyRow kRows[] = {
    TextKey(K::Download, "Download", kPath, &S::Download, kHere, true),
    TextKey(K::DownloadURL, "DownloadURL", kWord, &S::DownloadURL, "templates.md"),
    NumberKey(K::LimitProcess, "LimitProcess", &S::LimitProcess, 10),
    NumberKey(K::Interval, "Interval", &S::Interval, 60),
    TextKey(K::UserHome, "UserHome", kPath, &S::UserHome, "submitters.md"),
    TextKey(K::UserHomeURL, "UserHomeURL", kWord, &S::UserHomeURL, "templates.md"),
    TextKey(K::Log, "Log", kPath, &S::Log, "log.md"),
    TextKey(K::BinLog, "BinLog", kPath, kBinLogField, "history-file.md"),
    TextKey(K::JobPath, "JobPath", kPath, &S::JobPath, "job-files.md", true),
    TextKey(K::SpecJobPath, "SpecJobPath", kPath, &S::SpecJobPath, "job-files.md"),
    TextKey(K::GetExec, "GetExec", kRestOfLine, &S::GetExec, "templates.md", true),
    TextKey(K::EMailSendFile, "EMailSendFile", kRestOfLine, &S::EMailSendFile, "templates.md"),
    TextKey(K::EMailSendAnswer, "EMailSendAnswer", kRestOfLine, &S::EMailSendAnswer, "templates.md"),
    NumberKey(K::Repeat, "Repeat", &S::Repeat, 20, "concepts.md"),
    // Written in minutes, kept in seconds: a longer hold would not fit.
    NumberKey(K::HoldTime, "HoldTime", &S::HoldTime, 60, "concepts.md", kMaxHoldTimeMinutes),
    NumberKey(K::LocalInterval, "LocalInterval", &S::LocalInterval, 5, "concepts.md"),
    Variable("ConfirmFile", &S::ConfirmTemplate),
    TextKey(K::FormatDirDate, "FormatDirDate", kRestOfLine, &S::FormatDirDate, "templates.md"),
    TextKey(K::DefaultJob, "DefaultJob", kPath, &S::DefaultJob, "job-files.md"),
    TextKey(K::HookDir, "HookDir", kPath, &S::HookDir, "rexx-hooks.md"),
    TextKey(K::HookOnLoad, "HookOnLoad", kWord, &S::HookOnLoad, "rexx-hooks.md"),
    TextKey(K::HookOnShutdown, "HookOnShutdown", kWord, &S::HookOnShutdown, "rexx-hooks.md"),
    TextKey(K::HookOnBeforeScanJob, "HookOnBeforeScanJob", kWord, &S::HookOnBeforeScanJob, "rexx-hooks.md"),
    TextKey(K::HookOnAfterScanJob, "HookOnAfterScanJob", kWord, &S::HookOnAfterScanJob, "rexx-hooks.md"),
    TextKey(K::HookOnBeforeScanQueue, "HookOnBeforeScanQueue", kWord, &S::HookOnBeforeScanQueue, "rexx-hooks.md"),
    TextKey(K::HookOnAfterScanQueue, "HookOnAfterScanQueue", kWord, &S::HookOnAfterScanQueue, "rexx-hooks.md"),
    TextKey(K::HookOnAddSpecJob, "HookOnAddSpecJob", kWord, &S::HookOnAddSpecJob, "rexx-hooks.md"),
    TextKey(K::HookOnAddJob, "HookOnAddJob", kWord, &S::HookOnAddJob, "rexx-hooks.md"),
    // Valid is the settings' own 32-bit flag, read by the REXX functions.
    {K::End, "Valid", kVariable, nullptr, nullptr, false, 0, 0, kList, "rexx-hooks.md"},
    TextKey(K::Directory, "Directory", kDirectory, &S::Directory),
    // After every variable a script relies on, so that a script can read
    // back every key it can set.
    TextKey(K::HookOnExitJob, "HookOnExitJob", kWord, &S::HookOnExitJob, "rexx-hooks.md"),
    TextKey(K::FileMode, "FileMode", kMode, &S::FileMode, "submitters.md"),
    TextKey(K::OperatorGroup, "OperatorGroup", kWord, &S::OperatorGroup, "control.md"),
    NumberKey(K::TimeLimit, "TimeLimit", &S::TimeLimit, 0, "log.md"),
    NumberKey(K::MinFreeSpace, "MinFreeSpace", &S::MinFreeSpace, 0, "submitters.md"),
    NumberKey(K::LimitUser, "LimitUser", &S::LimitUser, 0),
    NumberKey(K::ClientTimeout, "ClientTimeout", &S::ClientTimeout, 5, "control.md"),
    NumberKey(K::StartOnFree, "StartOnFree", &S::StartOnFree, 0, "scale-out.md"),
    NumberKey(K::WatchJobPath, "WatchJobPath", &S::WatchJobPath, 0, "scale-out.md"),
    TextKey(K::EventLog, "EventLog", kPath, &S::EventLog, "events.md"),
    TextKey(K::MetricsFile, "MetricsFile", kPath, &S::MetricsFile, "events.md"),
    TextKey(K::MetricsGroup, "MetricsGroup", kWord, &S::MetricsGroup, "events.md"),
    TextKey(K::MetricsMode, "MetricsMode", kMode, &S::MetricsMode, "events.md"),
    TextKey(K::JobOwner, "JobOwner", kWord, &S::JobOwner, "submitters.md"),
    TextKey(K::Schemes, "Schemes", kWord, &S::Schemes, "submitters.md"),
    TextKey(K::GiveUp, "GiveUp", kRestOfLine, &S::GiveUp, "job-files.md"),
    NumberKey(K::RateLimit, "RateLimit", &S::RateLimit, 0),
};

// Gives the name table its size, so its test for End must stay the same as the one in
// MakeNameTable.
constexpr size_t CountKeys() {
  size_t keys = 0;
  for (const SettingKeyRow& row : kRows) keys += row.key != K::End ? 1 : 0;
  return keys;
}

// The keys as a name table for the look-ups, ending with End and no name.
constexpr auto MakeNameTable() {
  // One more than the keys, for the closing pair.
  std::array<NameId, CountKeys() + 1> table{};
  size_t n = 0;
  for (const SettingKeyRow& row : kRows) {
    if (row.key != K::End) table[n++] = {static_cast<int32_t>(row.key), row.name};
  }
  // The null name stops both look-ups, and the id beside it is what LookupNameId returns for a
  // miss when `endOnMiss` is set.
  table[n] = {static_cast<int32_t>(K::End), nullptr};
  return table;
}
constexpr auto kNames = MakeNameTable();

// Row numbers by key id (ids are small), -1 for an id that is no key.
constexpr int kMaxId = 128;
// Ids have gaps and do not follow the row order, hence the table between them: Download has id 1
// and row 0, so index[1] is 0, while JobPath has id 0 and row 8, so index[0] is 8. Ids without a
// row keep -1.
constexpr auto MakeIndex() {
  std::array<int8_t, kMaxId> index{};
  for (int8_t& i : index) i = -1;
  for (size_t row = 0; row < std::size(kRows); ++row) {
    if (kRows[row].key != K::End) index[static_cast<size_t>(kRows[row].key)] = static_cast<int8_t>(row);
  }
  return index;
}
constexpr auto kIndex = MakeIndex();

// A key added with an id of 128 or more stops the build here; kMaxId must then grow.
constexpr bool EveryIdFitsTheIndex() {
  for (const SettingKeyRow& row : kRows)
    if (static_cast<int32_t>(row.key) < 0 || static_cast<int32_t>(row.key) >= kMaxId) return false;
  return true;
}
static_assert(EveryIdFitsTheIndex());

}  // namespace

// The span refers to the constant table itself, so it stays valid for the whole run.
std::span<const SettingKeyRow> SettingKeyRows() { return kRows; }

// The range is tested before the index is read, since the id may be any number cast to the enum.
// End is 29, within the range, but no row enters it in the index, so its entry is -1 and the
// result is null.
const SettingKeyRow* FindSettingKey(SettingKey key) {
  const auto id = static_cast<int32_t>(key);
  if (id < 0 || id >= kMaxId || kIndex[static_cast<size_t>(id)] < 0) return nullptr;
  return &kRows[kIndex[static_cast<size_t>(id)]];
}

// `true` asks for the closing pair's id on a miss; with false a misspelt key would pass for the
// first one in the table.
SettingKey SettingKeyId(std::string_view name) {
  return static_cast<SettingKey>(LookupNameId(kNames.data(), name, true));
}

// End gives null as well: its pair has no name, and the search stops there before comparing ids.
const char* SettingKeyName(SettingKey key) { return LookupIdName(kNames.data(), static_cast<int32_t>(key)); }
