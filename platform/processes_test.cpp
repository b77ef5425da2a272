#include "platform/processes.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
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
    ChildProcess child;
    EXPECT_EQ(child.start({"sh", "-c", script}), NO_ERROR);
    ChildResult result;
    EXPECT_EQ(child.waitEnd(result), NO_ERROR);
    EXPECT_EQ(child.reap(), NO_ERROR);
    return result;
  }

  // A shell that starts a grandchild, which writes marker() after `seconds`,
  // and then runs `then`; answers once the grandchild exists.
  ChildProcess StartWithGrandchild(int seconds, const std::string& then = "wait") {
    std::string ready = dir_ + "/ready";
    std::string script = "(sleep " + std::to_string(seconds) + "; echo alive > '" + marker() +
                         "') & echo > '" + ready + "'; " + then;
    ChildProcess child;
    EXPECT_EQ(child.start({"sh", "-c", script}), NO_ERROR);
    WaitForFile(ready);
    return child;
  }
  static void WaitForFile(const std::string& path) {
    for (int i = 0; i < 3000 && !fs::exists(path); ++i) ::usleep(10 * 1000);
    EXPECT_TRUE(fs::exists(path)) << path;
  }
  std::string marker() const { return dir_ + "/grandchild-alive"; }

  std::string dir_;
};

TEST_F(ProcessesTest, ExitCodeIsReported) {
  ChildResult result = RunShell("exit 7");
  EXPECT_EQ(result.termination, TC_EXIT);
  EXPECT_EQ(result.exitCode, 7u);
}

// A program found on PATH is found again without a search while it starts;
// one that is gone is searched for anew, a changed PATH is searched, and
// after ForgetResolvedPrograms a program laid earlier on PATH wins.
TEST_F(ProcessesTest, PathSearchIsKeptUntilItNoLongerHolds) {
  const char* saved = ::getenv("PATH");
  const std::string oldPath = saved ? saved : "";
  for (const char* sub : {"first", "second"}) fs::create_directories(dir_ + "/" + sub);
  auto lay = [this](const char* sub, int code) {
    const std::string file = dir_ + "/" + sub + "/qarvel-path-probe";
    std::ofstream(file) << "#!/bin/sh\nexit " << code << "\n";
    fs::permissions(file, fs::perms::owner_all);
  };
  auto exitOf = [](ApiRet& started) {
    ChildProcess child;
    started = child.start({"qarvel-path-probe"});
    ChildResult result;
    if (started == NO_ERROR) {
      EXPECT_EQ(child.waitEnd(result), NO_ERROR);
      EXPECT_EQ(child.reap(), NO_ERROR);
    }
    return result.exitCode;
  };
  const std::string both = dir_ + "/first:" + dir_ + "/second:" + oldPath;
  ::setenv("PATH", both.c_str(), 1);
  lay("second", 2);
  ApiRet started = NO_ERROR;
  EXPECT_EQ(exitOf(started), 2u);
  lay("first", 1);
  EXPECT_EQ(exitOf(started), 2u) << "the program found first is kept";
  fs::remove(dir_ + "/second/qarvel-path-probe");
  EXPECT_EQ(exitOf(started), 1u) << "a program that is gone is searched again";
  lay("second", 2);
  const std::string secondOnly = dir_ + "/second:" + oldPath;
  ::setenv("PATH", secondOnly.c_str(), 1);
  EXPECT_EQ(exitOf(started), 2u) << "another PATH is searched";
  ::setenv("PATH", both.c_str(), 1);
  EXPECT_EQ(exitOf(started), 1u);
  fs::remove(dir_ + "/first/qarvel-path-probe");
  fs::remove(dir_ + "/second/qarvel-path-probe");
  EXPECT_NE(exitOf(started), 1u);
  EXPECT_EQ(started, ERROR_FILE_NOT_FOUND) << "nothing left to start";
  lay("second", 2);
  EXPECT_EQ(exitOf(started), 2u);
  lay("first", 1);
  ForgetResolvedPrograms();
  EXPECT_EQ(exitOf(started), 1u) << "after a reload PATH is searched again";
  ::setenv("PATH", oldPath.c_str(), 1);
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
    ChildProcess child;
    EXPECT_EQ(child.start({c.program}), c.expected) << c.program;
    EXPECT_EQ(child.pid(), 0u) << c.program;
    EXPECT_NE(child.terminate(), NO_ERROR) << "no child, nothing to signal";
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

TEST_F(ProcessesTest, TerminateEndsTheWholeGroup) {
  ChildProcess child = StartWithGrandchild(30);
  ASSERT_EQ(child.terminate(), NO_ERROR);
  ChildResult result;
  ASSERT_EQ(child.waitEnd(result), NO_ERROR);
  EXPECT_EQ(result.termination, TC_KILLPROCESS);
  ASSERT_EQ(child.reap(), NO_ERROR);  // at once: the grandchild got it too
  EXPECT_FALSE(fs::exists(marker()));
}

// The child has ended, but the run lasts while its group lives: a signal
// still reaches what it left behind.
TEST_F(ProcessesTest, SignalsReachTheGroupAfterTheChildHasEnded) {
  ChildProcess child = StartWithGrandchild(30, "exit 0");
  ChildResult result;
  ASSERT_EQ(child.waitEnd(result), NO_ERROR);
  EXPECT_EQ(result.exitCode, 0u);
  auto reaped = std::async(std::launch::async, [&] { return child.reap(); });
  ASSERT_EQ(reaped.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout)
      << "the reap did not wait for the grandchild";
  ASSERT_EQ(child.kill(), NO_ERROR);
  ASSERT_EQ(reaped.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(reaped.get(), NO_ERROR);
  EXPECT_FALSE(fs::exists(marker()));
  EXPECT_EQ(child.terminate(), NO_ERROR);  // reaped: nothing is signalled any more
}

// A descendant that left its group comes back to this process when its
// parent ends; only such strays are reaped, never a child of this process's
// own group, which someone else may wait for.
TEST_F(ProcessesTest, StraysAreReapedAndOtherChildrenAreLeft) {
  std::string strayPid = dir_ + "/stray";
  ChildProcess child;
  ASSERT_EQ(child.start({"sh", "-c", "setsid sh -c 'echo $$ > \"$0\"; exec sleep 0.2' '" + strayPid + "' & exit 0"}),
            NO_ERROR);
  ASSERT_EQ(child.reap(), NO_ERROR);
  WaitForFile(strayPid);
  pid_t stray = 0;
  for (int i = 0; i < 3000 && stray == 0; ++i) {  // the file may be seen before its number is in it
    std::ifstream in(strayPid);
    if (!(in >> stray)) ::usleep(10 * 1000);
  }
  ASSERT_GT(stray, 0);
  pid_t own = ::fork();
  ASSERT_GE(own, 0);
  if (own == 0) ::_exit(0);

  // Both end; only the stray goes.
  bool strayGone = false;
  for (int i = 0; i < 1000 && !strayGone; ++i) {
    ReapStrayChildren();
    strayGone = ::waitpid(stray, nullptr, WNOHANG) < 0 && errno == ECHILD;
    if (!strayGone) ::usleep(10 * 1000);
  }
  EXPECT_TRUE(strayGone) << "the stray was never reaped";
  EXPECT_EQ(::waitpid(own, nullptr, 0), own) << "a child of the own group was taken";
}

// A started child is awaited from its start until its reap, or until the
// last copy of its ChildProcess goes: a slot that outlived its child would
// hide the end of whatever got the number next.
TEST_F(ProcessesTest, ChildIsAwaitedUntilItIsReaped) {
  ChildProcess child;
  ASSERT_EQ(child.start({"sh", "-c", "exit 0"}), NO_ERROR);
  const int pid = static_cast<int>(child.pid());
  EXPECT_TRUE(IsAwaitedChild(pid));
  ChildResult result;
  ASSERT_EQ(child.waitEnd(result), NO_ERROR);
  EXPECT_TRUE(IsAwaitedChild(pid)) << "ended but not yet reaped";
  ASSERT_EQ(child.reap(), NO_ERROR);
  EXPECT_FALSE(IsAwaitedChild(pid));

  pid_t left = 0;
  {
    ChildProcess dropped;
    ASSERT_EQ(dropped.start({"sh", "-c", "exit 0"}), NO_ERROR);
    left = static_cast<pid_t>(dropped.pid());
  }
  EXPECT_FALSE(IsAwaitedChild(left));
  EXPECT_EQ(::waitpid(left, nullptr, 0), left);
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
    ChildProcess sleeper;
    if (sleeper.start({"sleep", "100"}) != NO_ERROR) ::_exit(1);
    uint32_t pid = sleeper.pid();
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
  if (!ended && child > 0) ::kill(static_cast<pid_t>(child), SIGKILL);
}

}  // namespace
