/*
 * Runs small configuration texts through loading, checking and re-checking, and compares the
 * stored fields, Valid, the folders made and the lines logged. Most tests share a fixture that
 * writes a text into a temporary folder and loads it, so the values pass through ReadSettingsText
 * first and ValidateSettings after it. Problems of lines and keys are read back from the preset
 * log, while remarks about the special job folder are read from the log that the settings
 * themselves name. The preset log's path is process-wide state, so the fixture must redirect it
 * before the first load. The last tests need no file: they check the key table against the
 * record's fields, and the snapshots of SettingsSource.
 */
#include "daemon/config/settings.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <filesystem>

#include "daemon/config/settings_source.h"
#include "daemon/config/test_support.h"
#include "daemon/config/text_helpers.h"
#include "daemon/messages/message_catalog.h"
#include "daemon/log/log.h"
#include "platform/files.h"
#include "platform/semaphores.h"

namespace {

namespace fs = std::filesystem;

// A catalog message formatted as the daemon formats it.
std::string Message(uint32_t n, ...) {
  // The arguments must match the format's conversions, so callers pass c_str() and never a
  // std::string. A text beyond 4095 characters is cut, and is still terminated.
  char text[4096];
  va_list args;
  va_start(args, n);
  std::vsnprintf(text, sizeof text, MessageText(n), args);
  va_end(args);
  return text;
}

// Gives each test its own folder, preset log and logger. A load never empties a log, so a test
// that counts lines after several loads removes the log file in between.
class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    // Must come before any load: LoadSettings would otherwise set the preset log to the file next
    // to the test program, and preset() would find none of the reports.
    SetPresetLogFileForTesting(dir_ / "preset.log");
  }
  // This clears only the override. PresetLogFile() goes on naming this test's file until the next
  // LoadSettings, which is why the tests without this fixture compare with PresetLogFile() and not
  // with a fixed path.
  void TearDown() override { SetPresetLogFileForTesting(""); }

  // Loads a configuration file with `text`.
  std::unique_ptr<Settings> load(const std::string& text) {
    WriteTextFile(dir_ / "q.cnf", text);
    return LoadSettings(log_, dir_ / "q.cnf");
  }
  // The lines every valid configuration of these tests starts with.
  std::string base() const {
    // Directory comes first because the relative paths after it are joined with it as they are
    // read. It takes a single word, so the temporary path must hold no blank. Lines that a test
    // appends come later and so win over these. SpecJobPath is left out, so a valid load of this
    // text alone logs one remark to q.log.
    return "Directory " + dir_.path() + "\nGetExec fetch %U\nJobPath jobs\nDownload dl\nLog q.log\n";
  }
  // Holds refused values, unknown keys and failed checks, whatever Log says.
  std::vector<LoggedLine> preset() const { return ReadLogLines(dir_ / "preset.log"); }
  // Holds what CheckSpecJobPath writes; it runs only once every other check has passed.
  std::vector<LoggedLine> daemonLog() const { return ReadLogLines(dir_ / "q.log"); }

  ConfigTempDir dir_;
  // Declared before the logger because members are initialised in this order and the logger's
  // initialiser uses the mutex.
  MutexSem logMutex_;
  Logger log_{logMutex_, ""};  // configuration problems go to the preset log through its lock
};

TEST_F(SettingsTest, ValidFileGetsDefaultsAndItsDirectories) {
  // SpecJobPath is given so that the daemon's log stays empty, as the last check expects.
  auto s = load(base() + "SpecJobPath special\n");
  EXPECT_EQ(s->Valid, 1u);
  EXPECT_EQ(s->JobPath, dir_ / "jobs");
  EXPECT_EQ(s->Download, dir_ / "dl");
  EXPECT_EQ(s->UserHome, dir_ / "Home");
  EXPECT_EQ(s->HookDir, dir_ / "RexxHook");
  EXPECT_EQ(s->Log, dir_ / "q.log");
  for (const char* made : {"jobs", "dl", "Home"}) EXPECT_TRUE(fs::is_directory(dir_ / made)) << made;
  EXPECT_FALSE(fs::exists(dir_ / "RexxHook")) << "the hook directory is not created";
  EXPECT_EQ(s->Interval, 60);
  EXPECT_EQ(s->LimitProcess, 10);
  EXPECT_EQ(s->Repeat, 20);
  // The table's default is 60 minutes, and 60 * 60 gives the 3600 seconds kept after loading.
  EXPECT_EQ(s->HoldTime, 3600);
  EXPECT_EQ(s->LocalInterval, 5);
  EXPECT_EQ(s->StartOnFree, 0) << "off unless the file turns it on";
  EXPECT_EQ(s->WatchJobPath, 0);
  std::string url = MessageText(83);
  // Does what urlDefault does to the catalog's URL: one trailing separator of either kind goes,
  // and an empty text is left alone.
  if (!url.empty() && (url.back() == '/' || url.back() == '\\')) url.pop_back();
  EXPECT_EQ(s->DownloadURL, url);
  EXPECT_EQ(s->UserHomeURL, url);
  EXPECT_EQ(s->FormatDirDate, MessageText(81));
  EXPECT_EQ(s->ConfirmTemplate, ModulePathWithExtension(".confirm"));
  EXPECT_TRUE(preset().empty());
  EXPECT_TRUE(daemonLog().empty());
}

TEST_F(SettingsTest, PromptStartAndWatchingAreReadAsNumbers) {
  auto s = load(base() + "StartOnFree 1\nwatchjobpath 1\n");
  EXPECT_EQ(s->Valid, 1u);
  EXPECT_EQ(s->StartOnFree, 1);
  EXPECT_EQ(s->WatchJobPath, 1);
  EXPECT_EQ(SettingKeyName(SettingKey::WatchJobPath), std::string("WatchJobPath"));
  // A written 0 cannot be told from an absent key: numberDefault replaces both with the table's
  // default, which is 0 for these two keys.
  s = load(base() + "StartOnFree 0\nWatchJobPath 0\n");
  EXPECT_EQ(s->StartOnFree, 0);
  EXPECT_EQ(s->WatchJobPath, 0);
}

// The key table's mandatory keys are those an empty file is found to miss,
// and its number defaults are what a file without them gets.
TEST_F(SettingsTest, TheKeyTableSaysWhatAFileMustHaveAndWhatItGetsWithout) {
  // With no Directory line, the default Home folder is made next to the test program; if that
  // failed, its report would join the lines compared below. The settings are invalid, so
  // CheckSpecJobPath is skipped and adds no line, although Log is the preset log here.
  auto empty = load("");
  EXPECT_EQ(empty->Valid, 0u);
  std::vector<std::string> missing;
  for (const LoggedLine& line : preset()) missing.push_back(line.text);
  std::vector<std::string> required;
  for (const SettingKeyRow& row : SettingKeyRows()) {
    if (row.required) required.push_back(Message(42, row.name));
  }
  // Both lists are sorted because the reports follow the order of the checks in ApplyDefaults,
  // which need not be the table's order.
  std::sort(missing.begin(), missing.end());
  std::sort(required.begin(), required.end());
  EXPECT_EQ(missing, required);

  auto s = load(base());
  for (const SettingKeyRow& row : SettingKeyRows()) {
    if (row.number == nullptr) continue;
    // HoldTime is the one number whose table default is in another unit than the loaded field:
    // minutes there, seconds here.
    const uint16_t expected = row.key == SettingKey::HoldTime ? HoldTimeSeconds(row.byDefault) : row.byDefault;
    EXPECT_EQ((*s).*row.number, expected) << row.name;
  }
}

TEST_F(SettingsTest, MissingFileIsReportedAndNothingElseHappens) {
  std::string missing = dir_ / "none.cnf";
  auto s = LoadSettings(log_, missing);
  EXPECT_EQ(s->Valid, 0u);
  EXPECT_EQ(s->Log, PresetLogFile());
  EXPECT_EQ(PresetLogFile(), dir_ / "preset.log");
  // LoadSettings returns before ValidateSettings when the file does not exist, so the record keeps
  // its initial values apart from Directory and Log.
  EXPECT_EQ(s->Interval, 0) << "no defaults are applied";
  std::vector<LoggedLine> lines = preset();
  ASSERT_EQ(lines.size(), 1u);
  // This is ERROR_OPEN_FAILED, which LoadSettings passes to WriteLog as the line's code.
  EXPECT_EQ(lines[0].code, 110u);
  EXPECT_EQ(lines[0].text, Message(43, missing.c_str()));
}

TEST_F(SettingsTest, FileWithoutMandatoryKeysReportsEachInOrder) {
  auto s = load("Directory " + dir_.path() + "\n");
  EXPECT_EQ(s->Valid, 0u);
  std::vector<LoggedLine> lines = preset();
  ASSERT_EQ(lines.size(), 3u);
  // This is the order of the require calls in ApplyDefaults; changing that order breaks this test.
  const char* keys[] = {"GetExec", "JobPath", "Download"};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(lines[i].code, 128u);
    EXPECT_EQ(lines[i].text, Message(42, keys[i]));
  }
}

TEST_F(SettingsTest, DefaultDirectoryIsTheExecutables) {
  // Each path that loading creates is absolute here, so nothing is made next to the test program.
  // HookDir is only joined with the default Directory, never created. ModuleDirectory() ends in a
  // separator, hence the plain concatenation below.
  auto s = load("GetExec g\nJobPath " + (dir_ / "j") + "\nDownload " + (dir_ / "d") + "\nUserHome " +
                (dir_ / "h") + "\nLog " + (dir_ / "q.log") + "\n");
  EXPECT_EQ(s->Valid, 1u);
  EXPECT_EQ(s->Directory, ModuleDirectory());
  EXPECT_EQ(s->HookDir, ModuleDirectory() + "RexxHook");
}

TEST_F(SettingsTest, KeysIgnoreCase) {
  auto s = load(base() + "interval 30\nREPEAT 7\nhOoKoNlOaD load.cmd\n");
  EXPECT_EQ(s->Interval, 30);
  EXPECT_EQ(s->Repeat, 7);
  EXPECT_EQ(s->HookOnLoad, "load.cmd");
}

TEST_F(SettingsTest, WordKeysTakeOneWordAndRestOfLineKeysTheRest) {
  auto s = load(base() +
                "JobPath My Jobs ; the queue\n"
                "GetExec fetch -c %U ; comment\n"
                "EMailSendAnswer\tmail  -s \"done\" %E\n"
                "HookOnAddJob add.cmd ignored words\n"
                "EMailSendFile mail %F  ");  // the last line keeps its blanks
  EXPECT_EQ(s->JobPath, dir_ / "My");
  EXPECT_EQ(s->GetExec, "fetch -c %U");
  // A rest-of-line value is cut from the line at the start of its second word, so the tab before
  // it is dropped and the double blank inside it stays.
  EXPECT_EQ(s->EMailSendAnswer, "mail  -s \"done\" %E");
  EXPECT_EQ(s->HookOnAddJob, "add.cmd");
  EXPECT_EQ(s->EMailSendFile, "mail %F  ");
}

TEST_F(SettingsTest, DirectoryMovesOnlyTheLinesAfterIt) {
  // A relative value is joined with the Directory in force when its line is read, so the second
  // Directory line cannot move JobPath. The C++ escapes put one backslash after b, which counts as
  // a separator.
  auto s = load("Directory " + (dir_ / "a") + "\nJobPath jobs\nDirectory " + (dir_ / "b") +
                "\\\nDownload dl\nGetExec g\nLog q.log\n");
  EXPECT_EQ(s->Valid, 1u);
  EXPECT_EQ(s->JobPath, dir_ / "a/jobs");
  EXPECT_EQ(s->Download, dir_ / "b/dl");
  EXPECT_EQ(s->Directory, dir_ / "b") << "one trailing separator is removed";
  EXPECT_EQ(s->UserHome, dir_ / "b/Home") << "defaults join the last Directory";
}

TEST_F(SettingsTest, LaterLineWinsAndAKeyWithoutValueChangesNothing) {
  // The bare Interval and the final Repeat with only a blank have no second word. ReadSettingsText
  // skips such lines without a report, so the earlier values 30 and 4 stay.
  auto s = load(base() + "GetExec second %U\nInterval 30\nInterval\nRepeat 4\nRepeat ");
  EXPECT_EQ(s->GetExec, "second %U");
  EXPECT_EQ(s->Interval, 30);
  EXPECT_EQ(s->Repeat, 4);
  EXPECT_TRUE(preset().empty());
}

TEST_F(SettingsTest, NumbersAreSixteenBitWithDefaultsForZero) {
  // Values wrap at 16 bits: -1 becomes 65535, and 70000 becomes 70000 - 65536 = 4464. "abc" reads
  // as 0 and so ends as the default 60, while "7x" gives 7. For HoldTime, 1092 minutes is the
  // longest that fits: 1092 * 60 = 65520, whereas 1093 * 60 = 65580 would not.
  struct Case {
    const char* line;
    uint16_t interval;
    uint16_t holdTime;
    bool reported;  // a word that is no plain 16-bit number is read, and said
  } cases[] = {
      {"Interval -1", 65535, 3600, true},
      {"Interval abc", 60, 3600, true},
      {"Interval 7x", 7, 3600, true},
      {"HoldTime 2", 60, 120, false},
      {"HoldTime 0", 60, 3600, false},
      {"HoldTime 1092", 60, 65520, false},
      {"Interval 70000", 4464, 3600, true},
      {"Interval 65535", 65535, 3600, false},
  };
  for (const Case& c : cases) {
    // Without this the reports of earlier cases would be counted again.
    std::filesystem::remove(dir_ / "preset.log");
    auto s = load(base() + c.line + "\n");
    EXPECT_EQ(s->Interval, c.interval) << c.line;
    EXPECT_EQ(s->HoldTime, c.holdTime) << c.line;
    // A number that is merely reported is still stored, so it does not make the file invalid.
    EXPECT_EQ(s->Valid, 1u) << c.line;
    std::vector<LoggedLine> lines = preset();
    ASSERT_EQ(lines.size(), c.reported ? 1u : 0u) << c.line;
    // Searching backwards from position 0 matches only at the start, so whatever ReportOsError
    // adds after the message does not matter.
    if (c.reported) EXPECT_EQ(lines[0].text.rfind(Message(65, c.line), 0), 0u) << lines[0].text;
  }
}

// The limits are off when absent; only the idle client has a default.
TEST_F(SettingsTest, LimitsAreOffUnlessSetAndAnIdleClientGoesAfterFiveSeconds) {
  auto none = load(base());
  EXPECT_EQ(none->TimeLimit, 0u);
  EXPECT_EQ(none->MinFreeSpace, 0u);
  EXPECT_EQ(none->LimitUser, 0u);
  EXPECT_EQ(none->ClientTimeout, 5u);
  auto set = load(base() + "timelimit 3600\nMinFreeSpace 64\nLimitUser 2\nClientTimeout 1\n");
  EXPECT_EQ(set->TimeLimit, 3600u);
  EXPECT_EQ(set->MinFreeSpace, 64u);
  EXPECT_EQ(set->LimitUser, 2u);
  EXPECT_EQ(set->ClientTimeout, 1u);
  EXPECT_TRUE(preset().empty());
}

TEST_F(SettingsTest, HoldTimeBeyondSixteenBitsIsCappedWithAReport) {
  // 5000 is a plain 16-bit number, so the report comes from the table's upper bound for the key.
  // The value is stored all the same, and HoldTimeSeconds then turns it into 65535, since 5000 *
  // 60 = 300000 does not fit the field.
  auto s = load(base() + "HoldTime 5000\n");
  EXPECT_EQ(s->Valid, 1u);
  EXPECT_EQ(s->HoldTime, 65535);
  std::vector<LoggedLine> lines = preset();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].code, ERROR_INVALID_PARAMETER);
  EXPECT_EQ(lines[0].text.rfind(Message(65, "HoldTime 5000"), 0), 0u) << lines[0].text;
}

TEST_F(SettingsTest, UrlsLoseOneTrailingSeparator) {
  // The separator is dropped by ApplyDefaults after all lines are read; AssignSetting alone keeps
  // it.
  auto s = load(base() + "DownloadURL ftp://h/pub/\nUserHomeURL http://h/~u\\\n");
  EXPECT_EQ(s->DownloadURL, "ftp://h/pub");
  EXPECT_EQ(s->UserHomeURL, "http://h/~u");
}

TEST_F(SettingsTest, FormatDirDateLosesItsQuotes) {
  // The line is stored with its quotes; Unquote removes them when the defaults are applied.
  EXPECT_EQ(load(base() + "FormatDirDate \"%Y %m %d\"\n")->FormatDirDate, "%Y %m %d");
  EXPECT_EQ(load(base() + "FormatDirDate '%d.%m'\n")->FormatDirDate, "%d.%m");
}

TEST_F(SettingsTest, MissingSpecJobPathIsLoggedAndLeavesItValid) {
  auto s = load(base());
  EXPECT_EQ(s->Valid, 1u);
  std::vector<LoggedLine> lines = daemonLog();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].code, 0u);
  EXPECT_EQ(lines[0].text, MessageText(20));
}

TEST_F(SettingsTest, SpecJobPathThatIsTheJobFolderIsInvalid) {
  // The same text in another case, a link to the job folder, and another
  // path that leads there.
  std::filesystem::create_directories(dir_.path() + "/jobs");
  // The link's target is relative, so it is resolved from the folder that holds the link.
  ASSERT_EQ(::symlink("jobs", (dir_ / "speclink").c_str()), 0);
  // "JOBS" is caught by comparing the texts without regard to case, so no such folder needs to
  // exist. The other two lead to the existing job folder and are recognised as the same directory.
  for (const char* folder : {"JOBS", "speclink", "jobs/../jobs/."}) {
    std::filesystem::remove(dir_ / "q.log");
    auto s = load(base() + "SpecJobPath " + folder + "\n");
    // ApplyDefaults has passed at this point and Valid was already 1; CheckSpecJobPath sets it
    // back to 0.
    EXPECT_EQ(s->Valid, 0u) << folder;
    std::vector<LoggedLine> lines = daemonLog();
    ASSERT_EQ(lines.size(), 1u) << folder;
    EXPECT_EQ(lines[0].code, 0u);
    EXPECT_EQ(lines[0].text, MessageText(39));
  }
  // Another folder, even one that does not exist yet, is fine.
  std::filesystem::remove(dir_ / "q.log");
  EXPECT_EQ(load(base() + "SpecJobPath special\n")->Valid, 1u);
}

TEST_F(SettingsTest, JobOwnerTakesMatchOrAnyAndNothingElse) {
  for (const char* value : {"Match", "any", "ANY"}) {
    auto s = load(base() + "JobOwner " + value + "\nSchemes http,FILE\n");
    EXPECT_EQ(s->Valid, 1u) << value;
    // The word is compared without regard to case but kept as written, so later users of the field
    // must ignore case as well.
    EXPECT_EQ(*s->JobOwner, value);
    EXPECT_EQ(*s->Schemes, "http,FILE");
  }
  auto s = load(base() + "JobOwner Nobody\n");
  EXPECT_EQ(s->Valid, 0u);
  std::vector<LoggedLine> lines = preset();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().code, 128u);
}

TEST_F(SettingsTest, RootsThatAreLinksAreResolvedAtLoad) {
  std::filesystem::create_directories(dir_ / "real/jobs");
  std::filesystem::create_symlink(dir_ / "real/jobs", dir_ / "linked");
  auto s = load(base() + "JobPath linked\n");
  EXPECT_EQ(s->Valid, 1u);
  // The expected path is made canonical too, because the temporary folder may itself lie below a
  // link.
  EXPECT_EQ(*s->JobPath, std::filesystem::canonical(dir_ / "real/jobs").string());
}

TEST_F(SettingsTest, UnknownKeyIsReportedAndTheFileStaysValid) {
  // The key is looked up before the value, so "Typo" is reported although it has no value. An
  // unknown key leaves the result of ReadSettingsText true, unlike a value that is refused.
  auto s = load(base() + "Foo 1 2\nTypo\n");
  EXPECT_EQ(s->Valid, 1u);
  std::vector<LoggedLine> lines = preset();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].code, 0u);
  EXPECT_EQ(lines[0].text, Message(65, "Foo 1 2"));
  EXPECT_EQ(lines[1].text, Message(65, "Typo"));
}

TEST_F(SettingsTest, BinLogFollowsTheBuild) {
  // In a build without the binary log the key keeps its table row but has no field.
  // ReadSettingsText then passes over the line silently instead of reporting an unknown key.
  auto s = load(base() + "BinLog hist/q.bin\n");
  EXPECT_EQ(s->Valid, 1u);
  EXPECT_TRUE(preset().empty()) << "recognised in every build";
#if QARVEL_BINLOG
  EXPECT_EQ(s->BinLog, dir_ / "hist/q.bin");
  EXPECT_TRUE(fs::is_directory(dir_ / "hist"));
#else
  EXPECT_FALSE(fs::exists(dir_ / "hist"));
#endif
}

TEST_F(SettingsTest, LogDirectoryIsCreated) {
  auto s = load(base() + "Log logs/deep/q.log\n");
  EXPECT_EQ(s->Valid, 1u);
  // Log is passed to MakeDirs as a file path, so only the folders leading to it are made.
  EXPECT_TRUE(fs::is_directory(dir_ / "logs/deep"));
  EXPECT_FALSE(fs::exists(dir_ / "logs/deep/q.log.d"));
}

TEST_F(SettingsTest, EveryProblemOfOneRunIsReported) {
  // A regular file where a folder is needed makes MakeDirs fail for plain/jobs.
  WriteTextFile(dir_ / "plain", "x");
  auto s = load("Directory " + dir_.path() + "\nJobPath plain/jobs\nDownload dl\nLog q.log\n");
  EXPECT_EQ(s->Valid, 0u);
  std::vector<LoggedLine> lines = preset();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].text, Message(42, "GetExec"));
  EXPECT_NE(lines[1].code, 0u);
  // The error code is taken from the logged line itself, so the test does not depend on which one
  // the platform gives.
  std::string cannot = Message(64, lines[1].code, (dir_ / "plain/jobs").c_str());
  EXPECT_EQ(lines[1].text.rfind(cannot, 0), 0u) << lines[1].text;
  EXPECT_TRUE(fs::is_directory(dir_ / "dl")) << "checks go on after a failure";
}

TEST_F(SettingsTest, PathLongerThanTheLimitMakesItInvalid) {
  // The name alone has kMaxPath characters, so joining it with Directory must exceed the limit.
  // The field then stays unset and the refused line makes the load invalid.
  std::string longName(kMaxPath, 'n');
  auto s = load(base() + "DefaultJob " + longName + "\n");
  EXPECT_EQ(s->Valid, 0u);
  EXPECT_EQ(s->DefaultJob, std::nullopt);
  std::vector<LoggedLine> lines = preset();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].code, ERROR_FILENAME_EXCED_RANGE);
  EXPECT_EQ(lines[0].text.rfind(Message(65, ("DefaultJob " + longName).c_str()), 0), 0u);
}

TEST_F(SettingsTest, ReadingATextOnlyStoresItsValuesAndValidationCompletesThem) {
  Settings s;
  // Only LoadSettings fills in a starting Directory; a record built by hand needs one before
  // relative paths are read.
  s.Directory = dir_.path();
  EXPECT_TRUE(ReadSettingsText(log_, s, "JobPath jobs\nLog logs/q.log\nInterval 5\nHoldTime 2\nTypo\n"));
  EXPECT_EQ(s.JobPath, dir_ / "jobs");
  EXPECT_EQ(s.Log, dir_ / "logs/q.log");
  EXPECT_EQ(s.Interval, 5);
  EXPECT_EQ(s.HoldTime, 2);
  EXPECT_EQ(s.UserHome, std::nullopt) << "no defaults";
  EXPECT_EQ(s.LimitProcess, 0);
  EXPECT_FALSE(fs::exists(dir_ / "jobs")) << "no directories";
  EXPECT_FALSE(fs::exists(dir_ / "logs"));
  std::vector<LoggedLine> lines = preset();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, Message(65, "Typo"));
  EXPECT_FALSE(ReadSettingsText(log_, s, "DefaultJob " + std::string(kMaxPath, 'n') + "\n"));
  EXPECT_TRUE(ReadSettingsText(log_, s, "GetExec fetch %U\nDownload dl\n")) << "a later text adds to the settings";

  // The copy is taken before validation because ValidateSettings converts HoldTime from minutes
  // each time. Run again on the same record, it would take the 120 seconds for minutes and store
  // 7200.
  Settings refused = s;
  ValidateSettings(log_, s, true);
  EXPECT_EQ(s.Valid, 1u);
  for (const char* made : {"jobs", "dl", "Home", "logs"}) EXPECT_TRUE(fs::is_directory(dir_ / made)) << made;
  EXPECT_EQ(s.HoldTime, 120);
  EXPECT_EQ(s.LimitProcess, 10);
  ValidateSettings(log_, refused, false);
  EXPECT_EQ(refused.Valid, 0u) << "a refused line leaves the configuration invalid";
}

TEST_F(SettingsTest, RevalidateAppliesDefaultsWithoutConvertingHoldTime) {
  auto s = load(base() + "HoldTime 2\n");
  ASSERT_EQ(s->Valid, 1u);
  // Assigning only stores the joined path; the folder appears when RevalidateSettings runs its
  // checks.
  ASSERT_TRUE(AssignSetting(*s, SettingKey::JobPath, "other/jobs"));
  s->Interval = 0;
  EXPECT_TRUE(RevalidateSettings(log_, *s));
  EXPECT_TRUE(fs::is_directory(dir_ / "other/jobs"));
  // A second conversion would give 120 * 60 = 7200.
  EXPECT_EQ(s->HoldTime, 120);
  EXPECT_EQ(s->Interval, 60);

  s->GetExec.reset();
  s->HoldTime = 0;
  EXPECT_FALSE(RevalidateSettings(log_, *s));
  EXPECT_EQ(s->Valid, 1u) << "Valid is left alone";
  EXPECT_EQ(s->HoldTime, 3600) << "the default, already in seconds";
  std::vector<LoggedLine> lines = preset();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, Message(42, "GetExec"));
}

TEST_F(SettingsTest, AssignSettingStoresAsTheFileDoes) {
  Settings s;
  s.Directory = dir_.path();
  std::string longName(kMaxPath, 'd');
  struct Case {
    SettingKey key;
    const char* value;
    bool stored;
    std::optional<std::string> text;  // the text field afterwards, when it has one
  } cases[] = {
      {SettingKey::UserHome, "users", true, dir_ / "users"},
      {SettingKey::HookDir, "/abs\\hooks", true, "/abs/hooks"},
      {SettingKey::GetExec, "fetch  %U ", true, "fetch  %U "},
      {SettingKey::HookOnExitJob, "exit.cmd", true, "exit.cmd"},
      {SettingKey::DownloadURL, "ftp://h/", true, "ftp://h/"},  // the URL default rules come later
      {SettingKey::Directory, "/x/y/", true, "/x/y"},
      {SettingKey::Log, "rel.log", true, "/x/y/rel.log"},  // joined with the new Directory
      {SettingKey::SpecJobPath, "", false, std::nullopt},
      {SettingKey::DefaultJob, longName.c_str(), false, std::nullopt},
      {SettingKey::Directory, "/", true, "/"},  // the root keeps its separator
      {SettingKey::Directory, "\\", true, "/"},
  };
  // The cases share one record and their order counts: rel.log is expected under /x/y because the
  // Directory case just before it has run. A refused case expects an unset field, so its key must
  // not have been stored by an earlier case.
  for (const Case& c : cases) {
    EXPECT_EQ(AssignSetting(s, c.key, c.value), c.stored) << SettingKeyName(c.key);
    EXPECT_EQ(*s.textField(c.key), c.text) << SettingKeyName(c.key);
  }
  EXPECT_TRUE(AssignSetting(s, SettingKey::HoldTime, "5"));
  EXPECT_EQ(s.HoldTime, 5) << "HoldTime is stored in minutes";
  EXPECT_TRUE(AssignSetting(s, SettingKey::Interval, " -2x"));
  // The leading blank is skipped, reading stops at the x, and -2 wraps to 65536 - 2.
  EXPECT_EQ(s.Interval, 65534);
  EXPECT_FALSE(AssignSetting(s, SettingKey::End, "x"));
  // The macro is used as a value here, so the build must define it as a number even when the
  // feature is off.
  EXPECT_EQ(AssignSetting(s, SettingKey::BinLog, "h.bin"), QARVEL_BINLOG == 1);
}

TEST_F(SettingsTest, FileModeTakesOctalPermissionBitsOnly) {
  struct Case {
    const char* value;
    bool stored;
    uint32_t mode;
  } cases[] = {
      {"0640", true, 0640}, {"600", true, 0600}, {"0", true, 0}, {"0777", true, 0777},
      {"4755", false, 0},   // set-id and sticky bits are refused
      {"01640", false, 0}, {"0648", false, 0}, {"rw-r-----", false, 0}, {"00640", false, 0},
  };
  for (const Case& c : cases) {
    Settings s;
    // No case expects 01, so a ParseFileMode that answered true without setting the mode would be
    // noticed.
    uint32_t mode = 01;
    EXPECT_EQ(AssignSetting(s, SettingKey::FileMode, c.value), c.stored) << c.value;
    EXPECT_EQ(ParseFileMode(c.value, mode), c.stored) << c.value;
    if (c.stored) {
      EXPECT_EQ(mode, c.mode) << c.value;
    }
  }
  // A refused value makes the file invalid, like any value that cannot be stored.
  EXPECT_EQ(load(base() + "FileMode 0640\n")->Valid, 1u);
  std::unique_ptr<Settings> s = load(base() + "FileMode 0664x\n");
  EXPECT_EQ(s->Valid, 0u);
  EXPECT_FALSE(s->FileMode);
}

TEST_F(SettingsTest, MetricsFileModeAndGroupAreCheckedAtLoad) {
  EXPECT_EQ(load(base() + "MetricsMode 0644\n")->Valid, 1u);
  EXPECT_EQ(load(base() + "MetricsMode 0644x\n")->Valid, 0u);
  EXPECT_EQ(load(base() + "MetricsGroup no-such-group-here\n")->Valid, 0u);
  // Only the stored text is checked, not Valid: whether the daemon may use the group root depends
  // on the user who runs the test.
  EXPECT_EQ(*load(base() + "MetricsGroup root\nMetricsMode 640\n")->MetricsMode, "640");
}

TEST(SettingsRecordTest, EveryKeyHasItsOwnField) {
  Settings s;
  std::vector<const void*> seen;
  for (const SettingKeyRow& row : SettingKeyRows()) {
    if (row.key == SettingKey::End) continue;  // a variable, no key
    const SettingKey key = row.key;
    const char* name = row.name;
    const void* text = s.textField(key);
    const void* number = s.numberField(key);
    if (key == SettingKey::BinLog && !QARVEL_BINLOG) {
      EXPECT_TRUE(text == nullptr && number == nullptr);
      continue;
    }
    // Exactly one of the two pointers must be set; a key with both or neither fails.
    EXPECT_NE(text == nullptr, number == nullptr) << name;
    EXPECT_EQ(number != nullptr, row.type == SettingType::kNumber) << name;
    const void* field = text ? text : number;
    // Comparing addresses within the one record catches two table rows that point at the same
    // field, where setting one key would overwrite the other.
    EXPECT_EQ(std::find(seen.begin(), seen.end(), field), seen.end()) << name;
    seen.push_back(field);
  }
  EXPECT_EQ(s.textField(SettingKey::End), nullptr);
  EXPECT_EQ(s.numberField(SettingKey::End), nullptr);
}

TEST(SettingKeyTest, NamesAndIdsMatchWithoutRegardToCase) {
  EXPECT_EQ(SettingKeyId("hookonexitjob"), SettingKey::HookOnExitJob);
  EXPECT_EQ(SettingKeyId("DIRECTORY"), SettingKey::Directory);
  // End stands for "no such key", which ReadSettingsText relies on to report a line with an
  // unknown key.
  EXPECT_EQ(SettingKeyId("Nope"), SettingKey::End);
  EXPECT_EQ(SettingKeyId(""), SettingKey::End);
  EXPECT_STREQ(SettingKeyName(SettingKey::BinLog), "BinLog");
  EXPECT_STREQ(SettingKeyName(SettingKey::HookOnLoad), "HookOnLoad");
  EXPECT_EQ(SettingKeyName(SettingKey::End), nullptr);
  for (const SettingKeyRow& row : SettingKeyRows()) {
    // Rows of variables carry End, which has no name, so the round trip below would fail for them.
    if (row.key == SettingKey::End) continue;
    EXPECT_EQ(SettingKeyId(row.name), row.key) << row.name;
    EXPECT_STREQ(SettingKeyName(row.key), row.name);
  }
  // The variables of QrvRexxGetConfig that are no keys.
  EXPECT_EQ(SettingKeyId("Valid"), SettingKey::End);
  EXPECT_EQ(SettingKeyId("ConfirmFile"), SettingKey::End);
}

TEST(PublishedSettingsTest, AReaderKeepsItsSnapshotAcrossAChange) {
  MutexSem logMutex;
  Logger log(logMutex, "");
  SettingsSource source(log);
  auto first = std::make_shared<Settings>();
  first->GetExec = "first";
  source.publish(first);
  std::shared_ptr<const Settings> reader = source.current();
  // Drops the test's own reference, so after the next publication the reader alone keeps the first
  // snapshot alive.
  first.reset();

  // A change is made on a copy and then published; writing to the published record would alter it
  // under its readers.
  auto second = std::make_shared<Settings>(*reader);
  second->GetExec = "second";
  source.publish(second);
  EXPECT_EQ(reader->GetExec, "first");
  EXPECT_EQ(source.current()->GetExec, "second");
  source.publish(nullptr);
  EXPECT_EQ(source.current(), nullptr);
  EXPECT_NE(source.inForce(), nullptr) << "empty settings stand in for none";
}

// The log follows the Log setting of whatever is published; without one it
// is the preset log next to the program.
TEST(PublishedSettingsTest, TheLoggerFollowsTheLogSetting) {
  MutexSem logMutex;
  Logger log(logMutex, "");
  SettingsSource source(log);
  auto settings = std::make_shared<Settings>();
  settings->Log = "/tmp/qarvel-follow.log";
  source.publish(settings);
  EXPECT_EQ(log.file(), "/tmp/qarvel-follow.log");
  // Settings without a Log and no settings at all must lead to the same file, so both are
  // published in turn.
  source.publish(std::make_shared<Settings>());
  EXPECT_EQ(log.file(), PresetLogFile());
  source.publish(nullptr);
  EXPECT_EQ(log.file(), PresetLogFile());
}

}  // namespace
