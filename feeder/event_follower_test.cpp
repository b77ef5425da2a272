// The daemon's event log followed line by line, and the results its lines
// give.
#include "daemon/events/event_follower.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "feeder/results_publisher.h"
#include "tests/support/daemon_fixture.h"

namespace {

using qarvel_test::TempDir;

// Append mode creates a missing file, which the rotation test uses to start the new log. The
// stream closes on return, so the text is in the file before the follower looks.
void Append(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::app);
  out << text;
}

// Fetches one batch of up to `max` lines and expects the call to succeed; `after` receives the
// position that follows the lines handed out.
std::vector<std::string> Next(EventFollower& follower, LogPosition& after, size_t max = 100) {
  std::vector<std::string> lines;
  EXPECT_EQ(follower.next(max, lines, after), 0u);
  return lines;
}

using Lines = std::vector<std::string>;

TEST(EventFollowerTest, HandsOutWholeLinesOnlyAndResumesAtAPosition) {
  TempDir dir;
  const std::string log = dir / "events.log";
  EventFollower follower(log);
  LogPosition after;
  EXPECT_TRUE(Next(follower, after).empty());  // no log yet
  // "thr" has no line end yet, so it must be held back although its bytes are already in the file.
  Append(log, "one\ntwo\nthr");
  EXPECT_EQ(Next(follower, after), (Lines{"one", "two"}));
  // "one\ntwo\n" is 4 + 4 = 8 bytes; the position stops after the last whole line and does not
  // count the three bytes of "thr".
  EXPECT_EQ(after.offset, 8u);
  EXPECT_TRUE(Next(follower, after).empty());
  Append(log, "ee\nfour\n");
  // With a limit of one line the position moves past "three\n" only, to 8 + 6 = 14, although
  // "four" is complete as well.
  EXPECT_EQ(Next(follower, after, 1), Lines{"three"});
  const LogPosition saved = after;
  EXPECT_EQ(Next(follower, after), Lines{"four"});

  // A fresh follower started at the saved position stands for a restart: "four" comes again, since
  // the position was saved before it was handed out.
  EventFollower again(log);
  again.startAt(saved);
  EXPECT_EQ(Next(again, after), Lines{"four"});
  EXPECT_EQ(ParsePosition(FormatPosition(saved))->offset, saved.offset);
  EXPECT_FALSE(ParsePosition("12"));
}

TEST(EventFollowerTest, ARotatedLogIsReadToItsEndThenTheNewOneFromItsStart) {
  TempDir dir;
  const std::string log = dir / "events.log";
  Append(log, "old1\n");
  EventFollower follower(log);
  LogPosition after;
  EXPECT_EQ(Next(follower, after), Lines{"old1"});
  Append(log, "old2\n");
  // The rename keeps the inode, so "old2" now sits in a file of another name, and the next Append
  // creates a new events.log.
  ASSERT_EQ(rename(log.c_str(), (dir / "events.log.1").c_str()), 0);
  Append(log, "new1\n");
  // One call finishes the old file and the next begins the new one, so lines of both files do not
  // share a batch here.
  EXPECT_EQ(Next(follower, after), Lines{"old2"});
  EXPECT_EQ(Next(follower, after), Lines{"new1"});

  // A saved position of the old file does not apply to the new one.
  EventFollower restarted(log);
  // `after` now carries the new file's inode, so adding one gives an inode that does not match. If
  // offset 3 were applied regardless, reading would begin inside "new1" and give "1".
  restarted.startAt(LogPosition{after.inode + 1, 3});
  EXPECT_EQ(Next(restarted, after), Lines{"new1"});
}

TEST(EventFollowerTest, ALogCutShorterIsReadAgainFromItsStart) {
  TempDir dir;
  const std::string log = dir / "events.log";
  Append(log, "first line\nsecond line\n");
  EventFollower follower(log);
  LogPosition after;
  EXPECT_EQ(Next(follower, after).size(), 2u);
  // Truncation keeps the inode, so only the size can tell: the follower had read 11 + 12 = 23
  // bytes and the file then holds the 4 bytes of "cut\n".
  ASSERT_EQ(truncate(log.c_str(), 0), 0);
  Append(log, "cut\n");
  EXPECT_EQ(Next(follower, after), Lines{"cut"});
}

struct EventCase {
  const char* line;
  std::vector<std::pair<std::string, std::string>> expected;  // empty: no result
};

// The cases fix these rules: the entry id is taken from a job name such as "feed.17-0.job", and a
// finished job of another name gives a result without one; null values are left out; status 1
// becomes "done" and 2 "failed". A refusal counts for the feed's job with the reason about the
// user, but not with the reason "hook", nor for the duplicate of alice's job. The line without its
// closing brace gives nothing.
const EventCase kEvents[] = {
    {R"({"time":"2026-12-25T23:59:59.123Z","event":"finished","job":"feed.17-0.job","user":"alice",)"
     R"("url":"http://h/a","status":1,"exit":0,"bytes":1234,"begin":"2026-12-25T23:59:58Z",)"
     R"("end":"2026-12-25T23:59:59Z","count":0})",
     {{"entry", "17-0"}, {"job", "feed.17-0.job"}, {"host", "h1"}, {"status", "done"}, {"exit", "0"},
      {"bytes", "1234"}, {"begin", "2026-12-25T23:59:58Z"}, {"end", "2026-12-25T23:59:59Z"}, {"count", "0"},
      {"url", "http://h/a"}}},
    {R"({"event":"finished","job":"alice.1f4.1.job","status":2,"exit":8,"bytes":null,"begin":null,"end":null,"count":3})",
     {{"job", "alice.1f4.1.job"}, {"host", "h1"}, {"status", "failed"}, {"exit", "8"}, {"count", "3"}}},
    {R"({"event":"refused","job":"feed.18-0.job","reason":"the user is not one safe path component"})",
     {{"entry", "18-0"}, {"job", "feed.18-0.job"}, {"host", "h1"}, {"status", "refused"},
      {"reason", "the user is not one safe path component"}}},
    {R"({"event":"refused","job":"alice.1f4.1.job","reason":"duplicate"})", {}},
    {R"({"event":"refused","job":"feed.18-0.job","reason":"hook"})", {}},
    {R"({"event":"started","job":"feed.17-0.job","pid":4711})", {}},
    {R"({"event":"stop"})", {}},
    {R"({"event":"finished","job":"feed.17-0.job")", {}},
    {"", {}},
};

TEST(ResultOfEventTest, FinishedJobsAndRefusedEntriesAreResults) {
  for (const EventCase& c : kEvents) {
    std::optional<Fields> fields = ResultOfEvent(c.line, "h1");
    if (c.expected.empty()) {
      EXPECT_FALSE(fields) << c.line;
    } else {
      ASSERT_TRUE(fields) << c.line;
      EXPECT_EQ(*fields, c.expected) << c.line;
    }
  }
}

}  // namespace
