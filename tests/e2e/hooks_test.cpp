// Real REXX hook scripts in the running daemon: verdicts that turn away jobs
// and special job files, a hook that releases held jobs, the record of every
// ended run, a start vetoed by HookOnLoad and a stop asked for by a script.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "daemon/messages/message_catalog.h"
#include "tests/e2e/e2e_support.h"

namespace {

using namespace e2e;

// Runs a daemon with REXX scripts that answer its hooks, and checks the outcome in the log, the
// downloader's ledger, the job folders and files the scripts write. A test writes its scripts,
// names them in the configuration and then starts the daemon. After that, test and scripts talk
// through flag files in the site's folder: a script does nothing, or gives another verdict, until
// it finds its flag. This lets a test check the state before the script acts and again afterwards.
class HooksTest : public ::testing::Test {
 protected:
  // hook() writes straight into this folder, so it has to exist before a test's first script.
  void SetUp() override { ::mkdir(site.path("hooks").c_str(), 0755); }
  void hook(const std::string& name, const std::string& script) { WriteFile(site.path("hooks/" + name), script); }

  Site site;
};

TEST_F(HooksTest, VerdictsTurnAwayJobsAndFilesAndAHookReleasesHeldJobs) {
  hook("add.rexx",
       "/* turns away the jobs of mallory */\n"
       "parse arg keyword path\n"
       "if QrvRexxGetHotJob('JOB') = 'OK' then if job._User = 'mallory' then return 'ignore'\n"
       "return 'queue'\n");
  // Returning the keyword it was handed keeps the file back, while an empty answer lets it
  // through.
  hook("special.rexx",
       "/* special job files ending in .wait stay for later */\n"
       "parse arg keyword path\n"
       "if right(path, 5) = '.wait' then return keyword\n"
       "return ''\n");
  // Directory is joined to the file name without a separator, so its value has to end in one. The
  // second lineout, which has no text, closes the file and so completes the line on disk.
  hook("exit.rexx",
       "/* one line per ended run */\n"
       "parse arg user url rc\n"
       "file = QrvRexxGetConfigVar('Directory') || 'exits.txt'\n"
       "call lineout file, user url rc\n"
       "call lineout file\n"
       "return\n");
  // j.0 holds the number of jobs and j.1 onwards the jobs themselves. Waiting for the flag keeps
  // "late" held long enough for the test to see it listed.
  hook("queue.rexx",
       "/* once release.flag exists, every held job is released */\n"
       "dir = QrvRexxGetConfigVar('Directory')\n"
       "if stream(dir || 'release.flag', 'c', 'query exists') = '' then return\n"
       "if QrvRexxGetJobs('J') \\= 'OK' then return\n"
       "do i = 1 to j.0\n"
       "  if j.i._Status = 'holded' then call QrvRexxSetJobStatus 'UNHOLD', j.i._User, j.i._URL\n"
       "end\n"
       "return\n");
  // With Repeat 1 the first failed run already holds the job; there is no retry in between.
  site.configure(
      "Repeat 1\nHookDir hooks\nHookOnAddJob add.rexx\nHookOnAddSpecJob special.rexx\n"
      "HookOnExitJob exit.rexx\nHookOnAfterScanQueue queue.rexx\nSpecJobPath special\n");
  site.publish("ok", "fine");
  site.publish("evil", "never fetched");
  site.publish("listed", "from the list");
  site.start();
  ASSERT_TRUE(site.daemon.waitForLog(MessageText(1)));

  site.dropJob("evil", "mallory");
  site.dropJob("ok", "alice");
  site.dropJob("late", "carol");  // fails at first: held after one run
  ::mkdir(site.path("special").c_str(), 0755);
  WriteFile(site.path("special/later.wait"), site.url("listed") + "\n");

  ASSERT_TRUE(site.waitFetched("ok"));
  const std::string ignored = Formatted(112, "mallory", site.url("evil"));
  // A second refusal in the log shows that the job was scanned again and still kept out, so the
  // checks below don't just pass because nothing had happened yet.
  ASSERT_TRUE(WaitFor([&] { return CountOf(site.daemon.log(), ignored) >= 2; }))
      << "the verdict is asked again at every scan";
  EXPECT_TRUE(FileExists(site.path("jobs/evil.job")));
  EXPECT_EQ(site.server->requests("/evil.dat"), 0u);
  EXPECT_TRUE(FileExists(site.path("special/later.wait")));
  EXPECT_EQ(site.started("listed"), 0u);

  ASSERT_TRUE(site.answersSoon({"list-held"}, "carol: " + site.url("late") + "\n" + ShownCount(60, 1)));
  site.publish("late", "at last");
  // The flag comes after late.dat is published; the other way round, the released run could meet
  // another 404.
  WriteFile(site.path("release.flag"), "");
  ASSERT_TRUE(site.waitFetched("late"));
  // The ledger line is written when curl's transfer ends, before the daemon has dealt with the
  // ended run, so the job file's removal needs its own wait.
  ASSERT_TRUE(WaitFor([&] { return !FileExists(site.path("jobs/late.job")); }));
  char unhold[256];
  std::snprintf(unhold, sizeof unhold, MessageText(76), "UNHOLD");
  EXPECT_NE(site.daemon.log().find(unhold), std::string::npos);

  // The special job file is let through once its name changes.
  ::rename(site.path("special/later.wait").c_str(), site.path("special/later.txt").c_str());
  // The last five characters of the path are now "r.txt" instead of ".wait", so special.rexx
  // answers with an empty string.
  ASSERT_TRUE(site.waitFetched("listed"));
  EXPECT_EQ(site.stop(), 0);

  const std::string exits = ReadFile(site.path("exits.txt"));
  EXPECT_NE(exits.find("alice " + site.url("ok") + " 0\n"), std::string::npos) << exits;
  // The same job has two records, 22 from the failed run and 0 after its release: the hook is
  // called per run, not per job.
  EXPECT_NE(exits.find("carol " + site.url("late") + " 22\n"), std::string::npos) << exits;  // curl's 404
  EXPECT_NE(exits.find("carol " + site.url("late") + " 0\n"), std::string::npos) << exits;
  EXPECT_EQ(exits.find("mallory"), std::string::npos);
}

TEST_F(HooksTest, HookOnLoadVetoesTheStartAndHookOnShutdownStillRuns) {
  hook("load.rexx", "/* no start while maintenance.flag exists */\n"
                    "if stream(QrvRexxGetConfigVar('Directory') || 'maintenance.flag', 'c', 'query exists') \\= '' then\n"
                    "  return 'exit'\n"
                    "return 'go'\n");
  hook("down.rexx", "call lineout QrvRexxGetConfigVar('Directory') || 'down.txt', 'shut down'\n"
                    "return\n");
  site.configure("HookDir hooks\nHookOnLoad load.rexx\nHookOnShutdown down.rexx\n");
  WriteFile(site.path("maintenance.flag"), "");
  // Dropped before the start, so a daemon that carried on despite the veto would leave "start
  // kept" in the ledger. The second start then fetches this same file.
  site.dropJob("kept", "alice");
  site.start();
  EXPECT_EQ(site.daemon.waitExit(), 128);
  EXPECT_EQ(ReadFile(site.path("down.txt")), "shut down\n");
  EXPECT_FALSE(FileExists(site.daemon.socketPath()));
  EXPECT_TRUE(FileExists(site.path("jobs/kept.job")));
  EXPECT_TRUE(site.ledger().empty());
  auto lines = site.daemon.logLines();
  // Must be an ASSERT, as the fixed indexes below would read past the end of a shorter log.
  ASSERT_EQ(lines.size(), 4u) << site.daemon.log();  // started, message 20, stopped, finished
  EXPECT_EQ(lines[2], std::string("[000] ") + MessageText(21));
  EXPECT_EQ(lines[3], std::string("[000] ") + MessageText(2));

  ::unlink(site.path("maintenance.flag").c_str());
  site.publish("kept", "now");
  site.start();
  ASSERT_TRUE(site.waitFetched("kept"));
  EXPECT_EQ(site.stop(), 0);
}

TEST_F(HooksTest, ScriptStopsTheDaemonThroughQrvRexxExit) {
  // The first call passes a wrong word and must return FAIL without stopping anything; wrong.txt
  // appears only if it returns something else. Only the call with 'qarveld' ends the daemon.
  hook("scan.rexx", "/* stops the daemon once stop.flag exists */\n"
                    "if stream(QrvRexxGetConfigVar('Directory') || 'stop.flag', 'c', 'query exists') = '' then return\n"
                    "if QrvRexxExit('yes') \\= 'FAIL' then call lineout QrvRexxGetConfigVar('Directory') || 'wrong.txt', 'x'\n"
                    "call QrvRexxExit 'qarveld'\n"
                    "return\n");
  site.configure("HookDir hooks\nHookOnAfterScanJob scan.rexx\n");
  site.start();
  // An answered ping proves the daemon was up before the flag existed, so the exit below is not a
  // failed start.
  ASSERT_TRUE(site.answersSoon({"ping"}, Shown(59)));
  WriteFile(site.path("stop.flag"), "");
  EXPECT_EQ(site.daemon.waitExit(kLongWait), 0);
  EXPECT_FALSE(FileExists(site.path("wrong.txt")));
  auto lines = site.daemon.logLines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], std::string("[000] ") + MessageText(21));
}

// ACTIVE told to a running job is done with when its run ends: a success is
// handled as one, and the file is neither fetched nor delivered twice.
TEST_F(HooksTest, ActiveToldToARunningDownloadFinishesItOnce) {
  // told.flag is written after the status call and checked first on later scans, which limits the
  // call to one scan.
  hook("queue.rexx",
       "/* every running job is told ACTIVE, once */\n"
       "dir = QrvRexxGetConfigVar('Directory')\n"
       "if stream(dir || 'told.flag', 'c', 'query exists') \\= '' then return\n"
       "if QrvRexxGetJobs('J') \\= 'OK' then return\n"
       "do i = 1 to j.0\n"
       "  if j.i._Status = 'active' then do\n"
       "    call QrvRexxSetJobStatus 'ACTIVE', j.i._User, j.i._URL\n"
       "    call lineout dir || 'told.flag', j.i._URL\n"
       "    call lineout dir || 'told.flag'\n"
       "  end\n"
       "end\n"
       "return\n");
  site.configure("HookDir hooks\nHookOnAfterScanQueue queue.rexx\n");
  // Twenty pieces 100 ms apart take about two seconds, so a queue scan can find the job while it
  // is still active.
  site.publishSlow("dated", 20, 100);
  site.start();
  site.dropJob("dated", "alice", "Action MoveDate\r\n");
  // Without this wait, a download that ended before the hook saw it would pass the checks below
  // without testing anything.
  ASSERT_TRUE(WaitFor([&] { return FileExists(site.path("told.flag")); }, kLongWait));
  ASSERT_TRUE(site.waitNoJobFiles());
  EXPECT_EQ(site.stop(), 0);
  EXPECT_EQ(site.started("dated"), 1u);
  const std::string log = site.daemon.log();
  EXPECT_EQ(LoggedEnds(log, 4, site.url("dated")), 1u) << log;
  EXPECT_EQ(CountOf(log, MessageText(38)), 0u) << log;
}

}  // namespace
