// The daemon as a service manager runs it: one instance per job directory,
// start-up failures on standard error, readiness and stop notifications,
// SIGHUP reading the configuration again, and missing hook scripts.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <poll.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "daemon/messages/message_catalog.h"
#include "tests/support/daemon_fixture.h"

using qarvel_test::DaemonProcess;
using qarvel_test::FileExists;
using qarvel_test::ReadFile;
using qarvel_test::WaitFor;
using qarvel_test::WriteFile;

namespace {

// Fills the one string argument of catalogue message `n`. snprintf cuts a result longer than 1023
// characters, and a comparison with the daemon's full text would then fail.
std::string Formatted(unsigned n, const std::string& value) {
  char text[1024];
  std::snprintf(text, sizeof text, MessageText(n), value.c_str());
  return text;
}

// Builds a whole log line as the daemon writes it, the code padded to three digits: 0 gives "[000]
// " and 128 gives "[128] " before the text.
std::string Line(unsigned code, const std::string& text) {
  char prefix[16];
  std::snprintf(prefix, sizeof prefix, "[%03u] ", code);
  return prefix + text;
}

// Compares whole lines, prefix included, so a line that merely contains the text is not counted.
size_t Count(const std::vector<std::string>& lines, const std::string& line) {
  return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
}

class ServiceTest : public ::testing::Test {
 protected:
  DaemonProcess daemon{QARVEL_DAEMON_BINARY};

  // A configuration whose downloader copies `source` into the job's file.
  std::string config(const std::string& source, const std::string& extra = "") const {
    // JobPath is absolute, so a second daemon given this text meets the same folder. Interval 1
    // makes the scan loop wait at most 1000 ms between cycles, which keeps the tests short.
    return "JobPath " + daemon.path("jobs") + "\nDownload incoming\nGetExec /bin/cp " + daemon.path(source) +
           " %F\nInterval 1\nLocalInterval 1\n" + extra;
  }
  // mkdir fails harmlessly when an earlier call has made the folder; its result is ignored for
  // that reason.
  void dropJob(const std::string& name) const {
    ::mkdir(daemon.path("jobs").c_str(), 0755);
    // Written under a name without the .job suffix and then renamed: the scan selects by that
    // suffix, so it cannot pick up a half-written job.
    WriteFile(daemon.path("jobs/." + name), "User u\r\nURL http://127.0.0.1/" + name + "\r\n");
    ::rename(daemon.path("jobs/." + name).c_str(), daemon.path("jobs/" + name + ".job").c_str());
  }
  // Polls for the content and not just for the file, because the copy runs in the daemon's own
  // time and may be seen unfinished.
  bool fetched(const std::string& name, const std::string& content) const {
    return WaitFor([&] { return ReadFile(daemon.path("incoming/" + name)) == content; });
  }
};

TEST_F(ServiceTest, SecondDaemonOnTheSameJobsStopsWith128AndSaysWhy) {
  daemon.writeConfig(config("one"));
  daemon.start();
  ASSERT_TRUE(daemon.waitForLog(MessageText(1)));

  DaemonProcess second{QARVEL_DAEMON_BINARY};
  // config() builds its paths from the first daemon, so both processes compete for the lock of one
  // job folder.
  second.writeConfig(config("one"));
  second.start();
  // StartDaemon returns early when the lock is refused, and RunScheduler then ends with
  // kExitInvalid because the lock is not held.
  EXPECT_EQ(second.waitExit(), 128);
  const std::string report = Line(128, Formatted(85, daemon.path("jobs")));
  // It stopped before it took in, ran or reported anything of the jobs.
  EXPECT_EQ(second.logLines(), (std::vector<std::string>{Line(0, MessageText(20)), report}));
  EXPECT_NE(second.stderrText().find(report + "\n"), std::string::npos) << second.stderrText();

  // A daemon that crashed leaves no lock behind.
  daemon.signal(SIGKILL);
  // waitExit reports a death by signal as 1000 plus the signal number, so SIGKILL (9) gives 1009
  // and cannot be confused with an exit code.
  EXPECT_EQ(daemon.waitExit(), 1000 + SIGKILL);
  second.start();
  // Message 1 is logged only after the lock is taken, so the refused first run left no such line
  // that could satisfy this wait.
  EXPECT_TRUE(second.waitForLog(MessageText(1)));
  second.signal(SIGTERM);
  EXPECT_EQ(second.waitExit(), 0);
}

TEST_F(ServiceTest, InvalidConfigurationIsAlsoShownOnStandardError) {
  // Only GetExec is checked for below: message 42 is filled with the name of the missing setting.
  daemon.writeConfig("JobPath jobs\n");
  daemon.start();
  EXPECT_EQ(daemon.waitExit(), 128);
  char text[256];
  std::snprintf(text, sizeof text, MessageText(42), "GetExec");
  EXPECT_NE(daemon.stderrText().find(Line(128, text) + "\n"), std::string::npos) << daemon.stderrText();
}

TEST_F(ServiceTest, SocketThatCannotBeMadeIsAlsoShownOnStandardError) {
  WriteFile(daemon.path("one"), "1");
  daemon.writeConfig(config("one"));
  // An ordinary file occupies the socket's path, so the pipe server cannot create its socket
  // there.
  WriteFile(daemon.socketPath(), "a file, not a socket");
  daemon.start();
  EXPECT_TRUE(WaitFor([&] { return daemon.stderrText().find("DosCreateNPipe: ") != std::string::npos; }))
      << daemon.stderrText();
  EXPECT_TRUE(daemon.running());  // it goes on without its pipe, retrying
  daemon.signal(SIGTERM);
  EXPECT_EQ(daemon.waitExit(), 0);
}

TEST_F(ServiceTest, HangUpReadsTheFileAgainAndKeepsTheSettingsWhenItIsInvalid) {
  // The two sources differ in content, so the fetched file shows which configuration its download
  // ran under.
  WriteFile(daemon.path("one"), "1");
  WriteFile(daemon.path("two"), "2");
  daemon.writeConfig(config("one"));
  daemon.start();
  dropJob("a");
  ASSERT_TRUE(fetched("a", "1"));

  daemon.writeConfig(config("two"));
  daemon.signal(SIGHUP);
  // The reload publishes the settings before it logs message 89, so a job dropped after this line
  // is certain to meet the new ones.
  ASSERT_TRUE(daemon.waitForLog(MessageText(89)));
  dropJob("b");
  EXPECT_TRUE(fetched("b", "2"));

  // No GetExec: reported as at start-up, and the last good settings go on.
  daemon.writeConfig("JobPath jobs\nDownload incoming\n");
  daemon.signal(SIGHUP);
  ASSERT_TRUE(daemon.waitForLog(MessageText(90)));
  char missing[256];
  std::snprintf(missing, sizeof missing, MessageText(42), "GetExec");
  // The two earlier configurations were valid, so the single report must come from this reload.
  EXPECT_EQ(Count(daemon.logLines(), Line(128, missing)), 1u);
  dropJob("c");
  // Content "2" shows that the settings of the second configuration survived the refused third
  // one.
  EXPECT_TRUE(fetched("c", "2"));
  EXPECT_TRUE(daemon.running());
  daemon.signal(SIGTERM);
  EXPECT_EQ(daemon.waitExit(), 0);
}

// The service manager's end of NOTIFY_SOCKET.
class NotifySocket {
 public:
  explicit NotifySocket(const std::string& path) : path_(path) {
    // Datagrams keep message borders, so one recv yields one notification. SOCK_CLOEXEC keeps the
    // descriptor out of the daemon that the test starts.
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    // On failure fd_ becomes -1, which makes next() answer "" at once and keeps the destructor
    // from closing the descriptor twice.
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ::close(std::exchange(fd_, -1));
  }
  ~NotifySocket() {
    if (fd_ >= 0) ::close(fd_);
  }
  // The next message, or "" after 20 s.
  std::string next() const {
    pollfd waiting{fd_, POLLIN, 0};
    // A timeout (0) and a poll error (-1) both end as "", so the test fails on its comparison
    // instead of hanging.
    if (fd_ < 0 || ::poll(&waiting, 1, 20000) <= 0) return {};
    char bytes[512];
    ssize_t got = ::recv(fd_, bytes, sizeof bytes, 0);
    return got > 0 ? std::string(bytes, static_cast<size_t>(got)) : std::string();
  }

 private:
  std::string path_;
  int fd_ = -1;
};

TEST_F(ServiceTest, ServiceManagerHearsReadyReloadingAndStopping) {
  WriteFile(daemon.path("one"), "1");
  daemon.writeConfig(config("one"));
  // Bound before the daemon starts, so that its first message already finds a receiver.
  NotifySocket manager(daemon.path("notify"));
  daemon.start({}, {{"NOTIFY_SOCKET", daemon.path("notify")}});
  EXPECT_EQ(manager.next(), "READY=1");
  daemon.signal(SIGHUP);
  // The timestamp after the prefix varies from run to run; rfind from position 0 therefore tests
  // only how the message begins.
  EXPECT_EQ(manager.next().rfind("RELOADING=1\nMONOTONIC_USEC=", 0), 0u);
  // READY=1 follows a reload whether the configuration was taken or refused.
  EXPECT_EQ(manager.next(), "READY=1");
  daemon.signal(SIGTERM);
  EXPECT_EQ(manager.next(), "STOPPING=1");
  EXPECT_EQ(daemon.waitExit(), 0);
}

TEST_F(ServiceTest, MissingHookScriptIsReportedOnce) {
  const std::string passes = daemon.path("passes");
  WriteFile(daemon.path("one"), "1");
  // The second lineout call, without a text, closes the file, so each pass is on disk when the
  // test reads it.
  WriteFile(daemon.path("count.rexx"), "call lineout '" + passes + "', 'pass'\ncall lineout '" + passes +
                                           "'\nreturn\n");
  daemon.writeConfig(config("one", "HookDir " + daemon.dir() +
                                       "\nHookOnAddJob no_such.rexx\nHookOnAfterScanQueue count.rexx\n"));
  daemon.start();
  char text[1024];
  std::snprintf(text, sizeof text, MessageText(91), daemon.path("no_such.rexx").c_str(), "HookOnAddJob");
  // Reported at start-up, and not again when its hook is due.
  ASSERT_TRUE(daemon.waitForLog(text));
  dropJob("a");
  ASSERT_TRUE(WaitFor([&] { return !FileExists(daemon.path("jobs/a.job")); }));
  // Three passes are 15 bytes, "pass\n" being 5. They give a repeated report time to show up
  // before the count below.
  ASSERT_TRUE(WaitFor([&] { return ReadFile(passes).size() >= 3 * std::string("pass\n").size(); }));
  EXPECT_EQ(Count(daemon.logLines(), Line(2, text)), 1u);
  daemon.signal(SIGTERM);
  EXPECT_EQ(daemon.waitExit(), 0);
}

}  // namespace
