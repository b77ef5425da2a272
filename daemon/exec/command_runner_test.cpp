/*
 * Runs real child processes, mostly through sh, and checks how commands are started and what their
 * ends are turned into. The fixture gives each test a new Job and puts COMSPEC back afterwards, so
 * a test may set or unset the variable freely. What a child received is read from the file in
 * which it recorded its arguments, and whether something ran is judged by the files it leaves.
 * RecordingControl lets a test follow the process ids while a command runs on another thread.
 */
#include "daemon/exec/command_runner.h"

#include <signal.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "daemon/exec/exec_test_support.h"
#include "platform/processes.h"

namespace {

namespace fs = std::filesystem;
using Words = std::vector<std::string>;

// Restores COMSPEC as it was when the test began.
class ComspecGuard {
 public:
  ComspecGuard() {
    // The value is copied, since a later setenv may invalidate the pointer from getenv.
    if (const char* value = ::getenv("COMSPEC")) saved_ = value;
  }
  ~ComspecGuard() {
    if (saved_) ::setenv("COMSPEC", saved_->c_str(), 1);
    else ::unsetenv("COMSPEC");
  }

 private:
  // None when COMSPEC was not set at all, which the destructor restores by unsetting it; an empty
  // value is kept as a value.
  std::optional<std::string> saved_;
};

// Remembers the processes a command reports.
class RecordingControl : public RunControl {
 public:
  void started(const ChildProcess& child) override { startedPid = child.pid(); }
  void ended(const ChildProcess& child) override { endedPid = child.pid(); }
  bool stopped() override { return false; }
  // Atomic because the callbacks come on the thread inside runCommand while the test polls from
  // its own.
  std::atomic<uint32_t> startedPid{0};
  std::atomic<uint32_t> endedPid{0};
};

class CommandRunnerTest : public ExecTest {
 protected:
  uint32_t run(const Words& words, RunControl* control = nullptr) {
    return runCommand(log, words, *job_, control);
  }
  std::unique_ptr<Job> job_ = std::make_unique<Job>();
  // Constructed before the test body and destroyed after it, so the value is put back even when an
  // assertion leaves the test early.
  ComspecGuard comspec_;
};

TEST_F(CommandRunnerTest, ProgramsWithoutScriptExtensionStartDirectly) {
  ::setenv("COMSPEC", "/bin/cmd-processor", 1);
  // The cases include an extension in capitals, a dot that belongs to a directory and not to the
  // program, and scripts that get COMSPEC put in front.
  struct Case {
    Words command;
    Words argv;
  } cases[] = {
      {{"wget", "-q", "u"}, {"wget", "-q", "u"}},
      {{"WGET.EXE", "-q"}, {"WGET.EXE", "-q"}},
      {{"/opt/tools/get.com"}, {"/opt/tools/get.com"}},
      {{"/opt/tools.d/get"}, {"/opt/tools.d/get"}},
      {{"fetch.cmd", "u"}, {"/bin/cmd-processor", "fetch.cmd", "u"}},
      {{"/opt/get.sh"}, {"/bin/cmd-processor", "/opt/get.sh"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv;
    EXPECT_EQ(CommandArguments(c.command, argv), NO_ERROR);
    EXPECT_EQ(argv, c.argv) << c.command.front();
  }
}

TEST_F(CommandRunnerTest, ScriptRunsThroughTheCommandProcessor) {
  ::setenv("COMSPEC", "/bin/sh", 1);
  // Not executable: only the command processor can run it.
  std::string fetch = root() + "/fetch.cmd";
  // The script writes $0 and each argument on a line of its own, so a URL split at its blank would
  // show up as two lines.
  WriteFile(fetch, "printf '%s\\n' \"$0\" \"$@\" > '" + argsFile("fetch") + "'\n");
  EXPECT_EQ(run({fetch, "http://h/a b", "x"}), 0u);
  EXPECT_EQ(recordedArgs("fetch"), (Words{fetch, "http://h/a b", "x"}));
}

TEST_F(CommandRunnerTest, ScriptWithoutCommandProcessorFailsWithReport) {
  ::unsetenv("COMSPEC");
  std::string fetch = recorder("fetch.cmd");
  EXPECT_EQ(run({fetch, "u"}), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(fs::exists(argsFile("fetch.cmd")));
  EXPECT_EQ(logged(ERROR_FILE_NOT_FOUND, "COMSPEC"), 1u);
  // The command fails before any child exists, so no id is stored.
  EXPECT_EQ(job_->PID.load(), 0u);
}

// In the kill cases $$ is the id of the started shell itself, so the child ends by the signal and
// not by an exit code.
TEST_F(CommandRunnerTest, ExitCodesBecomeResults) {
  struct Case {
    std::string script;
    uint32_t result;
  } cases[] = {
      {"exit 0", 0}, {"exit 255", 0}, {"exit 1", 1}, {"exit 22", 22},
      {"kill -TERM $$", TC_KILLPROCESS}, {"kill -SEGV $$", TC_TRAP}, {"kill -USR1 $$", TC_EXCEPTION},
  };
  for (const Case& c : cases) EXPECT_EQ(run({"sh", "-c", c.script}), c.result) << c.script;
}

TEST_F(CommandRunnerTest, MissingProgramFailsWithReport) {
  const std::string missing = root() + "/no-such-downloader";
  // The name has no extension, so COMSPEC plays no part and the error comes from the start of the
  // program.
  EXPECT_EQ(run({missing, "-q"}), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(logged(ERROR_FILE_NOT_FOUND, missing), 1u);
  // Without words there is nothing to look up, hence another error than for a missing program.
  EXPECT_EQ(run({}), ERROR_INVALID_PARAMETER);
}

TEST_F(CommandRunnerTest, ProcessIdIsKnownWhileTheChildRuns) {
  RecordingControl control;
  std::string ready = root() + "/ready";
  auto result = std::async(std::launch::async, [&] {
    // With exec the shell becomes the sleep and keeps its id, so the SIGTERM sent below ends the
    // very process being waited for.
    return run({"sh", "-c", "echo > '" + ready + "'; exec sleep 60"}, &control);
  });
  // The child may write its file before the runner has stored its id; a
  // kill of 0 would reach the whole process group this test runs in.
  ASSERT_TRUE(eventually([&] { return fs::exists(ready) && control.startedPid.load() != 0; }));
  uint32_t pid = job_->PID.load();
  ASSERT_NE(pid, 0u);
  EXPECT_EQ(control.startedPid.load(), pid);
  // Still 0 because the child sleeps on: the end must not be reported before it has happened.
  EXPECT_EQ(control.endedPid.load(), 0u);
  EXPECT_EQ(::kill(static_cast<pid_t>(pid), SIGTERM), 0);
  // get() returns only after runCommand has, so the end has been recorded by the time it is
  // checked.
  EXPECT_EQ(result.get(), TC_KILLPROCESS);
  EXPECT_EQ(control.endedPid.load(), pid);
  EXPECT_EQ(job_->PID.load(), pid);  // the job keeps the id of its latest download
}

TEST_F(CommandRunnerTest, WaitCoversTheChildsDescendants) {
  std::string marker = root() + "/grandchild-done";
  // The shell exits at once while its background part needs another second; the marker can be
  // there on return only if the wait covered that part too.
  EXPECT_EQ(run({"sh", "-c", "(sleep 1; echo > '" + marker + "') & exit 0"}), 0u);
  EXPECT_TRUE(fs::exists(marker));
}

TEST_F(CommandRunnerTest, ValuesFullOfShellTextExecuteNothing) {
  const std::string trap = root() + "/trapped";
  // The URL carries separators, a pipe, both forms of command substitution, quotes and a
  // redirection; a shell that interpreted them could create the trap file.
  const std::string url = "http://h/a;touch " + trap + "|touch " + trap + "&$(touch " + trap +
                          ")`touch " + trap + "`'\" >" + trap;
  auto job = makeJob("user1", url, "b.zip");
  settings.GetExec = recorder("get") + " -q %U";
  CommandWords words;
  ASSERT_EQ(expandCommandTemplate(*settings.GetExec, job->jobSpec, settings, words), NO_ERROR);
  EXPECT_EQ(runCommand(log, words, *job), 0u);
  // The URL arrives whole as one argument although it contains blanks and quotes, because macros
  // are replaced after the template has been split.
  EXPECT_EQ(recordedArgs("get"), (Words{"-q", url}));
  EXPECT_FALSE(fs::exists(trap));
}

}  // namespace
