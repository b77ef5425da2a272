// Every change of the running settings by one rule: a hook script's
// QrvRexxSetConfigVar and a SIGHUP's reload take the same checks, move the
// instance lock of JobPath, look at the hook scripts, and are refused as a
// whole when a check fails. The scripts run in the real interpreter; the
// other daemon is the real one.
#include "daemon/core/settings_changes.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "daemon/config/settings.h"
#include "daemon/config/text_helpers.h"
#include "daemon/messages/message_catalog.h"
#include "daemon/rexx/rexx_fixture.h"
#include "platform/file_lock.h"
#include "tests/support/daemon_fixture.h"

namespace {

using qarvel_test::DaemonProcess;
using qarvel_test::FileExists;
using qarvel_test::ReadFile;
using qarvel_test::WaitFor;
using qarvel_test::WriteFile;

std::string Formatted(unsigned n, const std::string& a, const std::string& b = "") {
  char text[2048];
  std::snprintf(text, sizeof text, MessageText(n), a.c_str(), b.c_str());
  return text;
}

// Whether some open of the folder's lock file holds the lock: this process
// (a second open of the file) cannot take it.
bool LockHeldIn(const std::string& jobPath) {
  FileLock probe;
  return probe.acquire(jobPath + "/.QarvelD.lock") == ERROR_SHARING_VIOLATION;
}

class ScriptChangeTest : public RexxFixture {
 protected:
  void SetUp() override {
    RexxFixture::SetUp();
    ASSERT_TRUE(changer.start(config(base + "HoldTime 90\nRepeat 7\nHookOnExitJob exit.cmd\n")))
        << ReadFile(dir / "preset.log");
    hooks->setSettingsChanger(&changer);
    changer.setHooks(hooks.get());
  }
  void TearDown() override {
    changer.setHooks(nullptr);
    hooks->setSettingsChanger(nullptr);
    RexxFixture::TearDown();
  }

  // Writes the configuration file that start and reload read.
  std::string config(const std::string& text) const {
    WriteFile(dir / "q.cnf", text);
    return dir / "q.cnf";
  }
  std::string getVar(const std::string& key) {
    return runNotice(SettingKey::HookOnBeforeScanQueue, "call put QrvRexxGetConfigVar('" + key + "')");
  }
  std::string setVar(const std::string& key, const std::string& value) {
    return runNotice(SettingKey::HookOnBeforeScanQueue,
                     "call put QrvRexxSetConfigVar('" + key + "', '" + value + "')");
  }
  size_t logged(const std::string& text) const {
    std::string log = logText();
    size_t count = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++count;
    return count;
  }

  const std::string base = "Directory " + dir.path() +
                           "\nJobPath jobs\nDownload download\nUserHome home\nLog q.log\nHookDir hooks\n"
                           "GetExec fetch %U\n";
  DaemonSettingsChanger changer{context.log, context.settings};
};

TEST_F(ScriptChangeTest, AJobFolderAnotherDaemonHoldsIsRefusedByScriptAndReloadAlike) {
  DaemonProcess other{QARVEL_DAEMON_BINARY};
  other.writeConfig("JobPath jobs\nDownload incoming\nGetExec /bin/true %U\n");
  other.start();
  ASSERT_TRUE(other.waitForLog(MessageText(1))) << other.log();
  const std::string theirs = other.path("jobs");
  const std::string refused = Formatted(85, theirs);
  std::shared_ptr<const Settings> before = context.settings.current();

  EXPECT_EQ(setVar("JobPath", theirs), "FAIL\n");
  EXPECT_EQ(context.settings.current(), before);
  EXPECT_EQ(getVar("JobPath"), dir / "jobs\n");
  EXPECT_EQ(logged("[128] " + refused), 1u) << logText();

  // The same file read again by a reload: the same report, and refused.
  config(base + "JobPath " + theirs + "\n");
  changer.reload();
  EXPECT_EQ(context.settings.current(), before);
  EXPECT_EQ(logged("[128] " + refused), 2u) << logText();
  EXPECT_EQ(logged(MessageText(90)), 1u);
  // This daemon keeps its own folder's lock; the other one keeps its own.
  EXPECT_TRUE(changer.lockHeld());
  EXPECT_TRUE(LockHeldIn(dir / "jobs"));
  EXPECT_TRUE(other.running());

  // Once the other daemon is gone the change is taken, and the lock moves
  // with it: the old folder is free for another daemon.
  other.signal(SIGTERM);
  ASSERT_EQ(other.waitExit(), 0);
  EXPECT_EQ(setVar("JobPath", theirs), "OK\n");
  EXPECT_EQ(getVar("JobPath"), theirs + "\n");
  EXPECT_TRUE(LockHeldIn(theirs));
  EXPECT_FALSE(LockHeldIn(dir / "jobs"));
  other.start();
  EXPECT_EQ(other.waitExit(), 128);
  EXPECT_NE(other.log().find(refused), std::string::npos) << other.log();
}

TEST_F(ScriptChangeTest, ScriptAndReloadRefuseTheSameUnusableSettings) {
  std::shared_ptr<const Settings> before = context.settings.current();
  // The special job folder would be the job folder.
  EXPECT_EQ(setVar("SpecJobPath", dir / "jobs"), "FAIL\n");
  config(base + "SpecJobPath " + dir / "jobs" + "\n");
  changer.reload();
  EXPECT_EQ(logged(MessageText(90)), 1u);
  // A folder that cannot be created.
  WriteFile(dir / "plain", "x");
  EXPECT_EQ(setVar("Download", "plain/dl"), "FAIL\n");
  config(base + "Download plain/dl\n");
  changer.reload();
  EXPECT_EQ(logged(MessageText(90)), 2u);
  EXPECT_EQ(context.settings.current(), before);
  EXPECT_TRUE(LockHeldIn(dir / "jobs"));
  // A usable file is taken.
  config(base + "Repeat 3\n");
  changer.reload();
  EXPECT_EQ(logged(MessageText(89)), 1u);
  EXPECT_EQ(getVar("Repeat"), "3\n");
}

TEST_F(ScriptChangeTest, TheHookScriptsOfAChangeAreLookedAtAtOnce) {
  // Reported once, when the script names it; its hook runs nothing.
  EXPECT_EQ(setVar("HookOnAddJob", "missing.rexx"), "OK\n");
  const std::string missing = Formatted(91, dir / "hooks/missing.rexx", "HookOnAddJob");
  EXPECT_EQ(logged(missing), 1u) << logText();
  EXPECT_EQ(setVar("Repeat", "4"), "OK\n");
  EXPECT_EQ(logged(missing), 1u);
}

TEST_F(ScriptChangeTest, HoldTimeIsSetInMinutesAndKeptWhenOtherKeysChange) {
  EXPECT_EQ(setVar("HoldTime", "5"), "OK\n");
  EXPECT_EQ(getVar("HoldTime"), "5\n");
  EXPECT_EQ(context.settings.current()->HoldTime, 300);
  EXPECT_EQ(setVar("Repeat", "3"), "OK\n");
  EXPECT_EQ(getVar("HoldTime"), "5\n");
  EXPECT_EQ(getVar("Repeat"), "3\n");
  // Longer than the record holds: the longest hold it can.
  EXPECT_EQ(setVar("holdtime", "5000"), "OK\n");
  EXPECT_EQ(context.settings.current()->HoldTime, 65535);
}

TEST_F(ScriptChangeTest, NumbersAreReadLikeTheConfigurationAndRevalidated) {
  const std::pair<const char*, const char*> cases[] = {
      {" +12abc", "12"}, {"abc", "60"}, {"0", "60"}, {"-1", "65535"}, {"70000", "4464"}};
  for (const auto& [value, stored] : cases) {
    EXPECT_EQ(setVar("Interval", value), "OK\n") << value;
    EXPECT_EQ(getVar("Interval"), std::string(stored) + "\n") << value;
  }
}

TEST_F(ScriptChangeTest, PathsAreJoinedWithDirectoryAndCreated) {
  std::shared_ptr<const Settings> before = context.settings.current();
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

TEST_F(ScriptChangeTest, ChangeThatLeavesAProblemFailsAndChangesNothing) {
  std::shared_ptr<const Settings> before = context.settings.current();
  // The special job folder would be the job folder: by its text, or as a
  // link that leads there.
  ASSERT_EQ(::symlink((dir / "jobs").c_str(), (dir / "speclink").c_str()), 0);
  EXPECT_EQ(setVar("SpecJobPath", dir / "jobs"), "FAIL\n");
  EXPECT_EQ(setVar("SpecJobPath", "speclink"), "FAIL\n");
  // A folder that cannot be created.
  WriteFile(dir / "plain", "x");
  EXPECT_EQ(setVar("Download", "plain/dl"), "FAIL\n");
  EXPECT_EQ(context.settings.current(), before);
  EXPECT_EQ(setVar("SpecJobPath", "special"), "OK\n");
}

TEST_F(ScriptChangeTest, EmptyValueOrUnknownKeyChangesNothing) {
  std::shared_ptr<const Settings> before = context.settings.current();
  EXPECT_EQ(setVar("JobPath", ""), "FAIL\n");
  EXPECT_EQ(setVar("Valid", "0"), "FAIL\n");
  EXPECT_EQ(setVar("NoSuchKey", "1"), "FAIL\n");
  EXPECT_EQ(runNotice(SettingKey::HookOnLoad, "call put QrvRexxSetConfigVar(, 'x')"), "FAIL\n");
  EXPECT_EQ(context.settings.current(), before);
}

TEST_F(ScriptChangeTest, HookNamesChangeForTheNextRun) {
  writeScript("other.rexx", "call put 'other ran'");
  EXPECT_EQ(setVar("HookOnAfterScanJob", "other.rexx"), "OK\n");
  std::remove(outPath().c_str());
  hooks->run(SettingKey::HookOnAfterScanJob, context.settings.current()->HookOnAfterScanJob);
  EXPECT_EQ(output(), "other ran\n");
  EXPECT_EQ(setVar("HookOnExitJob", "x.cmd"), "OK\n");
  EXPECT_EQ(getVar("HookOnExitJob"), "x.cmd\n");
}

TEST_F(ScriptChangeTest, BinLogOnlyInBuildsWithTheHistory) {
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

}  // namespace
