/*
 * Runs short REXX scripts that call the daemon's system functions and compares the text they hand
 * back. Most go through runNotice under a hook setting, which gives the functions a runner to
 * find; one script is run directly to show the answer without a hook. The stop and rescan
 * functions are judged by their effect too, by looking at the events of the fixture's context
 * after the script has ended.
 */
#include <thread>

#include "daemon/messages/version.h"
#include "daemon/messages/message_catalog.h"
#include "daemon/rexx/rexx_fixture.h"
#include "platform/module_info.h"
#include "platform/rexx.h"

namespace {

class SystemFunctionsTest : public RexxFixture {
 protected:
  // A timeout of zero makes this a look at the event rather than a wait, so a check that expects
  // no post returns at once.
  bool posted(EventSem& event) { return event.Wait(0) == NO_ERROR; }
};

TEST_F(SystemFunctionsTest, VersionAndPipeNameIgnoreArguments) {
  std::string version = kVersionText;
  std::string pipe = MessageText(84);
  EXPECT_EQ(pipe, "\\pipe\\QarvelD.Control.Pipe");
  EXPECT_EQ(runNotice(SettingKey::HookOnLoad,
                      "call put QrvRexxGetVersion()\ncall put QrvRexxGetVersion('x', 2)\n"
                      "call put QrvRexxGetPipeName()\ncall put QrvRexxGetPipeName(1)"),
            version + "\n" + version + "\n" + pipe + "\n" + pipe + "\n");
}

TEST_F(SystemFunctionsTest, ExitStopsTheDaemonOnlyForItsName) {
  // The blank between the two calls is REXX concatenation with one space, so two refusals print as
  // "FAIL FAIL".
  EXPECT_EQ(runNotice(SettingKey::HookOnLoad, "call put QrvRexxExit('yes') QrvRexxExit('')"),
            "FAIL FAIL\n");
  // Checked before the accepted call, as afterwards a post by one of the refused calls could not
  // be told apart.
  EXPECT_FALSE(posted(context.StopEvent));
  EXPECT_EQ(runNotice(SettingKey::HookOnLoad, "call put QrvRexxExit('qarveld')"), "OK\n");
  EXPECT_TRUE(posted(context.StopEvent));
  EXPECT_FALSE(posted(context.RescanEvent));
}

TEST_F(SystemFunctionsTest, RefreshFileQueueStartsAScan) {
  EXPECT_EQ(runNotice(SettingKey::HookOnAfterScanQueue, "call put QrvRexxRefreshFileQueue('now')"),
            "OK\n");
  EXPECT_TRUE(posted(context.RescanEvent));
  EXPECT_FALSE(posted(context.StopEvent));
}

// The eight values, as the thread that runs the script sees them.
std::string ExpectedSystemInfo() {
  std::string exe;
  EXPECT_EQ(QueryModuleName(exe), NO_ERROR);
  ProcessInfo process = QueryProcessInfo();
  ThreadInfo thread = QueryThreadInfo();
  return "OK\n" + exe + "\n" + std::to_string(thread.ordinal) + " " + std::to_string(thread.tid) +
         " " + std::to_string(thread.priority) + "\n" + std::to_string(process.pid) + " " +
         std::to_string(process.ppid) + " " + std::to_string(process.status) + " " +
         std::to_string(process.type) + "\n";
}

TEST_F(SystemFunctionsTest, SystemInfoDescribesTheProcessAndTheScriptsThread) {
  // The stem is passed as 'SYS' but read back as sys: REXX uppercases symbols, so both name the
  // same variables.
  std::string body =
      "call put QrvRexxGetSystemInfo('SYS')\ncall put sys._ExeName\n"
      "call put sys._TIDOrdinal sys._TID sys._Priority\n"
      "call put sys._PID sys._PPID sys._Status sys._Type";
  EXPECT_EQ(runNotice(SettingKey::HookOnLoad, body), ExpectedSystemInfo());
  std::string onWorker;
  std::string expectedOnWorker;
  // The expected text is built on the worker as well, because the thread values belong to
  // whichever thread asks for them.
  std::thread worker([&] {
    onWorker = runNotice(SettingKey::HookOnBeforeScanQueue, body);
    expectedOnWorker = ExpectedSystemInfo();
  });
  worker.join();
  EXPECT_EQ(onWorker, expectedOnWorker);
  // The main thread has another thread id than the worker had, so equal texts would mean that the
  // values do not follow the script's thread.
  EXPECT_NE(onWorker, ExpectedSystemInfo());
}

TEST_F(SystemFunctionsTest, HookNameFailsOutsideAHook) {
  // RunRexxScript is called without the hook runner, so no runner is bound to the thread and the
  // function falls back to FAIL.
  std::string path = writeScript("direct.rexx", "return QrvRexxGetHookName()");
  EXPECT_EQ(RunRexxScript(path, std::nullopt).value, "FAIL");
  EXPECT_EQ(runNotice(SettingKey::HookOnBeforeScanQueue, "call put QrvRexxGetHookName()"),
            "HookOnBeforeScanQueue\n");
}

}  // namespace
