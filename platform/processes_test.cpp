#include "platform/processes.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

class ProcessesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/qarvel-processes-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    BecomeSubreaper();
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs `script` with sh and answers how it ended, after the whole tree.
  ChildResult RunShell(const std::string& script) {
    uint32_t pid = 0;
    EXPECT_EQ(StartProcess({"sh", "-c", script}, pid), NO_ERROR);
    ChildResult result;
    EXPECT_EQ(WaitProcessEnd(pid, result), NO_ERROR);
    EXPECT_EQ(ReapProcessTree(pid), NO_ERROR);
    return result;
  }

  // A shell that starts a grandchild, which writes marker() after `seconds`,
  // and then waits; answers once the grandchild exists.
  uint32_t StartWithGrandchild(int seconds) {
    std::string ready = dir_ + "/ready";
    std::string script = "(sleep " + std::to_string(seconds) + "; echo alive > '" + marker() +
                         "') & echo > '" + ready + "'; wait";
    uint32_t pid = 0;
    EXPECT_EQ(StartProcess({"sh", "-c", script}, pid), NO_ERROR);
    for (int i = 0; i < 3000 && !fs::exists(ready); ++i) ::usleep(10 * 1000);
    EXPECT_TRUE(fs::exists(ready));
    return pid;
  }
  std::string marker() const { return dir_ + "/grandchild-alive"; }

  std::string dir_;
};

TEST_F(ProcessesTest, ExitCodeIsReported) {
  ChildResult result = RunShell("exit 7");
  EXPECT_EQ(result.termination, TC_EXIT);
  EXPECT_EQ(result.exitCode, 7u);
}

TEST_F(ProcessesTest, ProgramThatCannotStartFailsWithoutChild) {
  std::string plain = dir_ + "/not-executable";
  std::ofstream(plain) << "echo hi\n";
  struct Case {
    std::string program;
    ApiRet expected;
  } cases[] = {
      {"qarvel-no-such-program-here", ERROR_FILE_NOT_FOUND},
      {dir_ + "/missing", ERROR_FILE_NOT_FOUND},
      {plain, ERROR_ACCESS_DENIED},
  };
  for (const Case& c : cases) {
    uint32_t pid = 99;
    EXPECT_EQ(StartProcess({c.program}, pid), c.expected) << c.program;
    EXPECT_EQ(pid, 0u) << c.program;
  }
}

TEST_F(ProcessesTest, SignalsMapToTerminationCodes) {
  // The daemon blocks its termination signals and ignores SIGPIPE; the child
  // must get the defaults back or these signals would not end it.
  sigset_t blocked;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGTERM);
  sigaddset(&blocked, SIGINT);
  sigaddset(&blocked, SIGHUP);
  sigset_t old;
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &blocked, &old), 0);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction oldPipe {};
  ::sigaction(SIGPIPE, &ignore, &oldPipe);

  struct Case {
    const char* signal;
    uint32_t termination;
  } cases[] = {
      {"TERM", TC_KILLPROCESS}, {"KILL", TC_KILLPROCESS}, {"SEGV", TC_TRAP},
      {"BUS", TC_TRAP},         {"ILL", TC_TRAP},         {"FPE", TC_TRAP},
      {"HUP", TC_EXCEPTION},    {"INT", TC_EXCEPTION},    {"PIPE", TC_EXCEPTION},
      {"USR1", TC_EXCEPTION},
  };
  for (const Case& c : cases) {
    ChildResult result = RunShell(std::string("kill -") + c.signal + " $$; sleep 5");
    EXPECT_EQ(result.termination, c.termination) << c.signal;
  }

  ::sigaction(SIGPIPE, &oldPipe, nullptr);
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

TEST_F(ProcessesTest, WaitLastsUntilDescendantsHaveEnded) {
  std::string marker = dir_ + "/grandchild-done";
  ChildResult result = RunShell("(sleep 1; echo done > '" + marker + "') & exit 0");
  EXPECT_EQ(result.exitCode, 0u);
  EXPECT_TRUE(fs::exists(marker)) << "the wait ended before the grandchild";
}

TEST_F(ProcessesTest, KillEndsOnlyThatProcess) {
  uint32_t pid = StartWithGrandchild(1);
  ASSERT_EQ(KillProcess(pid), NO_ERROR);
  ChildResult result;
  ASSERT_EQ(WaitProcessEnd(pid, result), NO_ERROR);
  EXPECT_EQ(result.termination, TC_KILLPROCESS);
  ASSERT_EQ(ReapProcessTree(pid), NO_ERROR);
  EXPECT_TRUE(fs::exists(marker())) << "the grandchild was killed too, or not waited for";
}

TEST_F(ProcessesTest, KillTreeEndsTheWholeGroup) {
  uint32_t pid = StartWithGrandchild(30);
  ASSERT_EQ(KillProcessTree(pid), NO_ERROR);
  ChildResult result;
  ASSERT_EQ(WaitProcessEnd(pid, result), NO_ERROR);
  ASSERT_EQ(ReapProcessTree(pid), NO_ERROR);
  EXPECT_FALSE(fs::exists(marker()));
}

TEST_F(ProcessesTest, ChildDoesNotInheritDescriptors) {
  int fd = ::open(dir_.c_str(), O_RDONLY);  // deliberately without close-on-exec
  ASSERT_GE(fd, 3);
  ChildResult result = RunShell("test -e /dev/fd/" + std::to_string(fd));
  ::close(fd);
  EXPECT_EQ(result.exitCode, 1u);
}

}  // namespace

namespace {

// A process that starts a long child and is then killed outright leaves no
// child running: the child ends with the thread that started it.
TEST_F(ProcessesTest, ChildEndsWhenItsStarterIsKilled) {
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  pid_t starter = ::fork();
  ASSERT_GE(starter, 0);
  if (starter == 0) {
    uint32_t pid = 0;
    if (StartProcess({"sleep", "100"}, pid) != NO_ERROR) ::_exit(1);
    (void)!::write(report[1], &pid, sizeof pid);
    ::pause();
    ::_exit(0);
  }
  ::close(report[1]);
  uint32_t child = 0;
  ASSERT_EQ(::read(report[0], &child, sizeof child), static_cast<ssize_t>(sizeof child));
  ::close(report[0]);
  ASSERT_EQ(::kill(starter, SIGKILL), 0);
  ASSERT_EQ(::waitpid(starter, nullptr, 0), starter);
  // The orphan comes to this process, the subreaper, once it has ended.
  bool ended = false;
  for (int i = 0; i < 500 && !ended; ++i) {
    ended = ::waitpid(static_cast<pid_t>(child), nullptr, WNOHANG) == static_cast<pid_t>(child);
    if (!ended) ::usleep(10 * 1000);
  }
  EXPECT_TRUE(ended) << "the child outlived the process that started it";
  if (!ended) ::kill(static_cast<pid_t>(child), SIGKILL);
}

}  // namespace
