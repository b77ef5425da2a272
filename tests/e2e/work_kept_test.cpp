// Work the daemon must neither lose nor do twice: job and special job files
// that cannot be deleted once their work is done, and a stop that races a
// download finishing.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "daemon/messages/message_catalog.h"
#include "tests/e2e/e2e_support.h"

namespace {

using namespace e2e;

constexpr uint32_t kMsgCompleted = 4;
constexpr uint32_t kMsgCannotDelete = 100;
constexpr uint32_t kMsgDeletedAtLast = 101;

// Catalog message `n` with its one "%s" filled in.
std::string Filled(uint32_t n, const std::string& value) {
  std::string text = MessageText(n);
  const size_t at = text.find("%s");
  return at == std::string::npos ? text : text.replace(at, 2, value);
}

// Runs a command in the mount namespace of process `pid`; true when it ran
// and ended with 0.
bool InNamespaceOf(pid_t pid, const std::string& command) {
  const std::string line = "nsenter -t " + std::to_string(pid) + " -m -- " + command + " >/dev/null 2>&1";
  return std::system(line.c_str()) == 0;
}

// The daemon runs in a private mount namespace of its own, where a folder of
// the site can be made read-only for it alone: the test still writes there.
class FolderSwitch {
 public:
  FolderSwitch(Site& site) : site_(site) {
    site.daemon.setLauncher({"/usr/bin/unshare", "--mount", "--propagation", "private", "--"});
  }
  // Why the namespace cannot be had here, or "".
  static std::string unavailable() {
    if (geteuid() != 0) return "needs root for a mount namespace";
    if (std::system("unshare --mount --propagation private -- true >/dev/null 2>&1") != 0)
      return "unshare --mount does not work here";
    if (access("/usr/bin/nsenter", X_OK) != 0) return "nsenter is missing";
    return {};
  }
  bool readOnly(const std::string& folder) {
    const std::string path = site_.path(folder);
    return InNamespaceOf(site_.daemon.pid(), "mount --bind " + path + " " + path) &&
           InNamespaceOf(site_.daemon.pid(), "mount -o remount,bind,ro " + path);
  }
  bool writable(const std::string& folder) {
    return InNamespaceOf(site_.daemon.pid(), "umount " + site_.path(folder));
  }

 private:
  Site& site_;
};

TEST(WorkKeptTest, FoldersThatRefuseDeletesRunEveryJobOnceAndReportEachFileOnce) {
  if (std::string why = FolderSwitch::unavailable(); !why.empty()) GTEST_SKIP() << why;
  Site site;
  FolderSwitch folders(site);
  site.configure("SpecJobPath special\n", 4);
  ::mkdir(site.path("jobs").c_str(), 0755);
  ::mkdir(site.path("special").c_str(), 0755);
  const int kJobs = 6;
  for (int i = 0; i < kJobs; ++i) site.publish("r" + std::to_string(i), "data");
  site.publish("s0", "data");
  site.publish("s1", "data");
  site.start();
  ASSERT_TRUE(site.daemon.waitForLog(MessageText(1)));

  // Jobs finish while their folder refuses deletes.
  ASSERT_TRUE(folders.readOnly("jobs"));
  for (int i = 0; i < kJobs; ++i) site.dropJob("r" + std::to_string(i), "ro");
  for (int i = 0; i < kJobs; ++i) ASSERT_TRUE(site.waitFetched("r" + std::to_string(i))) << site.daemon.log();
  const std::string lastJob = site.path("jobs/r" + std::to_string(kJobs - 1) + ".job");
  ASSERT_TRUE(site.daemon.waitForLog(Filled(kMsgCannotDelete, lastJob))) << site.daemon.log();
  std::this_thread::sleep_for(std::chrono::seconds(4));  // several scans and passes

  // A list of URLs is converted while its folder refuses deletes.
  ASSERT_TRUE(folders.writable("jobs"));
  ASSERT_TRUE(folders.readOnly("special"));
  WriteFile(site.path("special/list"), site.url("s0") + "\r\n" + site.url("s1") + "\r\n");
  ASSERT_TRUE(site.waitFetched("s0") && site.waitFetched("s1")) << site.daemon.log();
  ASSERT_TRUE(site.daemon.waitForLog(Filled(kMsgCannotDelete, site.path("special/list")))) << site.daemon.log();
  std::this_thread::sleep_for(std::chrono::seconds(4));

  // Once the folders take deletes again, the files go.
  ASSERT_TRUE(folders.writable("special"));
  ASSERT_TRUE(site.daemon.waitForLog(Filled(kMsgDeletedAtLast, site.path("special/list")))) << site.daemon.log();
  ASSERT_TRUE(site.waitNoJobFiles()) << site.daemon.log();
  EXPECT_EQ(site.stop(), 0);

  const std::string log = site.daemon.log();
  for (int i = 0; i < kJobs; ++i) {
    const std::string name = "r" + std::to_string(i);
    EXPECT_EQ(site.started(name), 1u) << name << " ran again from its undeleted file";
    EXPECT_EQ(LoggedEnds(log, kMsgCompleted, site.url(name)), 1u) << name;
    EXPECT_EQ(CountOf(log, Filled(kMsgCannotDelete, site.path("jobs/" + name + ".job"))), 1u) << name;
    EXPECT_EQ(CountOf(log, Filled(kMsgDeletedAtLast, site.path("jobs/" + name + ".job"))), 1u) << name;
  }
  for (const char* name : {"s0", "s1"}) EXPECT_EQ(site.started(name), 1u) << name << " was queued again";
  EXPECT_EQ(CountOf(log, Filled(kMsgCannotDelete, site.path("special/list"))), 1u);
  EXPECT_FALSE(FileExists(site.path("special/list")));
}

// The downloader of the race: writes its file, says it is ready and ends
// with 0 as soon as the test lets it go.
constexpr const char* kRaceScript = R"(#!/bin/sh
name="${1##*/}"
name="${name%%.*}"
echo "start $name" >> "@SITE@/ledger"
printf data > "$2"
: > "@SITE@/ready-$name"
while [ ! -e "@SITE@/go-$name" ]; do sleep 0.002; done
exit 0
)";

TEST(WorkKeptTest, StopRacingAFinishingDownloadLosesNoJobAndRecordsNoneTwice) {
  Site site;
  site.configure();
  std::string script = kRaceScript;
  for (size_t at; (at = script.find("@SITE@")) != std::string::npos;) script.replace(at, 6, site.daemon.dir());
  WriteFile(site.path("race.sh"), script);
  ::chmod(site.path("race.sh").c_str(), 0755);
  site.daemon.writeConfig("JobPath jobs\nDownload incoming\nInterval 1\nLocalInterval 1\nBinLog history.hst\n"
                          "GetExec " + site.path("race.sh") + " %U %F\n");
  const int kRounds = 16;
  for (int round = 0; round < kRounds; ++round) {
    const std::string name = "race" + std::to_string(round);
    site.start();
    site.dropJob(name, "racer");
    ASSERT_TRUE(WaitFor([&] { return FileExists(site.path("ready-" + name)); }, kLongWait)) << site.daemon.log();
    // The download ends a little before or a little after the stop begins.
    const int offsetUs = (round % 8) * 1500 - 4000;
    auto pause = [](int us) { std::this_thread::sleep_for(std::chrono::microseconds(us)); };
    if (offsetUs < 0) {
      site.daemon.signal(SIGTERM);
      pause(-offsetUs);
      WriteFile(site.path("go-" + name), "");
    } else {
      WriteFile(site.path("go-" + name), "");
      pause(offsetUs);
      site.daemon.signal(SIGTERM);
    }
    ASSERT_EQ(site.daemon.waitExit(), 0) << site.daemon.log();
  }
  // The jobs the stops kept finish now.
  site.start();
  ASSERT_TRUE(site.waitNoJobFiles()) << site.daemon.log();
  EXPECT_EQ(site.stop(), 0);

  const std::string log = site.daemon.log();
  size_t ranTwice = 0;
  for (int round = 0; round < kRounds; ++round) {
    const std::string name = "race" + std::to_string(round);
    EXPECT_EQ(LoggedEnds(log, kMsgCompleted, site.url(name)), 1u) << name << " lost or finished twice\n" << log;
    ranTwice += site.started(name) > 1 ? 1 : 0;
  }
  // How many the stops kept depends on the timing; every one of them ran again.
  std::cout << ranTwice << " of " << kRounds << " runs were stopped and ran again\n";
#if QARVEL_BINLOG
  EXPECT_EQ(CountOf(site.annalyx(), "=====\n"), static_cast<size_t>(kRounds)) << "one record per job";
#endif
}

}  // namespace
