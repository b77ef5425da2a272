// The event log's lines and the metrics file as their readers take them: the
// lines of one job and of the daemon, passwords masked and texts in UTF-8;
// the metrics text, and its file replaced whole, never written through a link.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>

#include "daemon/config/settings.h"
#include "daemon/config/test_support.h"
#include "daemon/log/log_text.h"
#include "daemon/events/daemon_events.h"
#include "daemon/events/event_line.h"
#include "daemon/events/metrics.h"
#include "daemon/queue/job.h"
#include "tests/support/test_context.h"

namespace {

// Splits at line breaks. Text after the last break is left out, so a line without its break would
// show up as a missing one in the counts below.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
    lines.push_back(text.substr(at, end - at));
  return lines;
}

// The job file is named after the user, so user "u" gives the id "u.job" that the tests look for.
// The path is only a name here; this helper creates no file.
std::unique_ptr<Job> SomeJob(const std::string& user, const std::string& url) {
  JobSpec jobSpec;
  jobSpec.User = user;
  jobSpec.URL = url;
  jobSpec.FileJobName = "/var/spool/qarvel/jobs/" + user + ".job";
  return Job::fromSpec(std::move(jobSpec));
}

// The hidden part runs from the first colon after the user to the "@" before the host. In
// "u:p:q@x@h:21/p?x=@y" that is "p:q@x", so the port and the "@y" of the query stay. A user
// without a password is left alone, and an address nested in a query or standing in a longer text
// is masked as well.
TEST(MaskUrlPasswordsTest, OnlyThePasswordOfEachUserPartIsHidden) {
  const struct {
    const char* in;
    const char* out;
  } kCases[] = {
      {"http://h/a.zip", "http://h/a.zip"},
      {"ftp://bob:secret@h/a.zip", "ftp://bob:***@h/a.zip"},
      {"ftp://bob@h/a.zip", "ftp://bob@h/a.zip"},
      {"http://u:p:q@x@h:21/p?x=@y", "http://u:***@h:21/p?x=@y"},
      {"http://h/p?next=ftp://a:b@c/", "http://h/p?next=ftp://a:***@c/"},
      {"a http://u:p@h b ftp://v:q@i", "a http://u:***@h b ftp://v:***@i"},
      {"http://:p@h/", "http://:***@h/"},
      // A password that holds a "/", "?" or "#" as it stands.
      {"http://u:se/cret@h/a", "http://u:***@h/a"},
      {"URL http://u:se?cr/et@h/a?b=@c x", "URL http://u:***@h/a?b=@c x"},
      {"ftp://u:a#b@h/", "ftp://u:***@h/"},
      {"http://u:p%2Fq@h/a", "http://u:***@h/a"},
  };
  for (const auto& c : kCases) EXPECT_EQ(MaskUrlPasswords(c.in), c.out) << c.in;
}

TEST(EventLineTest, JobLineNamesTheJobFileAndShowsTextsInUtf8) {
  // User and URL are given in code page 866, one byte a letter, and must come out as UTF-8: the
  // four bytes of the user as "Иван", and \xa0 as the Cyrillic "а". The time is in milliseconds,
  // so its last three digits become ".123".
  auto job = SomeJob("\x88\xa2\xa0\xad", "ftp://ivan:pw@h/\xa0.zip");
  JsonWriter line = JobEventLine(1798243199123, "queued", *job);
  line.endObject();
  EXPECT_EQ(line.text(),
            R"({"time":"2026-12-25T23:59:59.123Z","event":"queued","job":"Иван.job","user":"Иван",)"
            R"("url":"ftp://ivan:***@h/а.zip"})");
}

// A backslash is part of a name here: "x\feed.17-0.job" is not the feeder's job
// "feed.17-0.job", and its id must not say so.
TEST(EventLineTest, TheJobIdIsTheNameAfterTheLastSlashOnly) {
  auto job = SomeJob("u", "http://h/a");
  job->jobSpec.FileJobName = "/q/jobs/x\\feed.17-0.job";
  JsonWriter line = JobEventLine(0, "finished", *job);
  line.endObject();
  // The name holds one backslash. JSON doubles it in the line, which the raw string shows as it
  // stands, while id() below answers the single one.
  EXPECT_NE(line.text().find(R"("job":"x\\feed.17-0.job")"), std::string::npos) << line.text();
  EXPECT_EQ(job->jobSpec.id(), "x\\feed.17-0.job");
}

TEST(EventLineTest, FinishedFieldsAreNullBeforeARunHasEnded) {
  auto job = SomeJob("u", "http://h/a");
  // A job that has not run has no exit code, so its outcome is null; the status is still a number,
  // 2, because it comes from the `succeeded` argument.
  JsonWriter before = DaemonEventLine(0, "finished");
  AddFinishedFields(before, *job, false);
  before.endObject();
  EXPECT_EQ(before.text(), R"({"time":"1970-01-01T00:00:00.000Z","event":"finished","status":2,)"
                           R"("exit":null,"bytes":null,"begin":null,"end":null,"count":0})");
  // Zero is a value, not an absence: the line must say 0 and not null.
  job->run().Exit = 0;
  job->run().Bytes = 64;
  // Seconds here, not milliseconds as for the event's own time. The end is 42 seconds after the
  // begin, 23:58:20 to 23:59:02.
  job->BeginTime = 1798243100;
  job->EndTime = 1798243142;
  job->Count = 3;
  JsonWriter after = DaemonEventLine(0, "finished");
  AddFinishedFields(after, *job, true);
  after.endObject();
  EXPECT_EQ(after.text(), R"({"time":"1970-01-01T00:00:00.000Z","event":"finished","status":1,"exit":0,)"
                          R"("bytes":64,"begin":"2026-12-25T23:58:20Z","end":"2026-12-25T23:59:02Z","count":3})");
}

TEST(MetricsTest, TextHasEveryFamilyWithItsTypeAndValue) {
  MetricCounters counters;
  counters.finishedSucceeded = 2;
  counters.finishedFailed = 1;
  // Counts failed runs, so its 4 is expected under qarvel_runs_failed_total;
  // qarvel_jobs_failed_total is a separate sample with the value 1.
  counters.failed = 4;
  counters.deleted = 1;
  counters.refused = 5;
  counters.deliveredBytes = 128;
  counters.started = 6;
  counters.hookRuns = 7;
  counters.hookFailures = 1;
  // The five job counts stand in the order of JobStatus, passive first and holded last, followed
  // by the bytes in progress and the bytes expected.
  const std::string text =
      FormatMetrics(counters, QueueGauges{{1, 2, 3, 4, 5}, 4096, 8192}, DaemonFacts{"2.1.2", "English", true, 1798761600});
  const char* kSamples[] = {
      "qarvel_build_info{version=\"2.1.2\",language=\"English\",history=\"yes\"} 1\n",
      "qarvel_start_time_seconds 1798761600\n",
      "qarvel_jobs{status=\"passive\"} 1\n",       "qarvel_jobs{status=\"active\"} 2\n",
      "qarvel_jobs{status=\"exited\"} 3\n",        "qarvel_jobs{status=\"suspended\"} 4\n",
      "qarvel_jobs{status=\"holded\"} 5\n",        "qarvel_jobs_finished_total{result=\"success\"} 2\n",
      "qarvel_jobs_finished_total{result=\"failure\"} 1\n", "qarvel_runs_failed_total 4\n",
      "qarvel_jobs_failed_total 1\n",
      "qarvel_jobs_deleted_total 1\n",             "qarvel_jobs_refused_total 5\n",
      "qarvel_delivered_bytes_total 128\n",        "qarvel_downloads_started_total 6\n",
      "qarvel_downloads_in_progress_bytes 4096\n", "qarvel_downloads_expected_bytes 8192\n",
      "qarvel_hook_runs_total 7\n",                "qarvel_hook_failures_total 1\n",
  };
  // Each sample ends with its line break, so an expected 1 cannot match the start of a 12.
  for (const char* sample : kSamples) EXPECT_NE(text.find(sample), std::string::npos) << sample;
  EXPECT_NE(text.find("# TYPE qarvel_jobs gauge\n"), std::string::npos);
  EXPECT_NE(text.find("# TYPE qarvel_hook_failures_total counter\n"), std::string::npos);
  // Every line is a comment, or a metric name, a value and nothing else.
  size_t samples = 0;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    // Must stop the test: without a last line break `end` would be npos, `end + 1` would wrap to 0
    // and the loop would start over for ever.
    ASSERT_NE(end, std::string::npos);
    std::string line = text.substr(at, end - at);
    if (line.rfind("# HELP ", 0) != 0 && line.rfind("# TYPE ", 0) != 0) {
      ++samples;
      EXPECT_EQ(line.rfind("qarvel_", 0), 0u) << line;
      EXPECT_EQ(std::count(line.begin(), line.end(), ' '), 1) << line;
    }
    at = end + 1;
  }
  // The search above finds samples that are missing; this count finds those that are extra. A new
  // metric therefore needs its line in kSamples too.
  EXPECT_EQ(samples, std::size(kSamples));
}

// The text as Prometheus itself reads it: names, types, units and counters
// after its rules.
TEST(MetricsTest, PromtoolFindsNothingToSay) {
  // The shell's test fails when the program is absent or not executable, and the test is then
  // skipped instead of failed.
  if (std::system("test -x /usr/bin/promtool") != 0) GTEST_SKIP() << "promtool (Debian package prometheus) is missing";
  ConfigTempDir dir;
  const std::string path = dir / "qarvel.prom";
  MetricCounters counters;
  counters.failed = 2;
  ASSERT_EQ(WriteFileAtomically(path, FormatMetrics(counters, QueueGauges{{0, 1, 0, 0, 0}, 10},
                                                    DaemonFacts{"2.1.2", "English", true, 1798761600})),
            NO_ERROR);
  const std::string out = path + ".lint";
  // Both output streams go to one file, so a remark on either fails the check below even if the
  // exit status is 0.
  const int rc = std::system(("/usr/bin/promtool check metrics < " + path + " > " + out + " 2>&1").c_str());
  EXPECT_EQ(rc, 0) << ReadTextFile(out);
  EXPECT_EQ(ReadTextFile(out), "") << "promtool's remarks";
}

TEST(MetricsTest, FileIsReplacedWholeAndALinkAtTheTemporaryIsNotFollowed) {
  ConfigTempDir dir;
  const std::string path = dir / "qarvel.prom";
  ASSERT_EQ(WriteFileAtomically(path, "first\n"), NO_ERROR);
  // Someone places a link where the temporary goes: it is replaced, the
  // file it names stays as it is.
  WriteTextFile(dir / "victim", "keep");
  // The link sits at the path plus ".tmp", the name the writer uses for its temporary. Had the
  // write gone through it, "victim" would hold "second" instead of "keep".
  ASSERT_EQ(symlink((dir / "victim").c_str(), (path + ".tmp").c_str()), 0);
  ASSERT_EQ(WriteFileAtomically(path, "second\n"), NO_ERROR);
  EXPECT_EQ(ReadTextFile(path), "second\n");
  EXPECT_EQ(ReadTextFile(dir / "victim"), "keep");
  EXPECT_NE(access((path + ".tmp").c_str(), F_OK), 0) << "no temporary is left";
  // A missing directory is not created; the caller gets the error.
  EXPECT_NE(WriteFileAtomically(dir / "missing/qarvel.prom", "x"), NO_ERROR);
}

TEST(MetricsTest, FileGetsTheModeAndGroupAsked) {
  ConfigTempDir dir;
  const std::string path = dir / "qarvel.prom";
  ASSERT_EQ(WriteFileAtomically(path, "x\n", {0644, std::nullopt}), NO_ERROR);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // The mask drops the file type from st_mode and keeps the special bits, so an unwanted setuid or
  // sticky bit would fail the comparison too.
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  // Root may give any group (65534: nogroup); others one of their own.
  const gid_t group = geteuid() == 0 ? 65534 : getegid();
  // Written over the file of mode 0644, so this also shows that a replacement takes the mode asked
  // for and not that of the file it replaces.
  ASSERT_EQ(WriteFileAtomically(path, "y\n", {0640, group}), NO_ERROR);
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_gid, group);
}

// The watcher with the settings of a running daemon: events go to the event
// log named by the settings of their moment, the metrics to their file.
TEST(DaemonEventsTest, EventsGoWhereTheSettingsOfTheirMomentSay) {
  ConfigTempDir dir;
  TestContext context;
  auto settings = std::make_shared<Settings>();
  settings->EventLog = dir / "events.log";
  settings->MetricsFile = dir / "qarvel.prom";
  context.settings.publish(settings);
  {
    // An interval of 10 ms keeps the wait before the last metrics write short; the default would
    // be 1000.
    DaemonEvents events(context.log, context.settings, [] { return QueueGauges{{0, 1, 0, 0, 0}, 0}; }, 10);
    auto job = SomeJob("u", "http://h/a");
    events.start();
    events.started(*job, 42);
    // A changed copy is published, and the settings already in force are not touched. MetricsFile
    // stays the same in the copy, so the metrics go to one file throughout.
    auto moved = std::make_shared<Settings>(*settings);
    moved->EventLog = dir / "other.log";
    context.settings.publish(moved);
    events.command(1000, "ListQueue");
    // Writes its line under the new settings and joins the metrics thread, so the files are
    // complete when they are read below.
    events.stop();
  }
  context.settings.publish(nullptr);
  std::vector<std::string> lines = Lines(ReadTextFile(dir / "events.log"));
  // The exact count matters: it shows that nothing written after the change still reached the old
  // log.
  ASSERT_EQ(lines.size(), 2u) << ReadTextFile(dir / "events.log");
  EXPECT_NE(lines[0].find(R"("event":"start"})"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find(R"("event":"started","job":"u.job","user":"u","url":"http://h/a","pid":42})"),
            std::string::npos)
      << lines[1];
  lines = Lines(ReadTextFile(dir / "other.log"));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find(R"("event":"command","peer":"uid:1000","command":"ListQueue"})"), std::string::npos);
  EXPECT_NE(lines[1].find(R"("event":"stop"})"), std::string::npos);
  const std::string metrics = ReadTextFile(dir / "qarvel.prom");
  // The active job comes from the lambda given to the constructor, the started download from the
  // events.started() call. stop() makes sure of the second, even if no periodic write came after
  // that call.
  EXPECT_NE(metrics.find("qarvel_jobs{status=\"active\"} 1\n"), std::string::npos) << metrics;
  EXPECT_NE(metrics.find("qarvel_downloads_started_total 1\n"), std::string::npos) << metrics;
}

}  // namespace
