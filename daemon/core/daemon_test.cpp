// The daemon as a process: exit codes, banner, start and stop lines, signals,
// the form of log lines and the scan cycle's reports.
#include <gtest/gtest.h>
#include <signal.h>

#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <regex>
#include <thread>
#include <string>

#include "daemon/messages/message_catalog.h"
#include "tests/support/daemon_fixture.h"

using qarvel_test::DaemonProcess;
using qarvel_test::ListDirectory;

namespace {

// Pads the code to at least three digits, so 0 gives "[000] " and 252 gives "[252] "; even a
// ten-digit code fits the 16 bytes.
std::string Line(unsigned code, const std::string& text) {
  char prefix[16];
  std::snprintf(prefix, sizeof prefix, "[%03u] ", code);
  return prefix + text;
}

std::string Message(unsigned n) { return MessageText(n); }

// Each test gets a fixture of its own, and with it a fresh DaemonProcess, so no configuration or
// log carries over.
class DaemonTest : public ::testing::Test {
 protected:
  DaemonProcess daemon{QARVEL_DAEMON_BINARY};

  // `extra` is appended after the last line, so it must bring its own newline. The one-second
  // intervals let several cycles pass within a test.
  void WriteValidConfig(const std::string& extra = "") {
    daemon.writeConfig("JobPath jobs\nDownload incoming\nGetExec /bin/true %U\nInterval 1\n"
                       "LocalInterval 1\n" + extra);
  }
};

TEST_F(DaemonTest, AnyArgumentPrintsBannerAndCreatesNothing) {
  daemon.writeConfig("JobPath jobs\n");
  daemon.start({"--help"});
  EXPECT_EQ(daemon.waitExit(), 255);
#if QARVEL_BINLOG
  std::string expected = "Compiled with BinLog feature(s)\n";
#else
  std::string expected = "Compiled without BinLog feature(s)\n";
#endif
  // The catalog text serves as the format here. The version is spelled out, so a change of
  // kVersionText must be repeated in this line.
  char banner[512];
  std::snprintf(banner, sizeof banner, MessageText(71), "28.07.1999 #2.1.2");
  EXPECT_EQ(daemon.stdoutText(), expected + banner);
  // The list is compared whole: a log file or the configured "jobs" directory would make it
  // differ.
  EXPECT_EQ(ListDirectory(daemon.dir()),
            (std::vector<std::string>{".stderr", ".stdout", "QarvelD", "QarvelD.cnf"}));
}

TEST_F(DaemonTest, MissingConfigurationExits128WithMessages43And25) {
  daemon.start();
  EXPECT_EQ(daemon.waitExit(), 128);
  char text[600];
  std::snprintf(text, sizeof text, MessageText(43), daemon.configPath().c_str());
  // The whole log is these two lines. Their codes, 110 and 0, are separate from the exit code 128.
  EXPECT_EQ(daemon.logLines(),
            (std::vector<std::string>{Line(110, text), Line(0, Message(25))}));
}

TEST_F(DaemonTest, EmptyConfigurationReportsEveryMissingKey) {
  daemon.writeConfig("");
  daemon.start();
  EXPECT_EQ(daemon.waitExit(), 128);
  auto lines = daemon.logLines();
  std::vector<std::string> expected;
  // The vectors are compared in order, so the keys must stand here in the order the daemon reports
  // them.
  for (const char* key : {"GetExec", "JobPath", "Download"}) {
    char text[200];
    std::snprintf(text, sizeof text, MessageText(42), key);
    expected.push_back(Line(128, text));
  }
  expected.push_back(Line(0, Message(25)));
  EXPECT_EQ(lines, expected);
}

TEST_F(DaemonTest, LogLinesHaveStampCodeTextAndCrLf) {
  WriteValidConfig();
  daemon.start();
  ASSERT_TRUE(daemon.waitForLog(Message(1)));
  daemon.signal(SIGTERM);
  EXPECT_EQ(daemon.waitExit(), 0);
  std::string log = daemon.log();
  std::regex line(R"( \d\d (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) \d\d:\d\d:\d\d \[\d{3,}\] [^\r\n]*\r\n)");
  std::string rest = log;
  std::smatch match;
  int count = 0;
  // match_continuous makes each match begin where the last one ended. Text that breaks the form
  // stops the loop and stays in `rest`, where the check below shows it.
  while (std::regex_search(rest, match, line, std::regex_constants::match_continuous)) {
    rest = match.suffix();
    ++count;
  }
  // An empty log would also leave `rest` empty; the count rules that out.
  EXPECT_GE(count, 3);
  EXPECT_EQ(rest, "") << log;
}

class SignalStopTest : public DaemonTest, public ::testing::WithParamInterface<int> {};

TEST_P(SignalStopTest, SignalStopsInOrderWithMessages23Then2) {
  WriteValidConfig();
  daemon.start();
  ASSERT_TRUE(daemon.waitForLog(Message(1)));
  daemon.signal(GetParam());
  ASSERT_EQ(daemon.waitExit(), 0);
  auto lines = daemon.logLines();
  // Needed before the indexing: on a log of fewer than two lines, size() - 2 would wrap around to
  // a huge index.
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[lines.size() - 2], Line(0, Message(23)));
  EXPECT_EQ(lines.back(), Line(0, Message(2)));
}

INSTANTIATE_TEST_SUITE_P(TerminationSignals, SignalStopTest,
                         ::testing::Values(SIGINT, SIGTERM, SIGQUIT));

TEST_F(DaemonTest, StartLogsMessage20WithoutSpecJobPath) {
  WriteValidConfig();
  daemon.start();
  ASSERT_TRUE(daemon.waitForLog(Message(1)));
  daemon.signal(SIGINT);
  ASSERT_EQ(daemon.waitExit(), 0);
  auto lines = daemon.logLines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], Line(0, Message(20)));
  EXPECT_EQ(lines[1], Line(0, Message(1)));
}

TEST_F(DaemonTest, MissingJobDirectoryIsReportedWithItsPatternOnceWhileItLasts) {
  WriteValidConfig("SpecJobPath special\n");
  daemon.start();
  ASSERT_TRUE(daemon.waitForLog(Message(1)));
  // The special job directory is not created for the daemon: it stays missing.
  std::string pattern = daemon.path("special") + "/*: ";
  auto reports = [&] {
    std::string log = daemon.log();
    size_t n = 0;
    for (size_t at = log.find(pattern); at != std::string::npos; at = log.find(pattern, at + 1)) ++n;
    return n;
  };
  EXPECT_TRUE(qarvel_test::WaitFor([&] { return reports() >= 1; }));
  std::this_thread::sleep_for(std::chrono::seconds(3));  // three more scan cycles
  daemon.signal(SIGTERM);
  EXPECT_EQ(daemon.waitExit(), 0);
  EXPECT_EQ(reports(), 1u) << daemon.log();
}

}  // namespace

namespace {

// One raw request on the control socket; answers what came back up to ESC.
std::string Request(const std::string& socketPath, unsigned char option, unsigned char command,
                    unsigned char group) {
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socketPath.c_str());
  // A failed connection gives an empty answer instead of a test failure, so that a caller can poll
  // until the daemon listens.
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return "";
  }
  // Nine bytes: ESC first, then option, command, a zero, the group and four more zeros.
  unsigned char request[9] = {0x1B, option, command, 0, group, 0, 0, 0, 0};
  (void)!write(fd, request, sizeof request);
  std::string answer;
  char buffer[1024];
  for (;;) {
    // A stream may deliver the answer in pieces, so reading goes on until a piece ends in ESC, the
    // daemon closes the connection or the read fails. A final ESC stays in the returned text.
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    answer.append(buffer, static_cast<size_t>(n));
    if (answer.back() == '\x1B') break;
  }
  close(fd);
  return answer;
}

TEST_F(DaemonTest, RereadWakesTheScanAtOnce) {
  // WriteValidConfig would not do here: with its Interval of 1 the periodic scan would find the
  // job even if the request woke nothing.
  daemon.writeConfig("JobPath jobs\nDownload incoming\nGetExec /bin/true %U\nInterval 600\n"
                     "LocalInterval 1\n");
  daemon.start();
  ASSERT_TRUE(daemon.waitForLog(Message(1)));
  // The socket file exists a moment before the daemon listens: ping until it answers.
  ASSERT_TRUE(qarvel_test::WaitFor([&] { return Request(daemon.socketPath(), 0x01, 0, 0) == Message(59); }));
  qarvel_test::WriteFile(daemon.path("jobs/a.job"), "User u\nURL http://h/a\n");
  EXPECT_EQ(Request(daemon.socketPath(), 0, 0x80, 0x40), Message(53));
  // Without the wake-up the next scan would come ten minutes later.
  EXPECT_TRUE(daemon.waitForLog(Message(5), std::chrono::seconds(15)));
  // The same command byte with group 0x10 ends the daemon. No signal is sent, yet the exit code is
  // 0 as after one.
  EXPECT_EQ(Request(daemon.socketPath(), 0, 0x80, 0x10), Message(58));
  EXPECT_EQ(daemon.waitExit(), 0);
  // The stop reason comes before the lines of emptying the queue.
  auto lines = daemon.logLines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), Line(0, Message(21))), lines.end());
  EXPECT_EQ(lines.back(), Line(0, Message(2)));
}

// The thread that reads the termination signals is started first; without
// it no signal could stop the daemon, so the start ends like that of any
// other worker thread.
TEST_F(DaemonTest, SignalThreadThatCannotStartEndsTheStartWith252) {
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "a sanitizer's shadow memory does not fit the limited address space";
#endif
  WriteValidConfig();
  // Thread stacks larger than the whole address space the daemon may use:
  // no thread can start.
  struct rlimit stack {}, space {};
  ASSERT_EQ(::getrlimit(RLIMIT_STACK, &stack), 0);
  ASSERT_EQ(::getrlimit(RLIMIT_AS, &space), 0);
  // Only the soft limits change, to a stack of 8 GiB in an address space of 2 GiB; the hard limits
  // stay, so the old values can be put back.
  struct rlimit hugeStack = {8ULL << 30, stack.rlim_max}, smallSpace = {2ULL << 30, space.rlim_max};
  // A soft limit cannot be raised above its hard limit, so a hard stack limit under 8 GiB rules
  // this test out.
  if (stack.rlim_max != RLIM_INFINITY && stack.rlim_max < hugeStack.rlim_cur) GTEST_SKIP() << "stack limit fixed";
  // The limits are set on the test process because a child inherits them, and are put back as soon
  // as the daemon has been started.
  ASSERT_EQ(::setrlimit(RLIMIT_STACK, &hugeStack), 0);
  ASSERT_EQ(::setrlimit(RLIMIT_AS, &smallSpace), 0);
  daemon.start();
  ::setrlimit(RLIMIT_AS, &space);
  ::setrlimit(RLIMIT_STACK, &stack);
  EXPECT_EQ(daemon.waitExit(), 252);
  auto lines = daemon.logLines();
  // The failure shows twice, as the code of this log line and as the exit code. The line is
  // searched for anywhere, as others may surround it.
  EXPECT_NE(std::find(lines.begin(), lines.end(), Line(252, Message(31))), lines.end()) << daemon.log();
}

}  // namespace
