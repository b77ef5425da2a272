// Jobs that start the moment a slot frees (StartOnFree) and job files seen
// the moment they land (WatchJobPath), with real downloads: the queue passes
// and the periodic scans are set so far apart that only the new settings can
// explain a prompt start, and retries must still keep the pace of the passes.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "daemon/messages/message_catalog.h"
#include "tests/e2e/e2e_support.h"

namespace {

using namespace e2e;
using Clock = std::chrono::steady_clock;

// Far longer than any of these tests may take.
const std::string kSlowPasses = "Interval 60\nLocalInterval 60\n";
const std::string kBothOn = "StartOnFree 1\nWatchJobPath 1\n";
constexpr auto kPrompt = std::chrono::seconds(15);

class ArrivalTest : public ::testing::Test {
 protected:
  // The daemon answers once its first scan cycle has let go of the queue.
  void startAndWaitForFirstScan() {
    site.start();
    ASSERT_TRUE(site.daemon.waitForLog(MessageText(1)));
    ASSERT_TRUE(WaitFor([&] { return site.ctl({"list-held"}).exitCode == 0; }, kLongWait));
  }

  void expectNoneOverLimit() {
    for (const std::string& line : site.ledger()) {
      EXPECT_NE(line.rfind("over", 0), 0u) << "more downloads ran at once than LimitProcess allows";
    }
  }

  Site site;
};

TEST_F(ArrivalTest, DroppedJobAndUrlListStartWithoutWaitingForTheScanOrThePass) {
  site.configure(kSlowPasses + kBothOn + "SpecJobPath special\n");
  for (const char* name : {"a", "b", "listed"}) site.publish(name, name);
  ::mkdir(site.path("special").c_str(), 0755);
  startAndWaitForFirstScan();

  site.dropJob("a", "alice");
  ASSERT_TRUE(site.waitFetched("a", kPrompt)) << site.daemon.log();
  ASSERT_TRUE(site.waitNoJobFiles(kPrompt));
  // Idle again: the next file is seen as promptly, also one written in place.
  WriteFile(site.path("jobs/b.job"), "User bob\r\nURL " + site.url("b") + "\r\n");
  ASSERT_TRUE(site.waitFetched("b", kPrompt)) << site.daemon.log();
  WriteFile(site.path("special/urls"), site.url("listed") + "\n");
  ASSERT_TRUE(site.waitFetched("listed", kPrompt)) << site.daemon.log();
  ASSERT_TRUE(site.waitNoJobFiles(kPrompt));

  EXPECT_EQ(ReadFile(site.path("incoming/a.dat")), "a");
  EXPECT_EQ(ReadFile(site.path("incoming/listed.dat")), "listed");
  EXPECT_EQ(site.stop(), 0);
  const std::string log = site.daemon.log();
  for (const char* name : {"a", "b", "listed"}) EXPECT_EQ(LoggedEnds(log, 4, site.url(name)), 1u) << name;
}

TEST_F(ArrivalTest, ShortJobsRefillFreeSlotsAtOnceButNeverRunMoreThanTheLimit) {
  // At one pass per 30 s, 50 jobs five at a time would take five minutes.
  site.configure("Interval 60\nLocalInterval 30\n" + kBothOn, 5);
  const int kJobs = 50;
  for (int i = 0; i < kJobs; ++i) site.publish("s" + std::to_string(i), std::string(4096, 'x'));
  startAndWaitForFirstScan();
  for (int i = 0; i < kJobs; ++i) site.dropJob("s" + std::to_string(i), "u" + std::to_string(i % 3));

  ASSERT_TRUE(site.waitNoJobFiles(std::chrono::seconds(40))) << site.jobFiles().size() << " jobs left";
  EXPECT_EQ(site.stop(), 0);
  expectNoneOverLimit();
  for (int i = 0; i < kJobs; ++i) EXPECT_EQ(site.fetched("s" + std::to_string(i)), 1u) << i;
  EXPECT_EQ(CountOf(site.daemon.log(), MessageText(4)), static_cast<size_t>(kJobs));
}

TEST_F(ArrivalTest, FailingJobIsRetriedAtThePaceOfThePassesWhileOtherRunsEndAroundIt) {
  site.configure("Repeat 3\nLocalInterval 1\nInterval 60\n" + kBothOn, 3);
  // Two downloads at a time end every 0.2 s for about five seconds, each
  // waking an early pass.
  const int kStream = 24;
  for (int i = 0; i < kStream; ++i) site.publishSlow("r" + std::to_string(i), 4, 100);
  startAndWaitForFirstScan();
  site.dropJob("late", "carol");  // not on the server: every run fails
  for (int i = 0; i < kStream; ++i) site.dropJob("r" + std::to_string(i), "dave");

  std::vector<Clock::time_point> runs;
  ASSERT_TRUE(WaitFor(
      [&] {
        while (runs.size() < site.server->requests("/late.dat")) runs.push_back(Clock::now());
        return runs.size() >= 3;
      },
      std::chrono::seconds(30)));
  // A failed run goes back to the waiting jobs at the next regular pass and
  // may start from the one after it on, a LocalInterval later: never sooner,
  // however many early passes the other downloads wake.
  for (size_t i = 1; i < runs.size(); ++i) {
    const auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(runs[i] - runs[i - 1]);
    EXPECT_GE(gap.count(), 900) << "retry " << i << " came after " << gap.count() << " ms";
  }
  ASSERT_TRUE(site.answersSoon({"list-held"}, "carol: " + site.url("late") + "\n" + ShownCount(60, 1)));
  EXPECT_EQ(site.server->requests("/late.dat"), 3u);
  EXPECT_EQ(CountOf(site.daemon.log(), MessageText(18)), 1u);
  ASSERT_TRUE(site.waitLedger("end r" + std::to_string(kStream - 1) + " 200"));
  EXPECT_EQ(site.stop(), 0);
  expectNoneOverLimit();
}

TEST_F(ArrivalTest, JobFolderReplacedWhileWatchedIsWatchedAgain) {
  site.configure(kSlowPasses + "WatchJobPath 1\nLocalInterval 1\n");
  for (const char* name : {"before", "after", "later"}) site.publish(name, name);
  startAndWaitForFirstScan();
  site.dropJob("before", "erin");
  ASSERT_TRUE(site.waitFetched("before", kPrompt));
  ASSERT_TRUE(site.waitNoJobFiles(kPrompt));

  // The watch stays on the old folder; the new one at the same path must be
  // found by its path, and what landed meanwhile scanned.
  ASSERT_EQ(std::rename(site.path("jobs").c_str(), site.path("jobs.old").c_str()), 0);
  ASSERT_EQ(::mkdir(site.path("jobs").c_str(), 0755), 0);
  site.dropJob("after", "erin");
  ASSERT_TRUE(site.waitFetched("after", kPrompt)) << site.daemon.log();
  site.dropJob("later", "erin");
  ASSERT_TRUE(site.waitFetched("later", kPrompt)) << site.daemon.log();
  EXPECT_EQ(site.stop(), 0);
}

TEST_F(ArrivalTest, LinkRenamedIntoTheWatchedFolderIsSkippedAndToldOnceAndAFilePutInItsPlaceRuns) {
  site.configure(kSlowPasses + kBothOn);
  for (const char* name : {"target", "first", "real"}) site.publish(name, name);
  startAndWaitForFirstScan();
  // The link leads to a job file of its own, which must never run through it.
  WriteFile(site.path("target.job"), "User mallory\r\nURL " + site.url("target") + "\r\n");
  ASSERT_EQ(::symlink(site.path("target.job").c_str(), site.path("jobs/.link").c_str()), 0);
  ASSERT_EQ(std::rename(site.path("jobs/.link").c_str(), site.path("jobs/link.job").c_str()), 0);
  const std::string told = Formatted(123, site.path("jobs/link.job").c_str());
  ASSERT_TRUE(site.daemon.waitForLog(told)) << site.daemon.log();
  // A whole scan meets the link again and says nothing more.
  ASSERT_EQ(site.ctl({"reread"}).exitCode, 0);
  site.dropJob("first", "alice");
  ASSERT_TRUE(site.waitFetched("first", kPrompt)) << site.daemon.log();
  // A file renamed over the link is a job file like any other.
  WriteFile(site.path("jobs/.real"), "User bob\r\nURL " + site.url("real") + "\r\n");
  ASSERT_EQ(std::rename(site.path("jobs/.real").c_str(), site.path("jobs/link.job").c_str()), 0);
  ASSERT_TRUE(site.waitFetched("real", kPrompt)) << site.daemon.log();
  EXPECT_EQ(site.stop(), 0);
  EXPECT_EQ(site.fetched("target"), 0u);
  EXPECT_EQ(CountOf(site.daemon.log(), told), 1u);
}

TEST_F(ArrivalTest, FileThatLandsWithoutAnEventIsTakenInByThePeriodicScan) {
  site.configure("Interval 1\nLocalInterval 60\n" + kBothOn);
  for (const char* name : {"linked", "after"}) site.publish(name, name);
  startAndWaitForFirstScan();
  // A second name for a file written elsewhere: the folder hears only of a
  // creation, which says nothing of whether the file is complete.
  WriteFile(site.path("linked.job"), "User carol\r\nURL " + site.url("linked") + "\r\n");
  ASSERT_EQ(::link(site.path("linked.job").c_str(), site.path("jobs/linked.job").c_str()), 0);
  ASSERT_TRUE(site.waitFetched("linked", kPrompt)) << site.daemon.log();
  // The watch goes on as before.
  site.dropJob("after", "carol");
  ASSERT_TRUE(site.waitFetched("after", kPrompt)) << site.daemon.log();
  EXPECT_EQ(site.stop(), 0);
}

TEST_F(ArrivalTest, ListOfUrlsThatArrivesHasItsJobsQueuedBetweenTheScanHooksOfItsOwnCycle) {
  ::mkdir(site.path("hooks").c_str(), 0755);
  for (const char* tag : {"before", "list", "job", "after"}) {
    WriteFile(site.path(std::string("hooks/") + tag + ".rexx"),
              std::string("/* notes the hook */\nfile = QrvRexxGetConfigVar('Directory') || 'hooks.txt'\n") +
                  "call lineout file, '" + tag + "'\ncall lineout file\nreturn ''\n");
  }
  site.configure(kSlowPasses + kBothOn +
                 "SpecJobPath special\nHookDir hooks\nHookOnBeforeScanJob before.rexx\n"
                 "HookOnAddSpecJob list.rexx\nHookOnAddJob job.rexx\nHookOnAfterScanJob after.rexx\n");
  for (const char* name : {"l1", "l2"}) site.publish(name, name);
  ::mkdir(site.path("special").c_str(), 0755);
  startAndWaitForFirstScan();
  WriteFile(site.path("special/.urls"), site.url("l1") + "\n" + site.url("l2") + "\n");
  ASSERT_EQ(std::rename(site.path("special/.urls").c_str(), site.path("special/urls").c_str()), 0);
  ASSERT_TRUE(site.waitFetched("l1", kPrompt)) << site.daemon.log();
  ASSERT_TRUE(site.waitFetched("l2", kPrompt)) << site.daemon.log();
  ASSERT_TRUE(site.waitNoJobFiles(kPrompt));
  EXPECT_FALSE(FileExists(site.path("special/urls")));
  EXPECT_EQ(site.stop(), 0);
  // The list and both of its jobs in one cycle, as a whole scan takes them.
  const std::string hooks = ReadFile(site.path("hooks.txt"));
  EXPECT_NE(hooks.find("before\nlist\njob\njob\nafter\n"), std::string::npos) << hooks;
  EXPECT_EQ(CountOf(hooks, "list\n"), 1u) << hooks;
  EXPECT_EQ(CountOf(hooks, "job\n"), 2u) << hooks;
}

}  // namespace
