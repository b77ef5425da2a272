// The event log and the metrics file of a real daemon, read the way their
// readers read them: a job's whole life with a real download, a job the
// operator deletes while it runs, a job that fails, is retried and is held;
// each event log compared line by line with its times masked, and every
// line taken by python3's JSON reader. Annalyx's JSON form of the history the
// daemon wrote, read back the same way.
#include <gtest/gtest.h>
#include <unistd.h>

#include <sys/stat.h>

#include <csignal>
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "daemon/messages/message_catalog.h"
#include "tests/e2e/e2e_support.h"

namespace {

using namespace e2e;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
    lines.push_back(text.substr(at, end - at));
  return lines;
}

// The lines with their times and process ids masked, once each has been
// checked to have the right form.
std::vector<std::string> Masked(const std::string& text) {
  static const std::regex kStamp(R"re("time":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z")re");
  static const std::regex kTime(R"re("(begin|end|next|until)":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ")re");
  static const std::regex kPid(R"re("pid":[1-9]\d*)re");
  std::vector<std::string> lines;
  for (const std::string& line : Lines(text)) {
    std::string masked = std::regex_replace(line, kStamp, R"("time":T)");
    masked = std::regex_replace(masked, kTime, R"("$1":T)");
    lines.push_back(std::regex_replace(masked, kPid, R"("pid":P)"));
  }
  return lines;
}

// Runs a python3 program on `file`; true when it ended with 0.
bool Python(const std::string& program, const std::string& file) {
  std::string command = "python3 -c '" + program + "' '" + file + "'";
  return std::system(command.c_str()) == 0;
}

bool EveryLineIsJson(const std::string& file) {
  return Python("import json, sys\nfor line in open(sys.argv[1], encoding=\"utf-8\"): json.loads(line)", file);
}

class EventsTest : public ::testing::Test {
 protected:
  void SetUp() override { site.configure("EventLog events.log\nMetricsFile qarvel.prom\nRepeat 2\n"); }

  std::vector<std::string> events() const { return Masked(ReadFile(site.path("events.log"))); }
  bool waitEvent(const std::string& event) const {
    const std::string wanted = "\"event\":\"" + event + "\"";
    return WaitFor([&] { return ReadFile(site.path("events.log")).find(wanted) != std::string::npos; }, kLongWait);
  }
  // What every job line of `name` holds after its event.
  std::string job(const std::string& name, const std::string& user, const std::string& url) const {
    return R"(,"job":")" + name + R"(.job","user":")" + user + R"(","url":")" + url + "\"";
  }
  std::string command(const std::string& name) const {
    return R"({"time":T,"event":"command","peer":"uid:)" + std::to_string(getuid()) + R"(","command":")" + name +
           "\"}";
  }
  // The metrics file's samples, without its comments and the start time.
  std::vector<std::string> samples() const {
    std::vector<std::string> lines;
    for (const std::string& line : Lines(ReadFile(site.path("qarvel.prom"))))
      if (line.rfind("#", 0) != 0 && line.rfind("qarvel_start_time_seconds ", 0) != 0) lines.push_back(line);
    return lines;
  }
  // One sample's value, or "" when the file has none.
  std::string sample(const std::string& name) const {
    for (const std::string& line : samples())
      if (line.rfind(name + " ", 0) == 0) return line.substr(name.size() + 1);
    return {};
  }
  std::vector<std::string> expectedSamples(const std::string& finished, const std::string& failed,
                                           const std::string& deleted, const std::string& bytes,
                                           const std::string& started) const {
    return {std::string("qarvel_build_info{version=\"2.1.2\",language=\"") +
                (MessageText(1) == std::string("QarvelD started.") ? "English" : "Russian") + "\",history=\"" +
                (QARVEL_BINLOG ? "yes" : "no") + "\"} 1",
            "qarvel_jobs{status=\"passive\"} 0", "qarvel_jobs{status=\"active\"} 0",
            "qarvel_jobs{status=\"exited\"} 0", "qarvel_jobs{status=\"suspended\"} 0",
            "qarvel_jobs{status=\"holded\"} 0", "qarvel_jobs_finished_total{result=\"success\"} " + finished,
            "qarvel_jobs_finished_total{result=\"failure\"} " + failed, "qarvel_runs_failed_total 0",
            "qarvel_jobs_failed_total " + failed, "qarvel_jobs_deleted_total " + deleted, "qarvel_jobs_refused_total 0",
            "qarvel_delivered_bytes_total " + bytes, "qarvel_downloads_started_total " + started,
            "qarvel_downloads_in_progress_bytes 0", "qarvel_downloads_expected_bytes 0", "qarvel_hook_runs_total 0", "qarvel_hook_failures_total 0"};
  }

  Site site;
};

TEST_F(EventsTest, OneJobsWholeLifeWithItsPasswordMasked) {
  // A hook that runs, and one whose script is missing.
  ::mkdir(site.path("hooks").c_str(), 0755);
  WriteFile(site.path("hooks/exit.rexx"), "/* nothing to do */\nreturn\n");
  site.configure("EventLog events.log\nMetricsFile qarvel.prom\nHookDir hooks\nHookOnExitJob exit.rexx\n"
                 "HookOnAddJob missing.rexx\n");
  site.publish("a", "payload");
  const std::string secret = site.url("a").insert(7, "alice:secret@");  // after "http://"
  site.start();
  ASSERT_TRUE(site.daemon.waitForLog(MessageText(1)));
  site.dropJobText("a.job", "User alice\r\nURL " + secret + "\r\n");
  ASSERT_TRUE(site.waitNoJobFiles()) << site.daemon.log();
  EXPECT_EQ(site.ctl({"list"}).exitCode, 0);
  site.daemon.signal(SIGHUP);  // the configuration read again
  ASSERT_TRUE(waitEvent("reload"));
  EXPECT_EQ(site.stop(), 0);

  const std::string a = job("a", "alice", site.url("a").insert(7, "alice:***@"));
  const std::vector<std::string> expected = {
      R"({"time":T,"event":"start"})",
      R"({"time":T,"event":"queued")" + a + "}",
      R"({"time":T,"event":"started")" + a + R"(,"pid":P})",
      R"({"time":T,"event":"delivered")" + a + "}",
      R"({"time":T,"event":"finished")" + a + R"(,"status":1,"exit":0,"bytes":7,"begin":T,"end":T,"count":0})",
      R"({"time":T,"event":"reload","ok":true})",
      command("StopDaemon"),
      R"({"time":T,"event":"stop"})",
  };
  EXPECT_EQ(events(), expected);
  EXPECT_TRUE(EveryLineIsJson(site.path("events.log")));
  EXPECT_EQ(ReadFile(site.path("events.log")).find("secret"), std::string::npos);
  std::vector<std::string> metrics = expectedSamples("1", "0", "0", "7", "1");
  metrics[16] = "qarvel_hook_runs_total 2";
  metrics[17] = "qarvel_hook_failures_total 1";
  EXPECT_EQ(samples(), metrics);
  EXPECT_FALSE(FileExists(site.path("qarvel.prom.tmp")));

#if QARVEL_BINLOG
  // The history the daemon wrote, as Annalyx's JSON form.
  int exitCode = -1;
  WriteFile(site.path("history.json"), site.annalyx(&exitCode, {"--json"}));
  EXPECT_EQ(exitCode, 0);
  EXPECT_TRUE(Python("import json, sys\n"
                     "r = json.load(open(sys.argv[1]))[\"records\"]\n"
                     "assert len(r) == 1, r\n"
                     "assert (r[0][\"user\"], r[0][\"file\"], r[0][\"status\"], r[0][\"bytes\"]) == "
                     "(\"alice\", \"a.dat\", \"completed\", 7), r\n"
                     "assert r[0][\"begin\"] <= r[0][\"end\"] and r[0][\"end\"].endswith(\"Z\"), r",
                     site.path("history.json")));
  EXPECT_EQ(site.annalyx(&exitCode, {"--csv", "--status", "deleted"}), "user,begin,end,total_seconds,bytes,status,file\r\n");
#endif
}

TEST_F(EventsTest, JobDeletedWhileItRunsNamesWhoDeletedIt) {
  site.publishSlow("b", 600, 100);
  site.start();
  site.dropJob("b", "bob");
  ASSERT_TRUE(waitEvent("started"));
  EXPECT_EQ(site.ctl({"delete", site.url("b")}).out, site.url("b") + Shown(50));
  ASSERT_TRUE(site.waitNoJobFiles()) << site.daemon.log();
  EXPECT_EQ(site.stop(), 0);

  const std::string b = job("b", "bob", site.url("b"));
  const std::vector<std::string> expected = {
      R"({"time":T,"event":"start"})",
      R"({"time":T,"event":"queued")" + b + "}",
      R"({"time":T,"event":"started")" + b + R"(,"pid":P})",
      command("DeleteByUrl"),
      R"({"time":T,"event":"deleted")" + b + R"(,"by":"uid:)" + std::to_string(getuid()) + "\"}",
      R"({"time":T,"event":"finished")" + b + R"(,"status":2,"exit":3,"bytes":B,"begin":T,"end":T,"count":0})",
      command("StopDaemon"),
      R"({"time":T,"event":"stop"})",
  };
  // The size a killed download reached depends on when the kill came.
  std::vector<std::string> got = events();
  for (std::string& line : got) line = std::regex_replace(line, std::regex(R"re("bytes":(null|\d+))re"), R"("bytes":B)");
  EXPECT_EQ(got, expected);
  EXPECT_TRUE(EveryLineIsJson(site.path("events.log")));
  // A killed run is no failed download; the deleted job failed.
  EXPECT_EQ(samples(), expectedSamples("0", "1", "1", "0", "1"));
}

TEST_F(EventsTest, FailingJobIsRetriedThenHeldAndAtTheStopStaysUnfinished) {
  site.start();
  site.dropJob("late", "carol");  // late.dat is not there: the server answers 404 and curl ends with 22
  ASSERT_TRUE(waitEvent("held"));
  EXPECT_EQ(site.stop(), 0);

  const std::string late = job("late", "carol", site.url("late"));
  const std::vector<std::string> expected = {
      R"({"time":T,"event":"start"})",
      R"({"time":T,"event":"queued")" + late + "}",
      R"({"time":T,"event":"started")" + late + R"(,"pid":P})",
      // The site's downloader script is no program the daemon knows, and it
      // keeps no log in the run folder: the code alone tells why.
      R"({"time":T,"event":"failed")" + late + R"(,"exit":22,"reason":"exit 22","http":null})",
      R"({"time":T,"event":"retry")" + late + R"(,"next":T})",
      R"({"time":T,"event":"started")" + late + R"(,"pid":P})",
      R"({"time":T,"event":"failed")" + late + R"(,"exit":22,"reason":"exit 22","http":null})",
      R"({"time":T,"event":"held")" + late + R"(,"until":T})",
      command("StopDaemon"),
      R"({"time":T,"event":"stop"})",
  };
  EXPECT_EQ(events(), expected);
  EXPECT_TRUE(EveryLineIsJson(site.path("events.log")));
  EXPECT_TRUE(FileExists(site.path("jobs/late.job")));
  std::vector<std::string> metrics = expectedSamples("0", "0", "0", "0", "2");
  metrics[8] = "qarvel_runs_failed_total 2";  // two runs failed; the job has not left
  EXPECT_EQ(samples(), metrics);
}

TEST_F(EventsTest, JobRetriedTwiceThenDoneCountsTwoFailedRunsAndNoFailedJob) {
  site.configure("EventLog events.log\nMetricsFile qarvel.prom\nRepeat 5\n");
  site.start();
  ASSERT_TRUE(site.daemon.waitForLog(MessageText(1)));
  site.dropJob("late", "carol");  // late.dat is not there yet: the server answers 404
  ASSERT_TRUE(site.waitLedger("end late 404", 2)) << site.daemon.log();
  site.publish("late", "at last");
  ASSERT_TRUE(site.waitNoJobFiles()) << site.daemon.log();
  ASSERT_TRUE(WaitFor([&] { return sample("qarvel_jobs_finished_total{result=\"success\"}") == "1"; }, kLongWait));
  EXPECT_EQ(site.stop(), 0);
  EXPECT_EQ(sample("qarvel_runs_failed_total"), std::to_string(site.ledgerCount("end late 404")));
  EXPECT_EQ(site.ledgerCount("end late 404"), 2u);
  EXPECT_EQ(sample("qarvel_jobs_failed_total"), "0");
  EXPECT_EQ(sample("qarvel_jobs_finished_total{result=\"failure\"}"), "0");
  EXPECT_EQ(sample("qarvel_downloads_started_total"), "3");
}

TEST_F(EventsTest, RefusedFilesSeenByTenScansCountOnceEach) {
  ::mkdir(site.path("hooks").c_str(), 0755);
  WriteFile(site.path("hooks/add.rexx"), "/* keeps every job file out */\nparse arg keyword path\nreturn keyword\n");
  site.configure("EventLog events.log\nMetricsFile qarvel.prom\nHookDir hooks\nHookOnAddJob add.rexx\n");
  site.start();
  ASSERT_TRUE(site.daemon.waitForLog(MessageText(1)));
  site.dropJobText("scheme.job", "User u\r\nURL gopher://127.0.0.1/x\r\n");  // a scheme not allowed
  site.dropJobText("hook.job", "User u\r\nURL " + site.url("h") + "\r\n");    // the hook answers IGNORE
  // Every scan asks the hook again (its message repeats, as it always did).
  ASSERT_TRUE(WaitFor([&] { return CountOf(site.daemon.log(), "HOOK IGNORE") >= 10; }, kLongWait))
      << site.daemon.log();
  EXPECT_EQ(site.stop(), 0);
  EXPECT_EQ(sample("qarvel_jobs_refused_total"), "2");
  EXPECT_EQ(CountOf(ReadFile(site.path("events.log")), "\"event\":\"refused\""), 2u);
}

TEST_F(EventsTest, RotatedEventLogIsNeverWrittenAgain) {
  site.configure("EventLog events.log\n");
  site.publish("a", "one");
  site.publish("b", "two");
  site.start();
  ASSERT_TRUE(site.daemon.waitForLog(MessageText(1)));
  site.dropJob("a", "alice");
  ASSERT_TRUE(waitEvent("finished"));
  // logrotate without copytruncate: the file is renamed, nobody tells the daemon.
  ASSERT_EQ(::rename(site.path("events.log").c_str(), site.path("events.log.1").c_str()), 0);
  site.dropJob("b", "bob");
  ASSERT_TRUE(waitEvent("finished"));
  EXPECT_EQ(site.stop(), 0);
  const std::string old = ReadFile(site.path("events.log.1"));
  const std::string now = ReadFile(site.path("events.log"));
  EXPECT_NE(old.find("a.job"), std::string::npos);
  EXPECT_EQ(old.find("b.job"), std::string::npos) << "written into the rotated file";
  EXPECT_NE(now.find("b.job"), std::string::npos);
  EXPECT_NE(now.find("\"event\":\"stop\""), std::string::npos);
}

}  // namespace
