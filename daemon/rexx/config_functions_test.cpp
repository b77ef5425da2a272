#include <unistd.h>

#include <filesystem>

#include "daemon/config/text_helpers.h"
#include "daemon/messages/message_catalog.h"
#include "daemon/rexx/rexx_fixture.h"

namespace {

using qarvel_test::FileExists;

class ConfigFunctionsTest : public RexxFixture {
 protected:
  void SetUp() override {
    RexxFixture::SetUp();
    loadSettings("HoldTime 90\nRepeat 7\nHookOnExitJob exit.cmd\nFormatDirDate \"%Y %m\"\n");
  }

  std::string getVar(const std::string& key) {
    return runNotice(SettingKey::HookOnBeforeScanQueue, "call put QrvRexxGetConfigVar('" + key + "')");
  }
  std::string setVar(const std::string& key, const std::string& value) {
    return runNotice(SettingKey::HookOnBeforeScanQueue,
                     "call put QrvRexxSetConfigVar('" + key + "', '" + value + "')");
  }
};

// Every variable QrvRexxGetConfig sets, with its value in this fixture.
TEST_F(ConfigFunctionsTest, GetConfigCopiesEverySettingWithOrWithoutTheDot) {
  const std::pair<const char*, std::string> expected[] = {
      {"Download", dir / "download"},
      {"DownloadURL", std::string(MessageText(83))},
      {"LimitProcess", "10"},
      {"Interval", "60"},
      {"UserHome", dir / "home"},
      {"UserHomeURL", std::string(MessageText(83))},
      {"Log", dir / "q.log"},
      {"BinLog", ""},
      {"JobPath", dir / "jobs"},
      {"SpecJobPath", ""},
      {"GetExec", "fetch %U"},
      {"EMailSendFile", ""},
      {"EMailSendAnswer", ""},
      {"Repeat", "7"},
      {"HoldTime", "90"},
      {"LocalInterval", "5"},
      {"ConfirmFile", ModulePathWithExtension(".confirm")},
      {"FormatDirDate", "%Y %m"},
      {"DefaultJob", ""},
      {"HookDir", dir / "hooks"},
      {"HookOnLoad", ""},
      {"HookOnShutdown", ""},
      {"HookOnBeforeScanJob", ""},
      {"HookOnAfterScanJob", ""},
      {"HookOnBeforeScanQueue", ""},
      {"HookOnAfterScanQueue", ""},
      {"HookOnAddSpecJob", ""},
      {"HookOnAddJob", ""},
      {"Valid", "1"},
      {"Directory", dir.path()},
      {"HookOnExitJob", "exit.cmd"},
      // The keys added since, in the order of the key table.
      {"FileMode", ""},
      {"OperatorGroup", ""},
      {"TimeLimit", "0"},
      {"MinFreeSpace", "0"},
      {"LimitUser", "0"},
      {"ClientTimeout", "5"},
      {"StartOnFree", "0"},
      {"WatchJobPath", "0"},
      {"EventLog", ""},
      {"MetricsFile", ""},
      {"MetricsGroup", ""},
      {"MetricsMode", ""},
      {"JobOwner", ""},
      {"Schemes", ""},
      {"GiveUp", ""},
      {"RateLimit", "0"},
  };
  // In this order, and nothing else.
  std::vector<std::string> listed;
  for (const SettingKeyRow& row : SettingKeyRows()) listed.push_back(row.name);
  std::vector<std::string> names;
  for (const auto& item : expected) names.push_back(item.first);
  EXPECT_EQ(listed, names);
  std::string body = "call put QrvRexxGetConfig('CFG')\ncall put QrvRexxGetConfig('dot.')\n";
  std::string lines = "OK\nOK\n";
  for (const auto& [name, value] : expected) {
    body += std::string("call put (CFG._") + name + " == DOT._" + name + ") CFG._" + name + "\n";
    lines += "1 " + value + "\n";
  }
  EXPECT_EQ(runNotice(SettingKey::HookOnLoad, body), lines);
}

TEST_F(ConfigFunctionsTest, StemThatNamesNoVariableFails) {
  EXPECT_EQ(runNotice(SettingKey::HookOnLoad,
                      "call put QrvRexxGetConfig('a b') QrvRexxGetSystemInfo('x y.') QrvRexxGetJobs('a b')"),
            "FAIL FAIL FAIL\n");
}

TEST_F(ConfigFunctionsTest, GetConfigVarAnswersOneSettingByKeyInAnyCase) {
  const std::pair<const char*, std::string> cases[] = {
      {"holdtime", "90"},
      {"JOBPATH", dir / "jobs"},
      {"getexec", "fetch %U"},
      {"HookOnLoad", ""},
      {"HookOnExitJob", "exit.cmd"},
      {"BinLog", ""},
      {"clienttimeout", "5"},
      {"RateLimit", "0"},
      {"Valid", "FAIL"},
      {"ConfirmFile", "FAIL"},
      {"NoSuchKey", "FAIL"},
      {"", "FAIL"},
  };
  for (const auto& [key, value] : cases) EXPECT_EQ(getVar(key), value + "\n") << key;
}

TEST_F(ConfigFunctionsTest, HoldTimeIsSetInMinutesAndKeptWhenOtherKeysChange) {
  EXPECT_EQ(setVar("HoldTime", "5"), "OK\n");
  EXPECT_EQ(getVar("HoldTime"), "5\n");
  EXPECT_EQ(CurrentSettings()->HoldTime, 300);
  EXPECT_EQ(setVar("Repeat", "3"), "OK\n");
  EXPECT_EQ(getVar("HoldTime"), "5\n");
  EXPECT_EQ(getVar("Repeat"), "3\n");
  // Longer than the record holds: the longest hold it can.
  EXPECT_EQ(setVar("holdtime", "5000"), "OK\n");
  EXPECT_EQ(CurrentSettings()->HoldTime, 65535);
}

TEST_F(ConfigFunctionsTest, NumbersAreReadLikeTheConfigurationAndRevalidated) {
  const std::pair<const char*, const char*> cases[] = {
      {" +12abc", "12"}, {"abc", "60"}, {"0", "60"}, {"-1", "65535"}, {"70000", "4464"}};
  for (const auto& [value, stored] : cases) {
    EXPECT_EQ(setVar("Interval", value), "OK\n") << value;
    EXPECT_EQ(getVar("Interval"), std::string(stored) + "\n") << value;
  }
}

TEST_F(ConfigFunctionsTest, PathsAreJoinedWithDirectoryAndCreated) {
  std::shared_ptr<const Settings> before = CurrentSettings();
  EXPECT_EQ(setVar("JobPath", "new\\jobs"), "OK\n");
  EXPECT_EQ(getVar("JobPath"), dir / "new/jobs\n");
  EXPECT_TRUE(std::filesystem::is_directory(dir / "new/jobs"));
  // A reader's snapshot keeps its texts.
  EXPECT_EQ(before->JobPath, dir / "jobs");

  EXPECT_EQ(setVar("Directory", dir / "base/"), "OK\n");
  EXPECT_EQ(setVar("Download", "dl"), "OK\n");
  EXPECT_EQ(getVar("Download"), dir / "base/dl\n");
  EXPECT_EQ(setVar("GetExec", "wget -O %D %U"), "OK\n");
  EXPECT_EQ(getVar("GetExec"), "wget -O %D %U\n");
}

TEST_F(ConfigFunctionsTest, ChangeThatLeavesAProblemFailsAndChangesNothing) {
  std::shared_ptr<const Settings> before = CurrentSettings();
  // The special job folder would be the job folder: by its text, or as a
  // link that leads there.
  ASSERT_EQ(::symlink((dir / "jobs").c_str(), (dir / "speclink").c_str()), 0);
  EXPECT_EQ(setVar("SpecJobPath", dir / "jobs"), "FAIL\n");
  EXPECT_EQ(setVar("SpecJobPath", "speclink"), "FAIL\n");
  // A folder that cannot be created.
  qarvel_test::WriteFile(dir / "plain", "x");
  EXPECT_EQ(setVar("Download", "plain/dl"), "FAIL\n");
  EXPECT_EQ(CurrentSettings(), before);
  EXPECT_EQ(setVar("SpecJobPath", "special"), "OK\n");
}

TEST_F(ConfigFunctionsTest, EmptyValueOrUnknownKeyChangesNothing) {
  std::shared_ptr<const Settings> before = CurrentSettings();
  EXPECT_EQ(setVar("JobPath", ""), "FAIL\n");
  EXPECT_EQ(setVar("Valid", "0"), "FAIL\n");
  EXPECT_EQ(setVar("NoSuchKey", "1"), "FAIL\n");
  EXPECT_EQ(runNotice(SettingKey::HookOnLoad, "call put QrvRexxSetConfigVar(, 'x')"), "FAIL\n");
  EXPECT_EQ(CurrentSettings(), before);
}

TEST_F(ConfigFunctionsTest, HookNamesChangeForTheNextRun) {
  writeScript("other.rexx", "call put 'other ran'");
  EXPECT_EQ(setVar("HookOnAfterScanJob", "other.rexx"), "OK\n");
  std::remove(outPath().c_str());
  hooks->run(SettingKey::HookOnAfterScanJob, CurrentSettings()->HookOnAfterScanJob);
  EXPECT_EQ(output(), "other ran\n");
  EXPECT_EQ(setVar("HookOnExitJob", "x.cmd"), "OK\n");
  EXPECT_EQ(getVar("HookOnExitJob"), "x.cmd\n");
}

TEST_F(ConfigFunctionsTest, BinLogOnlyInBuildsWithTheHistory) {
#if QARVEL_BINLOG
  EXPECT_EQ(setVar("BinLog", "hist/q.bin"), "OK\n");
  EXPECT_EQ(getVar("BinLog"), dir / "hist/q.bin\n");
  EXPECT_TRUE(std::filesystem::is_directory(dir / "hist"));
#else
  EXPECT_EQ(setVar("BinLog", "hist/q.bin"), "FAIL\n");
  EXPECT_EQ(getVar("BinLog"), "\n");
  EXPECT_FALSE(FileExists(dir / "hist"));
#endif
}

TEST_F(ConfigFunctionsTest, NothingToReadWithoutSettings) {
  std::string script = writeScript("late.rexx",
                                   "call put QrvRexxGetConfig('C') QrvRexxGetConfigVar('Log') "
                                   "QrvRexxSetConfigVar('Repeat', 3)");
  PublishSettings(nullptr);
  hooks->run(SettingKey::HookOnShutdown, script);
  EXPECT_EQ(output(), "FAIL FAIL FAIL\n");
}

}  // namespace
