// The daemon's life with real downloads: many jobs under LimitProcess,
// failures retried, held and released, the operator's commands while
// downloads run, special job files, termination signals; how each job left
// the queue read back from the log and, in a build with the history feature,
// from the history by Annalyx.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "daemon/messages/message_catalog.h"
#include "tests/e2e/e2e_support.h"

namespace {

using namespace e2e;

std::string Job(const std::string& name) { return "jobs/" + name + ".job"; }

#if QARVEL_BINLOG
// Annalyx's user line of a record: the user padded to 20 columns.
std::string UserLine(const std::string& user) {
  return "User     : [" + user + std::string(20 - user.size(), ' ') + "]\n";
}
// The status line of a deleted job ("Удалено" in code page 866).
const std::string kStatusDeleted = "Status   : \x93\xa4\xa0\xab\xa5\xad\xae\n";
#endif

class QueueLifeTest : public ::testing::Test {
 protected:
  Site site;
};

TEST_F(QueueLifeTest, ManyJobsRunOnceEachNeverMoreThanLimitProcessAtATime) {
  site.configure({}, 3);
  const int kJobs = 12;
  for (int i = 0; i < kJobs; ++i) site.publishSlow("j" + std::to_string(i), 4, 100);
  site.start();
  ASSERT_TRUE(site.daemon.waitForLog(MessageText(1)));
  for (int i = 0; i < kJobs; ++i) site.dropJob("j" + std::to_string(i), "u" + std::to_string(i % 4));

  ASSERT_TRUE(site.waitNoJobFiles()) << site.daemon.log();
  EXPECT_EQ(site.stop(), 0);
  for (int i = 0; i < kJobs; ++i) {
    const std::string name = "j" + std::to_string(i);
    EXPECT_EQ(site.fetched(name), 1u) << name;
    EXPECT_EQ(ReadFile(site.path("incoming/" + name + ".dat")), std::string(64, 's')) << name;
  }
  for (const std::string& line : site.ledger()) {
    EXPECT_NE(line.rfind("over", 0), 0u) << "more downloads ran at once than LimitProcess allows";
    EXPECT_NE(line.rfind("orphan", 0), 0u) << "a run started for a job that had left the queue";
  }
  const std::string log = site.daemon.log();
  EXPECT_EQ(CountOf(log, MessageText(4)), static_cast<size_t>(kJobs));
  for (int i = 0; i < kJobs; ++i)
    EXPECT_EQ(LoggedEnds(log, 4, site.url("j" + std::to_string(i))), 1u) << "j" << i << " completed once";

#if QARVEL_BINLOG
  int exitCode = -1;
  const std::string history = site.annalyx(&exitCode);
  EXPECT_EQ(exitCode, 0);
  EXPECT_EQ(CountOf(history, "=====\n"), static_cast<size_t>(kJobs));
  EXPECT_EQ(CountOf(history, UserLine("u1")), 3u);
  EXPECT_EQ(CountOf(history, "TotalLen : 64 bytes\n"), static_cast<size_t>(kJobs));
#else
  EXPECT_FALSE(FileExists(site.path("history.hst"))) << "a build without the history feature keeps no history";
#endif
}

TEST_F(QueueLifeTest, FailingJobIsRetriedThenHeldAndRunsAgainWhenReleased) {
  site.configure("Repeat 2\n");
  site.start();
  site.dropJob("late", "carol");  // late.dat is not there yet: the server answers 404

  ASSERT_TRUE(site.answersSoon({"list-held"}, "carol: " + site.url("late") + "\n" + ShownCount(60, 1)));
  EXPECT_EQ(site.started("late"), 2u);
  EXPECT_EQ(CountOf(site.daemon.log(), MessageText(18)), 1u);  // once per series of failures
  // Held jobs wait: later passes leave it alone. Absence can only be watched
  // for a while; three passes.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  EXPECT_TRUE(site.answersSoon({"list-held"}, "carol: " + site.url("late") + "\n" + ShownCount(60, 1)));
  EXPECT_EQ(site.server->requests("/late.dat"), 2u);

  site.publish("late", "finally");
  EXPECT_EQ(site.ctl({"release", site.url("late")}).out, site.url("late") + Shown(97));
  ASSERT_TRUE(site.waitNoJobFiles());
  EXPECT_EQ(ReadFile(site.path("incoming/late.dat")), "finally");
  EXPECT_EQ(site.server->requests("/late.dat"), 3u);
  EXPECT_EQ(site.stop(), 0);
}

TEST_F(QueueLifeTest, OperatorHoldsDeletesClearsAndStopsWhileDownloadsRun) {
  site.configure({}, 2);
  for (const char* name : {"a", "b", "c", "d", "e"}) site.publishSlow(name, 600, 100);
  site.start();
  site.dropJob("a", "alice");
  ASSERT_TRUE(site.waitStarted("a"));
  site.dropJob("b", "bob");
  ASSERT_TRUE(site.waitStarted("b"));
  site.dropJob("c", "carol");
  site.dropJob("d", "dave");

  // Hold of a running job kills its download; the job waits on hold.
  EXPECT_EQ(site.ctl({"hold", site.url("a")}).out, site.url("a") + Shown(54));
  ASSERT_TRUE(site.answersSoon({"list-held"}, "alice: " + site.url("a") + "\n" + ShownCount(60, 1)));
  EXPECT_TRUE(FileExists(site.path(Job("a"))));
  // Delete of a running job kills it and removes it with its job file.
  EXPECT_EQ(site.ctl({"delete", site.url("b")}).out, site.url("b") + Shown(50));
  ASSERT_TRUE(WaitFor([&] { return !FileExists(site.path(Job("b"))); }));
  ASSERT_TRUE(site.daemon.waitForLog(MessageText(17)));
  // The freed places go to the waiting jobs.
  ASSERT_TRUE(site.waitStarted("c"));
  ASSERT_TRUE(site.waitStarted("d"));

  // Clear kills what runs and removes every job with its file.
  EXPECT_EQ(site.ctl({"clear"}).out, Shown(52));
  EXPECT_EQ(site.ctl({"list"}).out, Shown(48));
  EXPECT_TRUE(site.jobFiles().empty());
  EXPECT_TRUE(site.downloadsAlive() == 0) << "a download outlived the clear";

  // A stop ends the running download and keeps its job for the next start.
  site.dropJob("e", "erin");
  ASSERT_TRUE(site.waitStarted("e"));
  EXPECT_EQ(site.stop(), 0);
  EXPECT_TRUE(FileExists(site.path(Job("e"))));
  EXPECT_TRUE(site.downloadsAlive() == 0) << "a download outlived the daemon";
  for (const char* name : {"a", "b", "c", "d", "e"})
    EXPECT_EQ(site.fetched(name), 0u) << name;

  // Every job left the queue once: the held one as a detained job that the
  // clear removed, the deleted and the killed ones, and the run the stop
  // ended, as interrupted by the operator.
  const std::string log = site.daemon.log();
  const struct {
    const char* name;
    uint32_t message;
  } kEnds[] = {{"a", 22}, {"b", 17}, {"c", 17}, {"d", 17}, {"e", 17}};
  for (const auto& end : kEnds)
    EXPECT_EQ(LoggedEnds(log, end.message, site.url(end.name)), 1u) << end.name << "\n" << log;

#if QARVEL_BINLOG
  // Each job that left is in the history as deleted, the held one that the
  // clear removed too; the one whose file the stop kept has not left yet.
  const std::string history = site.annalyx();
  for (const char* user : {"alice", "bob", "carol", "dave"})
    EXPECT_EQ(CountOf(history, UserLine(user)), 1u) << user << "\n" << log;
  EXPECT_EQ(CountOf(history, UserLine("erin")), 0u) << history;
  EXPECT_EQ(CountOf(history, kStatusDeleted), 4u) << history;
#endif
}

TEST_F(QueueLifeTest, JobsThatAStopKeepsAreRecordedOnceWhenTheyLeaveAfterTheNextStart) {
  site.configure("Repeat 1\n");
  site.publishSlow("slow", 600, 100);
  site.start();
  site.dropJob("late", "carol");  // not there yet: fails and is held
  ASSERT_TRUE(site.answersSoon({"list-held"}, "carol: " + site.url("late") + "\n" + ShownCount(60, 1)));
  site.dropJob("slow", "sam");
  ASSERT_TRUE(site.waitStarted("slow"));
  EXPECT_EQ(site.stop(), 0);
  EXPECT_TRUE(FileExists(site.path(Job("late"))));
  EXPECT_TRUE(FileExists(site.path(Job("slow"))));
#if QARVEL_BINLOG
  EXPECT_EQ(CountOf(site.annalyx(), "=====\n"), 0u) << "a job whose file stays has not left the queue";
#endif

  // The second start takes both in again; each leaves once, for good.
  site.start();
  ASSERT_TRUE(site.waitLedger("start slow", 2));
  EXPECT_EQ(site.ctl({"delete", site.url("slow")}).out, site.url("slow") + Shown(50));
  ASSERT_TRUE(site.answersSoon({"list-held"}, "carol: " + site.url("late") + "\n" + ShownCount(60, 1)));
  site.publish("late", "finally");
  EXPECT_EQ(site.ctl({"release", site.url("late")}).out, site.url("late") + Shown(97));
  ASSERT_TRUE(site.waitNoJobFiles());
  EXPECT_EQ(site.stop(), 0);
  EXPECT_EQ(ReadFile(site.path("incoming/late.dat")), "finally");
  const std::string log = site.daemon.log();
  EXPECT_EQ(LoggedEnds(log, 4, site.url("late")), 1u) << log;
#if QARVEL_BINLOG
  const std::string history = site.annalyx();
  EXPECT_EQ(CountOf(history, "=====\n"), 2u) << history;
  EXPECT_EQ(CountOf(history, UserLine("carol")), 1u) << history;
  EXPECT_EQ(CountOf(history, UserLine("sam")), 1u) << history;
  EXPECT_EQ(CountOf(history, kStatusDeleted), 1u) << history;  // sam's; carol's completed
#endif
}

// Whether process `pid` still runs (a zombie has ended).
bool Alive(const std::string& pid) {
  const std::string stat = ReadFile("/proc/" + pid + "/stat");
  const size_t nameEnd = stat.rfind(')');
  return nameEnd != std::string::npos && nameEnd + 2 < stat.size() && stat[nameEnd + 2] != 'Z';
}

// A downloader wrapped in a shell that waits for its children: a hold and a
// stop end all of them, and a helper that left the run's process group is
// reaped once it ends.
TEST_F(QueueLifeTest, HoldAndStopEndTheWholeTreeOfAShellWrappedDownload) {
  const std::string tree = site.path("tree");
  ::mkdir(tree.c_str(), 0755);
  WriteFile(site.path("get.sh"),
            "#!/bin/sh\n"
            "setsid sh -c 'echo $$ > \"$0\"; exec sleep 0.5' '" + tree + "/stray.'$$ &\n"
            "sleep 600 &\n"
            "echo $! > '" + tree + "/child.'$$\n"
            "wait\n");
  site.configure("GetExec " + site.path("get.sh") + " %U %F\n");
  site.start();
  auto newFiles = [&](const std::string& prefix, size_t count) {
    std::vector<std::string> found;
    EXPECT_TRUE(WaitFor([&] {
      found.clear();
      for (const std::string& name : ListDirectory(tree))
        if (name.rfind(prefix, 0) == 0 && !ReadFile(tree + "/" + name).empty()) found.push_back(name);
      return found.size() >= count;
    })) << prefix;
    return found;
  };
  auto pidIn = [&](const std::string& name) {
    std::string text = ReadFile(tree + "/" + name);
    return text.substr(0, text.find('\n'));
  };

  site.dropJob("a", "alice");
  const std::string first = pidIn(newFiles("child.", 1).at(0));
  const std::string stray = pidIn(newFiles("stray.", 1).at(0));
  EXPECT_EQ(site.ctl({"hold", site.url("a")}).out, site.url("a") + Shown(54));
  // Held at once, not when the shell's child would have ended by itself.
  ASSERT_TRUE(site.answersSoon({"list-held"}, "alice: " + site.url("a") + "\n" + ShownCount(60, 1),
                               std::chrono::seconds(20)));
  EXPECT_FALSE(Alive(first)) << "the hold left the shell's child running";
  EXPECT_TRUE(WaitFor([&] { return !FileExists("/proc/" + stray); })) << "the helper stayed a zombie";

  EXPECT_EQ(site.ctl({"release", site.url("a")}).out, site.url("a") + Shown(97));
  std::vector<std::string> runs = newFiles("child.", 2);
  std::string second;
  for (const std::string& name : runs)
    if (pidIn(name) != first) second = pidIn(name);
  ASSERT_FALSE(second.empty());
  EXPECT_EQ(site.stop(), 0);
  EXPECT_FALSE(Alive(second)) << "the stop left a descendant of the download running";
  EXPECT_TRUE(FileExists(site.path(Job("a"))));
}

// A special job folder that is the job folder under another name would read
// every job file as a list of URLs and multiply it.
TEST_F(QueueLifeTest, SpecialFolderThatLeadsToTheJobFolderNeverTakesItsJobs) {
  site.configure("SpecJobPath speclink\n");
  ::mkdir(site.path("jobs").c_str(), 0755);
  site.dropJob("early", "ann");
  ASSERT_EQ(::symlink("jobs", site.path("speclink").c_str()), 0);
  site.start();
  EXPECT_EQ(site.daemon.waitExit(), 128);
  EXPECT_NE(site.daemon.log().find(MessageText(39)), std::string::npos) << site.daemon.log();
  EXPECT_EQ(site.jobFiles(), (std::vector<std::string>{"early.job"}));

  // A link made while the daemon runs is left alone as well.
  ASSERT_EQ(::unlink(site.path("speclink").c_str()), 0);
  site.publish("early", "one");
  site.start();
  ASSERT_TRUE(site.waitFetched("early"));
  ASSERT_TRUE(site.waitNoJobFiles());
  ASSERT_EQ(::symlink("jobs", site.path("speclink").c_str()), 0);
  site.publishSlow("late", 30, 100);
  site.dropJob("late", "ann");
  ASSERT_TRUE(site.waitFetched("late"));
  ASSERT_TRUE(site.waitNoJobFiles());
  EXPECT_EQ(site.stop(), 0);
  EXPECT_EQ(site.started("late"), 1u);
  EXPECT_EQ(LoggedEnds(site.daemon.log(), 4, site.url("late")), 1u) << site.daemon.log();
}

TEST_F(QueueLifeTest, SpecialJobFileBecomesOneJobPerUrlFromTheTemplate) {
  site.configure("SpecJobPath special\nDefaultJob default.job\n");
  WriteFile(site.path("default.job"), "User tmpl\r\nPath User\r\nDesc from the list\r\n");
  for (const char* name : {"s1", "s2", "s3"}) site.publish(name, name);
  site.start();
  ASSERT_TRUE(site.daemon.waitForLog(MessageText(1)));
  ::mkdir(site.path("special").c_str(), 0755);
  WriteFile(site.path("special/.list"), "  " + site.url("s1") + "\r\n\r\n" + site.url("s2") + "\n   \n" + site.url("s3"));
  ::rename(site.path("special/.list").c_str(), site.path("special/list.txt").c_str());

  ASSERT_TRUE(site.waitFetched("s3"));
  ASSERT_TRUE(site.waitNoJobFiles());
  EXPECT_TRUE(ListDirectory(site.path("special")).empty());
  for (const char* name : {"s1", "s2", "s3"}) {
    EXPECT_EQ(ReadFile(site.path(std::string("home/tmpl/") + name + ".dat")), name);
    EXPECT_EQ(site.fetched(name), 1u);
  }
  EXPECT_EQ(site.stop(), 0);
  const std::string log = site.daemon.log();
  for (const char* name : {"s1", "s2", "s3"}) EXPECT_EQ(LoggedEnds(log, 4, site.url(name)), 1u) << name;
#if QARVEL_BINLOG
  EXPECT_EQ(CountOf(site.annalyx(), UserLine("tmpl")), 3u);
#endif
}

TEST_F(QueueLifeTest, EveryTerminationSignalStopsInOrder) {
  site.configure();
  for (int number : {SIGINT, SIGQUIT, SIGTERM}) {
    site.start();
    ASSERT_TRUE(site.answersSoon({"ping"}, Shown(59))) << number;
    site.daemon.signal(number);
    EXPECT_EQ(site.daemon.waitExit(), 0) << number;
    auto lines = site.daemon.logLines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], std::string("[000] ") + MessageText(23)) << number;
    EXPECT_EQ(lines.back(), std::string("[000] ") + MessageText(2)) << number;
  }
  // A broken pipe does not stop it: a client that goes before its answer.
  site.start();
  ASSERT_TRUE(site.answersSoon({"ping"}, Shown(59)));
  for (int i = 0; i < 5; ++i) {
    RawClient client(site.daemon.socketPath());
    client.send(kListQueue);
  }
  site.daemon.signal(SIGPIPE);
  EXPECT_TRUE(site.answersSoon({"ping"}, Shown(59)));
  EXPECT_EQ(site.stop(), 0);
}

TEST_F(QueueLifeTest, MissingSpecialFolderIsReportedOnceAndOnceMoreWhenItIsThere) {
  site.configure("SpecJobPath special\n");
  site.start();
  ASSERT_TRUE(site.daemon.waitForLog(MessageText(1)));
  const std::string pattern = site.path("special") + "/*";
  ASSERT_TRUE(site.daemon.waitForLog(pattern + ": ")) << site.daemon.log();
  std::this_thread::sleep_for(std::chrono::seconds(4));  // several scans
  ::mkdir(site.path("special").c_str(), 0755);
  std::string again = MessageText(102);
  again.replace(again.find("%s"), 2, pattern);
  ASSERT_TRUE(site.daemon.waitForLog(again)) << site.daemon.log();
  std::this_thread::sleep_for(std::chrono::seconds(2));
  EXPECT_EQ(site.stop(), 0);
  const std::string log = site.daemon.log();
  EXPECT_EQ(CountOf(log, pattern + ": "), 1u) << log;
  EXPECT_EQ(CountOf(log, again), 1u) << log;
}

}  // namespace
