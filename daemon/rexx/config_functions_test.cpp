/*
 * Runs short REXX scripts as hooks and compares what they print with the settings loaded by the
 * fixture. The whole table is copied into a stem by one call, while single keys go through getVar,
 * which wraps the call in a script and returns the printed answer with its line end. A refused
 * request shows as the printed word FAIL, not as a script error. The last test takes the settings
 * away and therefore runs its script through the hook runner directly.
 */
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
    // HoldTime is given in minutes and must read back as 90, although RowText divides the stored
    // number by 60. FormatDirDate is quoted because of its blank; scripts see it without the
    // quotes.
    loadSettings("HoldTime 90\nRepeat 7\nHookOnExitJob exit.cmd\nFormatDirDate \"%Y %m\"\n");
  }

  // The key is pasted between single quotes, so it must not contain one. An empty setting comes
  // back as a bare line end.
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
  // Read from the live key table, so a key added, dropped or moved there fails this test until the
  // expected list follows.
  for (const SettingKeyRow& row : SettingKeyRows()) listed.push_back(row.name);
  std::vector<std::string> names;
  for (const auto& item : expected) names.push_back(item.first);
  EXPECT_EQ(listed, names);
  // One stem is given without its dot, the other with it and in lower case; REXX folds symbols to
  // upper case, so the script can read the second as DOT.
  std::string body = "call put QrvRexxGetConfig('CFG')\ncall put QrvRexxGetConfig('dot.')\n";
  std::string lines = "OK\nOK\n";
  for (const auto& [name, value] : expected) {
    // The strict comparison also counts blanks. For Repeat the script prints "1 7": 1 for equal
    // stems, then the value. An unset key leaves "1 " with its trailing blank.
    body += std::string("call put (CFG._") + name + " == DOT._" + name + ") CFG._" + name + "\n";
    lines += "1 " + value + "\n";
  }
  EXPECT_EQ(runNotice(SettingKey::HookOnLoad, body), lines);
}

// A blank cannot be part of a variable name, so the three functions that fill a stem answer FAIL
// and the script goes on.
TEST_F(ConfigFunctionsTest, StemThatNamesNoVariableFails) {
  EXPECT_EQ(runNotice(SettingKey::HookOnLoad,
                      "call put QrvRexxGetConfig('a b') QrvRexxGetSystemInfo('x y.') QrvRexxGetJobs('a b')"),
            "FAIL FAIL FAIL\n");
}

TEST_F(ConfigFunctionsTest, GetConfigVarAnswersOneSettingByKeyInAnyCase) {
  // An empty answer means a known key that is unset, FAIL one that scripts may not read by name.
  // Valid and ConfirmFile are copied by QrvRexxGetConfig, yet fail here because ScriptKey accepts
  // only read-write rows.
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

TEST_F(ConfigFunctionsTest, NothingToReadWithoutSettings) {
  std::string script = writeScript("late.rexx",
                                   "call put QrvRexxGetConfig('C') QrvRexxGetConfigVar('Log') "
                                   "QrvRexxSetConfigVar('Repeat', 3)");
  // With no settings there is no HookDir to look under, so the script is run by the path that
  // writeScript returned.
  context.settings.publish(nullptr);
  hooks->run(SettingKey::HookOnShutdown, script);
  EXPECT_EQ(output(), "FAIL FAIL FAIL\n");
}

}  // namespace
