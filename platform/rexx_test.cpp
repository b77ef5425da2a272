/*
 * Runs small Rexx scripts and checks what comes back to the C++ side. The suite registers five
 * functions once; each test writes its scripts into the fixture's directory, runs them with
 * RunRexxScript and compares `rc` and `value` of the result. Several scripts pack their
 * observations into one returned string, so a single comparison checks them together. The later
 * tests cover state around a run: signals, streams, the queue, late registration and threads.
 */
#include "platform/rexx.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/test_temp_dir.h"

namespace {

// A file that cannot be opened reads as an empty string, so a missing file shows up as a failed
// comparison.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Echo(a, b, ...) answers its arguments as "[a][b]", "<>" for an omitted one.
uint32_t Echo(RexxArgs args, std::string& answer) {
  for (const auto& arg : args) answer += arg ? "[" + std::string(*arg) + "]" : std::string("<>");
  return 0;
}

uint32_t Refuse(RexxArgs, std::string&) { return kRexxIncorrectCall; }

uint32_t Long(RexxArgs args, std::string& answer) {
  // Without a first argument the answer is empty, the same as for "0".
  answer.assign(args.empty() || !args[0] ? 0 : std::stoul(std::string(*args[0])), 'x');
  return 0;
}

// Store(name, value) sets a variable of the caller; Fetch(name) answers
// "flags:value" of a variable.
uint32_t Store(RexxArgs args, std::string& answer) {
  // Answers the flags of the pool call as a number. Both arguments must be given, as they are used
  // without a check.
  answer = std::to_string(RexxPoolSet(*args[0], *args[1]));
  return 0;
}

uint32_t Fetch(RexxArgs args, std::string& answer) {
  std::optional<std::string> value;
  uint32_t flags = RexxPoolFetch(*args[0], value);
  answer = std::to_string(flags) + ":" + value.value_or("<none>");
  return 0;
}

class RexxTest : public ::testing::Test {
 protected:
  // Registration lasts for the whole suite, so a test must leave these functions in place for the
  // tests after it.
  static void SetUpTestSuite() {
    ::signal(SIGPIPE, SIG_IGN);  // as the daemon has it
    PrepareRexx();
    for (const auto& [name, function] : kFunctions) ASSERT_EQ(RegisterRexxFunction(name, function), 0u);
  }
  static void TearDownTestSuite() {
    for (auto it = std::rbegin(kFunctions); it != std::rend(kFunctions); ++it) {
      (void)DeregisterRexxFunction(it->first);
    }
  }

  // The stream is a temporary that closes at the end of its statement, so the script is complete
  // on disk before its path is returned. Using a name again replaces the earlier script.
  std::string Script(const std::string& name, const std::string& body) {
    std::string path = dir / name;
    std::ofstream(path) << "/* test */\n" << body;
    return path;
  }

  static constexpr std::pair<const char*, RexxFunction> kFunctions[] = {
      {"QrvEcho", Echo}, {"QrvRefuse", Refuse}, {"QrvLong", Long},
      {"QrvStore", Store}, {"QrvFetch", Fetch}};
  // GoogleTest builds a new fixture object for each test, so this member is not shared between
  // tests.
  TestTempDir dir;
};

TEST_F(RexxTest, ScriptValueArgumentAndNoValue) {
  // arg() counts the arguments: "EXIT now" is one argument despite its blank, giving "1 <EXIT
  // now>". With nullopt the count is 0 and `a` is empty, giving "0 <>".
  std::string withValue = Script("v.rexx", "parse arg a\nreturn arg() '<'a'>'\n");
  RexxRunResult run = RunRexxScript(withValue, std::string("EXIT now"));
  EXPECT_EQ(run.rc, 0);
  EXPECT_EQ(run.value, "1 <EXIT now>");
  run = RunRexxScript(withValue, std::nullopt);
  EXPECT_EQ(run.value, "0 <>");

  run = RunRexxScript(Script("n.rexx", "x = 1\nexit\n"), std::nullopt);
  EXPECT_EQ(run.rc, 0);
  // A bare `exit` gives no value at all, which is not the same as an empty string.
  EXPECT_FALSE(run.value.has_value());
}

TEST_F(RexxTest, FailingMissingAndBrokenScriptsReportFailure) {
  // A clause that does not parse and a division by zero at run time must both give a negative rc;
  // for the missing file below only a nonzero one is required.
  EXPECT_LT(RunRexxScript(Script("s.rexx", "x = = = 1\nreturn 'EXIT'\n"), std::nullopt).rc, 0);
  EXPECT_LT(RunRexxScript(Script("e.rexx", "x = 1 / 0\nreturn 'EXIT'\n"), std::nullopt).rc, 0);
  RexxRunResult missing = RunRexxScript(dir / "none.rexx", std::nullopt);
  EXPECT_NE(missing.rc, 0);
  EXPECT_FALSE(missing.value.has_value());
}

TEST_F(RexxTest, FunctionsSeeArgumentsAndOmittedOnes) {
  // The first call gives "[a]", "<>" for the omitted argument and "[]" for the empty string; the
  // second has no arguments and adds nothing. The two spellings also show that the case of the
  // name does not matter.
  std::string path = Script("f.rexx", "return qrvecho('a', , '') || 'QrvEcho'()\n");
  EXPECT_EQ(RunRexxScript(path, std::nullopt).value, "[a]<>[]");
}

TEST_F(RexxTest, RefusedCallIsRexxError40) {
  // `signal on syntax` jumps to the label when the call fails, with the error number in `rc`. 'no
  // error' would come back if the refusal went unnoticed.
  std::string path = Script("r.rexx",
                            "signal on syntax\ncall QrvRefuse 1\nreturn 'no error'\n"
                            "syntax: return 'error' rc\n");
  EXPECT_EQ(RunRexxScript(path, std::nullopt).value, "error 40");
}

TEST_F(RexxTest, AnswersOfEveryLength) {
  std::string path = Script("l.rexx", "parse arg n\nreturn length(QrvLong(n))\n");
  // The lengths lie just below, at and just above 256, with an empty and a very long answer at the
  // ends. The script returns the length it received, which must equal the number passed in.
  for (const char* n : {"0", "255", "256", "257", "100000"}) {
    EXPECT_EQ(RunRexxScript(path, std::string(n)).value, n) << n;
  }
}

TEST_F(RexxTest, UnknownFunctionIsError43AndRunsNoCommand) {
  // A program of that name on PATH must not be started in its place.
  std::string bin = dir / "bin";
  ASSERT_EQ(mkdir(bin.c_str(), 0755), 0);
  std::string marker = dir / "started";
  std::string program = bin + "/qrvnosuchroutine";
  std::ofstream(program) << "#!/bin/sh\ntouch " << marker << "\n";
  ASSERT_EQ(chmod(program.c_str(), 0755), 0);
  std::string oldPath = getenv("PATH");
  // Puts the test's directory first on PATH, so a lookup of the function name as a program would
  // find this one and create the marker file.
  setenv("PATH", (bin + ":" + oldPath).c_str(), 1);
  RexxRunResult run = RunRexxScript(Script("u.rexx", "x = qrvnosuchroutine()\nreturn x\n"), std::nullopt);
  // Restored before the checks, so the changed PATH does not reach later tests whatever the
  // outcome.
  setenv("PATH", oldPath.c_str(), 1);
  // The script does not trap the error, so its number comes back negated in rc.
  EXPECT_EQ(run.rc, -43);
  EXPECT_NE(access(marker.c_str(), F_OK), 0);
}

TEST_F(RexxTest, HostCommandsRunThroughTheShellInEveryRun) {
  std::string out = dir / "out.txt";
  // The first command goes to `cmd` by name, the second to the default environment. `rc` is 0
  // after the echo and 3 after the exit, hence "0 3"; `>>` makes each run add one line.
  std::string path = Script("h.rexx",
                            "parse arg file\n"
                            "address cmd 'echo hi >>' file\n"
                            "r1 = rc\n"
                            "'exit 3'\n"
                            "return r1 rc\n");
  for (int run = 0; run < 3; ++run) EXPECT_EQ(RunRexxScript(path, out).value, "0 3") << run;
  EXPECT_EQ(ReadFile(out), "hi\nhi\nhi\n");
}

TEST_F(RexxTest, VariablesOfTheCallingScript) {
  std::string path = Script("p.rexx",
                            "s = QrvStore('cfg._Name', 'v1')\n"   // new variable
                            "t = QrvStore('CFG._NAME', 'v2')\n"   // existing one, other case
                            "tail = 7\n"
                            "u = QrvStore('list.tail', 'seven')\n"  // tail resolved by the script
                            "return s t u cfg._name list.7 QrvFetch('cfg._name') QrvFetch('unset.x')\n");
  // In order: 1 for a new variable, 0 for an existing one, 1 for the new LIST.7, then the two
  // values read by the script. The last two are fetches: "0:v2", and flag 1 with the variable's
  // own name for one that was never set.
  EXPECT_EQ(RunRexxScript(path, std::nullopt).value, "1 0 1 v2 seven 0:v2 1:UNSET.X");
}

TEST_F(RexxTest, RunsLeaveTheSignalDispositionsAlone) {
  RexxRunResult run = RunRexxScript(Script("s.rexx", "return 1\n"), std::nullopt);
  EXPECT_EQ(run.rc, 0);
  struct sigaction now;
  // With a null new action sigaction only reads the current disposition.
  ASSERT_EQ(sigaction(SIGPIPE, nullptr, &now), 0);
  EXPECT_EQ(now.sa_handler, SIG_IGN);
  for (int number : {SIGINT, SIGTERM, SIGHUP}) {
    ASSERT_EQ(sigaction(number, nullptr, &now), 0);
    EXPECT_EQ(now.sa_handler, SIG_DFL) << number;
  }
}

TEST_F(RexxTest, VariablePoolOutsideAScriptIsNotAvailable) {
  std::optional<std::string> value;
  EXPECT_EQ(RexxPoolFetch("X", value), kRexxVarNotAvailable);
  EXPECT_FALSE(value.has_value());
  EXPECT_EQ(RexxPoolSet("X", "1"), kRexxVarNotAvailable);
}

// Runs on one thread share its interpreter state; none sees what an earlier
// one left behind. (Each script leaves one stream open: with two left open
// the interpreter itself can hang or abort when the run ends, see the hook
// documentation.)
TEST_F(RexxTest, RunsSeeNothingAnEarlierRunLeft) {
  std::string in = dir / "in.txt";
  std::ofstream(in) << "first\nsecond\n";
  std::string out = dir / "left.txt";
  std::string writer = Script("write.rexx", "parse arg out n\ncall lineout out, 'line' n\nreturn queued()\n");
  // Leaves a queued line and an open input stream behind. The writer then expects queued() to be
  // 0, and the next reader must get "first" again, not "second".
  std::string reader = Script("read.rexx", "parse arg in\nqueue 'left behind'\nreturn linein(in)\n");
  for (int run = 1; run <= 3; ++run) {
    std::string n = std::to_string(run);
    EXPECT_EQ(RunRexxScript(reader, in).value, "first") << run;
    // `parse arg out n` splits this string at its first blank, so the path itself must not contain
    // one.
    EXPECT_EQ(RunRexxScript(writer, out + " " + n).value, "0") << run;
    // Written out and closed when the run ended.
    EXPECT_EQ(ReadFile(out), run == 1 ? "line 1\n" : run == 2 ? "line 1\nline 2\n" : "line 1\nline 2\nline 3\n");
  }
  // A script changed between runs is read again.
  std::ofstream(writer) << "return 'changed'\n";
  EXPECT_EQ(RunRexxScript(writer, std::nullopt).value, "changed");
}

TEST_F(RexxTest, FunctionsAddedOrRemovedLaterReachThreadsThatRanBefore) {
  std::string path = Script("late.rexx", "signal on syntax\nreturn QrvLate('x')\nsyntax: return 'error' rc\n");
  EXPECT_EQ(RunRexxScript(path, std::nullopt).value, "error 43");
  ASSERT_EQ(RegisterRexxFunction("QrvLate", Echo), 0u);
  EXPECT_EQ(RunRexxScript(path, std::nullopt).value, "[x]");
  (void)DeregisterRexxFunction("QrvLate");
  EXPECT_EQ(RunRexxScript(path, std::nullopt).value, "error 43");
  // Taking QrvLate away must leave the suite's own functions callable.
  EXPECT_EQ(RunRexxScript(Script("e.rexx", "return QrvEcho(1)\n"), std::nullopt).value, "[1]");
}

TEST_F(RexxTest, ScriptsOnOtherThreadsCallTheFunctions) {
  std::string path = Script("t.rexx", "parse arg n\nreturn QrvEcho(n)\n");
  constexpr int kThreads = 4;
  // Each thread writes only its own slot, and the slots are read after the joins, so no lock is
  // needed.
  std::vector<std::string> answers(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        // Numbers differ between threads, such as 3000 to 3049 for thread 3, so an answer that
        // went to the wrong thread is noticed.
        std::string n = std::to_string(t * 1000 + i);
        RexxRunResult run = RunRexxScript(path, n);
        if (run.value != "[" + n + "]") answers[t] = "wrong at " + n;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (const std::string& answer : answers) EXPECT_EQ(answer, "");
}

}  // namespace
