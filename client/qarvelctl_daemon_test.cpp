// The operator's work with QarvelCtl against the real QarvelD: a job added,
// watched, held, released and deleted; the stop; a second daemon on the same
// socket; a socket left behind by a killed daemon.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "client/qarvelctl_runner.h"
#include "daemon/messages/message_catalog.h"
#include "platform/local_pipe.h"
#include "tests/support/daemon_fixture.h"

namespace {

using qarvel_test::DaemonProcess;
using qarvel_test::FileExists;
using qarvel_test::WaitFor;
using qarvel_test::WriteFile;

std::string Msg(uint32_t n) { return Shown(MessageText(n)); }

std::string Count(uint32_t n, uint32_t count) {
  char text[256];
  std::snprintf(text, sizeof text, MessageText(n), count);
  return Shown(text);
}

size_t CountOf(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The download runs until it is killed.
constexpr const char* kConfig =
    "JobPath jobs\nDownload incoming\nGetExec /bin/sh -c \"exec sleep 60\" %U\n"
    "Interval 1\nLocalInterval 1\nLimitProcess 1\n";

class QarvelCtlDaemonTest : public ::testing::Test {
 protected:
  ClientRun ctl(const std::vector<std::string>& args, const DaemonProcess& at) {
    return RunQarvelCtl(args, "LC_ALL=C QARVEL_PIPE_DIR=" + ShellQuoted(at.dir()), QARVELCTL_PATH,
                        at.path(".ctl.err"));
  }
  ClientRun ctl(const std::vector<std::string>& args) { return ctl(args, daemon); }
  // Asks until the answer is `expected` (the daemon's passes need their time).
  bool answersSoon(const std::vector<std::string>& args, const std::string& expected) {
    return WaitFor([&] { return ctl(args).out == expected; });
  }

  DaemonProcess daemon{QARVEL_DAEMON_BINARY};
};

TEST_F(QarvelCtlDaemonTest, OperatorAddsWatchesHoldsReleasesDeletesAndStops) {
  daemon.writeConfig(kConfig);
  daemon.start();
  ASSERT_TRUE(answersSoon({"ping"}, Msg(59)));
  EXPECT_EQ(ctl({"list"}).out, Msg(48));

  WriteFile(daemon.path("alice.job"), "User alice\nURL http://h/a\n");
  ClientRun add = ctl({"add", daemon.path("alice.job")});
  EXPECT_EQ(add.exitCode, 0) << add.err;
  char added[256];
  std::snprintf(added, sizeof added, MessageText(56), "alice.job");
  EXPECT_EQ(add.out, added + Msg(53));
  ASSERT_TRUE(answersSoon({"list-active"}, "alice: http://h/a\n" + Count(60, 1)));
  EXPECT_TRUE(ctl({"list"}).out.starts_with("::\nalice active 0 http://h/a "));

  // Found ignoring case; the answer names the URL in the canonical form of
  // what was asked.
  EXPECT_EQ(ctl({"hold", "HTTP://H/a"}).out, "HTTP://H/a" + Msg(54));
  ASSERT_TRUE(answersSoon({"list-held"}, "alice: http://h/a\n" + Count(60, 1)));
  EXPECT_EQ(ctl({"release", "http://h/a"}).out, "http://h/a" + Msg(97));
  ASSERT_TRUE(answersSoon({"list-active"}, "alice: http://h/a\n" + Count(60, 1)));

  EXPECT_EQ(ctl({"delete", "http://h/a"}).out, "http://h/a" + Msg(50));
  ASSERT_TRUE(answersSoon({"list"}, Msg(48)));
  EXPECT_FALSE(FileExists(daemon.path("jobs/alice.job")));

  EXPECT_EQ(ctl({"stop"}).out, Msg(58));
  EXPECT_EQ(daemon.waitExit(), 0);
  auto lines = daemon.logLines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], std::string("[000] ") + MessageText(21));
  EXPECT_EQ(lines.back(), std::string("[000] ") + MessageText(2));
  EXPECT_EQ(ctl({"ping"}).exitCode, 1);
}

TEST_F(QarvelCtlDaemonTest, SecondDaemonWaitsForTheSocketAndTakesItOver) {
  daemon.writeConfig(kConfig);
  daemon.start();
  ASSERT_TRUE(answersSoon({"ping"}, Msg(59)));

  DaemonProcess second{QARVEL_DAEMON_BINARY};
  second.writeConfig(kConfig);
  second.start({}, {{"QARVEL_PIPE_DIR", daemon.dir()}});
  ASSERT_TRUE(second.waitForLog("DosCreateNPipe"));
  EXPECT_EQ(ctl({"stop"}).out, Msg(58));
  EXPECT_EQ(daemon.waitExit(), 0);

  ASSERT_TRUE(answersSoon({"ping"}, Msg(59)));  // the second one now
  EXPECT_TRUE(second.running());
  EXPECT_EQ(CountOf(second.log(), "DosCreateNPipe"), 1u);
  EXPECT_EQ(ctl({"stop"}).out, Msg(58));
  EXPECT_EQ(second.waitExit(), 0);
}

TEST_F(QarvelCtlDaemonTest, SocketOfAKilledDaemonIsReplaced) {
  daemon.writeConfig(kConfig);
  daemon.start();
  ASSERT_TRUE(answersSoon({"ping"}, Msg(59)));
  daemon.signal(SIGKILL);
  daemon.waitExit();
  ASSERT_TRUE(FileExists(daemon.socketPath()));
  EXPECT_EQ(ctl({"ping"}).exitCode, 1);

  daemon.start();
  ASSERT_TRUE(answersSoon({"ping"}, Msg(59)));
  EXPECT_EQ(CountOf(daemon.log(), "DosCreateNPipe"), 0u);
  daemon.signal(SIGTERM);
  EXPECT_EQ(daemon.waitExit(), 0);
}

TEST_F(QarvelCtlDaemonTest, TerminationSignalStopsTheDaemonWhileAClientIsConnected) {
  daemon.writeConfig(kConfig);
  daemon.start();
  ASSERT_TRUE(answersSoon({"ping"}, Msg(59)));
  std::string saved = getenv("QARVEL_PIPE_DIR") ? getenv("QARVEL_PIPE_DIR") : "";
  setenv("QARVEL_PIPE_DIR", daemon.dir().c_str(), 1);
  LocalPipe idle;
  ApiRet opened = idle.open(MessageText(84));
  if (saved.empty()) unsetenv("QARVEL_PIPE_DIR"); else setenv("QARVEL_PIPE_DIR", saved.c_str(), 1);
  ASSERT_EQ(opened, NO_ERROR);
  const std::string ping("\x1b\x01\0\0\0\0\0\0\0", 9);
  ASSERT_EQ(idle.write(ping.data(), ping.size()), NO_ERROR);
  std::string answer;
  while (answer.empty() || answer.back() != '\x1b') {
    char bytes[64];
    size_t got = 0;
    if (idle.read(bytes, sizeof bytes, got, 20000) != NO_ERROR || got == 0) break;
    answer.append(bytes, got);
  }
  ASSERT_EQ(answer, MessageText(59));  // it is the client being served now

  daemon.signal(SIGTERM);
  EXPECT_EQ(daemon.waitExit(), 0);
  EXPECT_FALSE(FileExists(daemon.socketPath()));
}

}  // namespace
