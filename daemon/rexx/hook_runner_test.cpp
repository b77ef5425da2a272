/*
 * Runs real REXX scripts through a HookRunner and judges them by what they print, by the verdict
 * of runAndMatch and by the count of failed runs. Notice hooks mostly go through runNotice, which
 * returns the output of that one run. Where the registration of the external functions is in
 * question, the test calls RunRexxScript itself, past the runner. Those functions exist only while
 * a runner lives, so the test that destroys the fixture's runner has to create another.
 */
#include "daemon/rexx/hook_runner.h"

#include <thread>

#include "daemon/messages/version.h"
#include "daemon/rexx/rexx_fixture.h"
#include "platform/rexx.h"

namespace {

using qarvel_test::FileExists;
using qarvel_test::ReadFile;

class HookRunnerTest : public RexxFixture {};

TEST_F(HookRunnerTest, NoticeHookGetsItsArgumentAndName) {
  // The brackets make stray blanks visible. The three words arrive as one argument, so arg()
  // answers 1; the run without an argument below answers 0, not 1 with an empty text.
  EXPECT_EQ(runNotice(SettingKey::HookOnExitJob,
                      "parse arg all\ncall put arg() '<'all'>'\ncall put QrvRexxGetHookName()",
                      std::string("u ftp://h/f 3")),
            "1 <u ftp://h/f 3>\nHookOnExitJob\n");
  // The name is set only for the length of a run; RunHookScript puts the previous one back, here
  // null.
  EXPECT_EQ(hooks->currentHook(), nullptr);
  EXPECT_EQ(runNotice(SettingKey::HookOnShutdown, "call put arg()"), "0\n");
}

TEST_F(HookRunnerTest, EveryHookIsNamedByItsKey) {
  // Relies on the nine hook keys having the consecutive numbers 19 to 27; a change to the
  // numbering of SettingKey must be followed here.
  for (int id = 19; id <= 27; ++id) {
    SettingKey hook = static_cast<SettingKey>(id);
    EXPECT_EQ(runNotice(hook, "call put QrvRexxGetHookName()"),
              std::string(SettingKeyName(hook)) + "\n");
  }
}

TEST_F(HookRunnerTest, NoScriptRunsNothing) {
  // The script exists and would return the keyword, so only the absent name or the null keyword
  // can keep it from running.
  writeScript("notice.rexx", "call put 'ran'\nreturn 'EXIT'");
  hooks->run(SettingKey::HookOnBeforeScanJob, std::nullopt);
  EXPECT_FALSE(hooks->runAndMatch(SettingKey::HookOnLoad, "EXIT", std::nullopt, std::string("EXIT")));
  EXPECT_FALSE(hooks->runAndMatch(SettingKey::HookOnLoad, nullptr, std::string("notice.rexx"),
                                  std::string("EXIT")));
  // The script would have printed "ran", so the absence of the output file shows that nothing ran,
  // not merely that no verdict matched.
  EXPECT_FALSE(FileExists(outPath()));
}

// A script body with the keyword asked for and whether runAndMatch must accept it. The keyword is
// also passed as the script's argument.
struct VerdictCase {
  const char* body;
  const char* keyword;
  bool matches;
};

// Only the case of letters is forgiven: "EXIT " with its blank is another text. A script that ends
// in an error has a nonzero rc and gives no verdict, even with a matching return further down; one
// that traps its error ends normally and does.
const VerdictCase kVerdicts[] = {
    {"return 'EXIT'", "EXIT", true},
    {"return 'exit'", "EXIT", true},
    {"exit 'Exit'", "EXIT", true},
    {"return 'iGnOrE'", "IGNORE", true},
    {"return 'EXIT '", "EXIT", false},
    {"return ' EXIT'", "EXIT", false},
    {"return 'EXITS'", "EXIT", false},
    {"return ''", "EXIT", false},
    {"return", "EXIT", false},
    {"exit", "EXIT", false},
    {"return 'IGNORE'", "EXIT", false},
    {"x = = 1\nreturn 'EXIT'", "EXIT", false},                   // syntax error
    {"x = 1 / 0\nreturn 'EXIT'", "EXIT", false},                  // fails while running
    {"x = NoSuchRoutine()\nreturn 'EXIT'", "EXIT", false},        // unknown routine
    {"signal on syntax\nx = 1 / 0\nsyntax: return 'EXIT'", "EXIT", true},  // error handled
};

TEST_F(HookRunnerTest, VerdictIsTheKeywordInAnyCaseAndNothingElse) {
  for (const VerdictCase& verdict : kVerdicts) {
    writeScript("verdict.rexx", verdict.body);
    EXPECT_EQ(hooks->runAndMatch(SettingKey::HookOnLoad, verdict.keyword,
                                 std::string("verdict.rexx"), std::string(verdict.keyword)),
              verdict.matches)
        << verdict.body;
  }
  // A missing script yields no run result, which counts as no match, so a verdict hook without its
  // file stops nothing.
  EXPECT_FALSE(hooks->runAndMatch(SettingKey::HookOnLoad, "EXIT", std::string("missing.rexx"),
                                  std::string("EXIT")));
}

TEST_F(HookRunnerTest, ScriptNamesResolveUnderHookDirUnlessAbsolute) {
  std::string elsewhere = dir / "elsewhere.cmd";
  qarvel_test::WriteFile(elsewhere, "/* */\nreturn 'EXIT'\n");
  std::string elsewhereBackslashed = elsewhere;
  // The same absolute path with backslashes; it must be taken as absolute too, not looked up under
  // HookDir.
  for (char& c : elsewhereBackslashed) c = c == '/' ? '\\' : c;
  writeScript("sub/inner.cmd", "return 'EXIT'");
  writeScript("plain.cmd", "return 'EXIT'");

  for (const std::string& name :
       {std::string("plain.cmd"), std::string("sub/inner.cmd"), std::string("sub\\inner.cmd"),
        elsewhere, elsewhereBackslashed}) {
    EXPECT_TRUE(hooks->runAndMatch(SettingKey::HookOnAddJob, "EXIT", name, std::nullopt)) << name;
  }
  // The name alone has 304 characters, so no script can be run by it, and the answer is false
  // rather than an error.
  EXPECT_FALSE(hooks->runAndMatch(SettingKey::HookOnAddJob, "EXIT", std::string(300, 'x') + ".cmd",
                                  std::nullopt));
}

TEST_F(HookRunnerTest, NoticeHooksResolveNamesTheSameWay) {
  std::string elsewhere = dir / "elsewhere.cmd";
  // Written without writeScript, this script appends to the output file by lineout itself instead
  // of calling put.
  qarvel_test::WriteFile(elsewhere, "/* */\ncall lineout '" + outPath() + "', 'abs'\n");
  writeScript("sub/inner.cmd", "call put 'rel'");
  hooks->run(SettingKey::HookOnAfterScanJob, std::string("sub\\inner.cmd"));
  hooks->run(SettingKey::HookOnAfterScanJob, elsewhere);
  EXPECT_EQ(output(), "rel\nabs\n");
}

TEST_F(HookRunnerTest, LongArgumentReachesTheScriptWhole) {
  // "IGNORE " is 7 characters with its blank, so the script must count 7 + 5000 = 5007; a cut
  // argument would give less.
  std::string argument = "IGNORE " + std::string(5000, 'a');
  EXPECT_EQ(runNotice(SettingKey::HookOnAddJob, "parse arg all\ncall put length(all)", argument),
            "5007\n");
}

TEST_F(HookRunnerTest, HostCommandsAndFunctionsWorkInEveryRunOnEveryThread) {
  std::string commands = dir / "commands.txt";
  // REXX joins three pieces into one shell command: the text up to the first single quote, the
  // version, and the rest with the redirection. The rc printed afterwards is the exit status of
  // that command.
  std::string body =
      "address cmd \"echo '\"QrvRexxGetVersion()\"' >> " + commands + "\"\ncall put rc";
  auto twice = [&] {
    for (int i = 0; i < 2; ++i) runNotice(SettingKey::HookOnAfterScanQueue, body);
  };
  // The main thread runs scripts before and after the worker. The second run on a thread shows
  // that the first left it usable, and the last pair that the end of another thread took nothing
  // away.
  twice();
  std::thread worker(twice);
  worker.join();
  twice();
  std::string line = std::string(kVersionText) + "\n";
  // The shell appends, so the file gathers 3 x 2 = 6 lines, while output() holds only the rc of
  // the last run.
  EXPECT_EQ(ReadFile(commands), line + line + line + line + line + line);
  EXPECT_EQ(output(), "0\n");
}

TEST_F(HookRunnerTest, FunctionsAreGoneOnceTheRunnerIsDestroyed) {
  std::string path = writeScript("version.rexx", "return QrvRexxGetVersion()");
  EXPECT_EQ(RunRexxScript(path, std::nullopt).value, kVersionText);
  hooks.reset();
  // REXX error 43, routine not found, comes back negated as the rc: destroying the runner has
  // deregistered the function.
  EXPECT_EQ(RunRexxScript(path, std::nullopt).rc, -43);
  // Shows that registering works again after a deregistration, and leaves the fixture with a
  // runner as before.
  hooks = std::make_unique<HookRunner>(
      ScriptServices{context.settings, context.log, context.StopEvent, context.RescanEvent});
  EXPECT_EQ(RunRexxScript(path, std::nullopt).value, kVersionText);
}

// One call and whether it must raise REXX error 40, incorrect call to routine, rather than give an
// answer.
struct CountCase {
  const char* call;
  bool error40;
};

// Every function with too few and too many arguments, and the ones that take
// any count.
const CountCase kCounts[] = {
    {"QrvRexxGetConfig()", true},
    {"QrvRexxGetConfig('C', 'D')", true},
    {"QrvRexxGetConfigVar()", true},
    {"QrvRexxGetConfigVar('Log', 'x')", true},
    {"QrvRexxSetConfigVar('Repeat')", true},
    {"QrvRexxSetConfigVar('Repeat', 3, 4)", true},
    {"QrvRexxGetJobs()", true},
    {"QrvRexxGetJobs('J', 'K')", true},
    {"QrvRexxSearchJob('J', 'u')", true},
    {"QrvRexxSearchJob('J', 'u', 'http://h/f', 'CASE', 5)", true},
    {"QrvRexxSetJobStatus('HOLD', 'u')", true},
    {"QrvRexxSetJobStatus('HOLD', 'u', 'http://h/f', 'CASE', 5)", true},
    {"QrvRexxAddJob()", true},
    {"QrvRexxAddJob('N', 'M')", true},
    {"QrvRexxGetHotJob()", true},
    {"QrvRexxGetHotJob('H', 'I')", true},
    {"QrvRexxExit()", true},
    {"QrvRexxExit('no', 'no')", true},
    {"QrvRexxGetSystemInfo()", true},
    {"QrvRexxGetSystemInfo('S', 'T')", true},
    {"QrvRexxGetJobCount(1, 2, 3)", false},
    {"QrvRexxGetVersion(1)", false},
    {"QrvRexxGetPipeName(1, 2)", false},
    {"QrvRexxRefreshFileQueue(1)", false},
    {"QrvRexxGetHookName(1, 2, 3, 4)", false},
    {"QrvRexxSearchJob('J', 'u', 'http://h/f')", false},
    {"QrvRexxSetJobStatus('NONE', 'u', 'http://h/f', 'x')", false},
};

TEST_F(HookRunnerTest, WrongArgumentCountIsRexxError40) {
  for (const CountCase& count : kCounts) {
    // A failing call jumps to the label with the error number in rc. The exit before the label
    // keeps a successful run from falling into it. "answered" means only that the call returned,
    // whatever its answer was.
    std::string body = std::string("signal on syntax\nx = ") + count.call +
                       "\ncall put 'answered'\nexit\nsyntax: call put 'error' rc";
    EXPECT_EQ(runNotice(SettingKey::HookOnBeforeScanQueue, body),
              count.error40 ? "error 40\n" : "answered\n")
        << count.call;
  }
}

}  // namespace

namespace {

struct ExampleCase {
  const char* script;
  SettingKey hook;
  const char* argument;  // null: none
};

const ExampleCase kExamples[] = {
    {"on_load.rexx", SettingKey::HookOnLoad, "EXIT"},
    {"on_shutdown.rexx", SettingKey::HookOnShutdown, nullptr},
    {"before_scan_job.rexx", SettingKey::HookOnBeforeScanJob, nullptr},
    {"after_scan_job.rexx", SettingKey::HookOnAfterScanJob, nullptr},
    {"before_scan_queue.rexx", SettingKey::HookOnBeforeScanQueue, nullptr},
    {"after_scan_queue.rexx", SettingKey::HookOnAfterScanQueue, nullptr},
    {"add_url_list.rexx", SettingKey::HookOnAddSpecJob, "IGNORE /q/special/urls.tmp"},
    {"add_job.rexx", SettingKey::HookOnAddJob, "IGNORE /q/jobs/a.job"},
    {"exit_job.rexx", SettingKey::HookOnExitJob, "alice http://h/a 3"},
};

TEST_F(HookRunnerTest, ExampleScriptsRunWithoutErrors) {
  for (const ExampleCase& example : kExamples) {
    std::string path = std::string(QARVEL_EXAMPLE_HOOKS) + "/" + example.script;
    ASSERT_TRUE(FileExists(path)) << path;
    // A null must become no argument at all; building a text from a null pointer is not allowed.
    Text argument = example.argument ? Text(example.argument) : std::nullopt;
    // HookRunner::run returns nothing and drops script errors, so the count of failed runs is
    // compared around each script to name the one at fault.
    const int failedBefore = runs.failed;
    hooks->run(example.hook, path, argument);
    EXPECT_EQ(runs.failed, failedBefore) << example.script;
  }
  // The start is refused while the flag file lies there.
  std::string onLoad = std::string(QARVEL_EXAMPLE_HOOKS) + "/on_load.rexx";
  EXPECT_FALSE(hooks->runAndMatch(SettingKey::HookOnLoad, "EXIT", onLoad, std::string("EXIT")));
  // The flag file is empty: its presence alone turns the verdict of the same script from false to
  // true.
  qarvel_test::WriteFile(dir / "maintenance.flag", "");
  EXPECT_TRUE(hooks->runAndMatch(SettingKey::HookOnLoad, "EXIT", onLoad, std::string("EXIT")));
  EXPECT_NE(ReadFile(dir / "runs.txt").find("alice 3 http://h/a"), std::string::npos);
}

}  // namespace
