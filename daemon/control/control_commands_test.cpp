// The operator commands, each answer compared byte for byte as a client
// receives it over the socket.
#include <cstdlib>
#include <filesystem>

#include "daemon/config/url.h"
#include "daemon/control/control_test_fixture.h"
#include "daemon/log/log_text.h"
#include "platform/system_messages.h"
#include "daemon/control/pipe_request.h"

namespace control_test {
namespace {

// 1000000000 and 1000003600 seconds, shown in UTC.
constexpr int32_t kBegin = 1000000000;
constexpr int32_t kEnd = 1000003600;
// The tail of a job line with these times: two of 19 characters, a space and the newline, 40 bytes
// in all.
constexpr const char* kTimes = "09-09-2001_01:46:40 09-09-2001_02:46:40\n";

// Request takes the group, command and option bits and then the parameter. A ping is told by its
// option bit alone.
std::string Ping() { return Request(0, 0, 0x01); }
std::string ListQueue() { return Request(kListGroup, 0x80); }
std::string ListStatus(uint8_t option) { return Request(kJobGroup, 0x80, option); }
std::string DeleteByUrl(std::string_view url) { return Request(kJobGroup, 0x40, 0, url); }
std::string AddJob(std::string_view path) { return Request(kJobGroup, 0x20, 0, path); }
std::string Hold(std::string_view url) { return Request(kJobGroup, 0x10, 0, url); }
std::string Release(std::string_view url) { return Request(kJobGroup, 0x08, 0, url); }
// The same command bit as DeleteByUrl: only the group tells the two deletes apart.
std::string DeleteByUserUrl(std::string_view p) { return Request(kListGroup, 0x40, 0, p); }

// Starts the server before each test. A job from addJob stays passive until the test calls
// schedule(), so each test decides when marks and starts are carried out.
class ControlCommandsTest : public ControlTest {
 protected:
  void SetUp() override {
    ControlTest::SetUp();
    startServer();
  }
};

TEST_F(ControlCommandsTest, PingVersionAndUnknownCommands) {
  EXPECT_EQ(ask(Ping()), Msg(59));
  // The version is a fixed text outside the message catalog, so its closing newline and 0x1B are
  // spelled out here.
  EXPECT_EQ(ask(Request(kListGroup, 0x20)), "28.07.1999 #2.1.2\n\x1b");
  EXPECT_EQ(ask(Request(kQueueGroup, 0x20)), Msg(57));
  EXPECT_EQ(ask(Request(0, 0)), Msg(57));
  EXPECT_EQ(ask(Request(kJobGroup, 0x80)), Msg(57));  // a status listing without a status
}

TEST_F(ControlCommandsTest, PingBitWinsOverEveryOtherCommand) {
  EXPECT_EQ(ask(Request(kDaemonGroup, 0x80, 0x01)), Msg(59));
  EXPECT_EQ(ask(Request(kQueueGroup, 0x40, 0xFF)), Msg(59));
  // The answer alone would not show this, since the stop command posts its event only after it has
  // answered.
  EXPECT_NE(context_.StopEvent.Wait(0), NO_ERROR);  // the stop was not taken
}

TEST_F(ControlCommandsTest, FirstMatchingRowOfTheTableRuns) {
  Job* a = addJob("alice", "http://h/a");
  // A job line prints both times, so they are pinned before it is compared byte for byte. The
  // listings by status print only user and URL.
  setTimes(a, kBegin, kEnd);
  // Group 0x80 with 0x08 too, command 0x80, no status bit: passes the job
  // rows and lands on the full listing.
  EXPECT_EQ(ask(Request(kJobGroup | kListGroup, 0x80)),
            "::\nalice passive 0 http://h/a " + std::string(kTimes) + Msg(62, 1u));
  // Both the active and the held bit: active is tested first.
  EXPECT_EQ(ask(ListStatus(0x80 | 0x20)), Msg(60, 0u));
}

TEST_F(ControlCommandsTest, EmptyQueueAnswers) {
  EXPECT_EQ(ask(ListQueue()), Msg(48));
  // The queue's count is looked at before the status, so with no jobs every status bit gets 48 and
  // not a count of 0.
  for (uint8_t option : {0x80, 0x40, 0x20, 0x10}) EXPECT_EQ(ask(ListStatus(option)), Msg(48));
  // The deletes look at the queue before their parameter.
  EXPECT_EQ(ask(DeleteByUrl("")), Msg(48));
  // With a job in the queue this parameter would get 61 for its missing "::".
  EXPECT_EQ(ask(DeleteByUserUrl("no-colons")), Msg(48));
  // Hold and release do not.
  EXPECT_EQ(ask(Hold("http://h/x")), Msg(63));
  // An empty parameter is told apart from an unknown URL: requiredParameter() answers 49 before
  // any job is looked for.
  EXPECT_EQ(ask(Hold("")), Msg(49));
  EXPECT_EQ(ask(Release("http://h/x")), Msg(63));
  EXPECT_EQ(ask(Release("")), Msg(49));
}

TEST_F(ControlCommandsTest, ListingsWalkTheListsInTheirOwnOrders) {
  Job* a = addJob("alice", "http://h/a");
  Job* b = addJob("bob", "http://h/b");
  Job* c = addJob("carol", "http://h/c");
  schedule();  // a and b start (LimitProcess 2), c waits
  // Now a is active, b exited and c passive: one job in each of three lists, so that the order of
  // the lists shows in the answers.
  ASSERT_TRUE(queue_->complete(*b, 1, 0));  // b's run ended: exited
  for (Job* job : {a, b, c}) setTimes(job, kBegin, kEnd);

  // The full listing puts exited before active; the listing of all statuses below follows
  // kAllJobsOrder, with active first.
  EXPECT_EQ(ask(ListQueue()), "::\n"
                              "bob exited 0 http://h/b " + std::string(kTimes) +
                              "alice active 0 http://h/a " + kTimes +
                              "carol passive 0 http://h/c " + kTimes + Msg(62, 3u));
  EXPECT_EQ(ask(ListStatus(0x10)),
            "alice: http://h/a\nbob: http://h/b\ncarol: http://h/c\n" + Msg(60, 3u));
  EXPECT_EQ(ask(ListStatus(0x80)), "alice: http://h/a\n" + Msg(60, 1u));
  // Jobs, but none of that status: the answer still closes, with 0.
  EXPECT_EQ(ask(ListStatus(0x20)), Msg(60, 0u));
  EXPECT_EQ(ask(ListStatus(0x40)), Msg(60, 0u));
}

TEST_F(ControlCommandsTest, HeldJobIsListedAsHolded) {
  Job* a = addJob("alice", "http://h/a");
  // 55 says that the job was not running. The answer comes when the hold is only marked; the job
  // is listed as held after the next pass.
  EXPECT_EQ(ask(Hold("http://h/a")), "http://h/a" + Msg(55));
  schedule();  // the pending hold is carried out
  setTimes(a, kBegin, kEnd);
  EXPECT_EQ(ask(ListStatus(0x20)), "alice: http://h/a\n" + Msg(60, 1u));
  EXPECT_EQ(ask(ListQueue()), "::\nalice holded 0 http://h/a " + std::string(kTimes) + Msg(62, 1u));
}

TEST_F(ControlCommandsTest, HoldKillsARunningDownloadAndFindsTheUrlIgnoringCase) {
  addJob("alice", "http://h/x");
  schedule();  // now active
  // A hold echoes the canonical URL and not the parameter as typed, so the expected text is made
  // by the same function the command uses.
  std::string canonical = *CanonicalUrl("HTTP://H/X");
  EXPECT_EQ(ask(Hold("HTTP://H/X")), canonical + Msg(54));
  EXPECT_EQ(runner_.killCount(), 1u);
}

TEST_F(ControlCommandsTest, ReleaseTellsWhetherTheJobWasHeld) {
  addJob("alice", "http://h/a");
  // The URL is echoed even when there was nothing to release; only the message number differs, 96
  // here and 97 for a held job.
  EXPECT_EQ(ask(Release("http://h/a")), "http://h/a" + Msg(96));
  ask(Hold("http://h/a"));
  schedule();
  EXPECT_EQ(ask(Release("http://h/a")), "http://h/a" + Msg(97));
  EXPECT_EQ(ask(Release("http://h/elsewhere")), Msg(63));
  EXPECT_EQ(ask(Release("")), Msg(49));
}

TEST_F(ControlCommandsTest, DeleteByUrlEchoesTheParameter) {
  addJob("alice", "http://h/run");
  addJob("bob", "http://h/run2");
  addJob("carol", "http://h/later");
  schedule();  // alice and bob run, carol waits

  EXPECT_EQ(ask(DeleteByUrl("http://h/RUN")), "http://h/RUN" + Msg(50));
  EXPECT_EQ(runner_.killCount(), 1u);
  EXPECT_EQ(ask(DeleteByUrl("http://h/later")), "http://h/later" + Msg(51));
  EXPECT_EQ(ask(DeleteByUrl("http://h/none")), Msg(63));
  // Jobs are still in the queue, so the missing parameter is reached and gets 49; with an empty
  // queue the same request gets 48.
  EXPECT_EQ(ask(DeleteByUrl("")), Msg(49));
}

TEST_F(ControlCommandsTest, DeleteByUserUrlComparesUserAndUrlExactly) {
  Job* job = addJob("user1", "http://h/x");
  setTimes(job, kBegin, kEnd);
  // The split is at the first colon, which a second must follow. In "user1:" the colon at 5 is the
  // last character, hence 61; "user1::" has the right form but an empty URL, hence 63. Only the
  // last case matches and marks the job, and its line still says passive.
  struct Case {
    const char* parameter;
    std::string answer;
  } cases[] = {
      {"", Msg(49)},
      {"user1:http://h/x", Msg(61)},
      {"user1", Msg(61)},
      {"user1:", Msg(61)},
      {"USER1::http://h/x", Msg(63)},
      {"user1::http://h/X", Msg(63)},
      {"user2::http://h/x", Msg(63)},
      {"user1::", Msg(63)},
      {"user1::http://h/x", "::\nuser1 passive 0 http://h/x " + std::string(kTimes) + "::\n" + Msg(51)},
  };
  for (const Case& c : cases) EXPECT_EQ(ask(DeleteByUserUrl(c.parameter)), c.answer) << c.parameter;
}

TEST_F(ControlCommandsTest, DeletedJobLeavesAtTheNextPasses) {
  addJob("alice", "http://h/a");
  ask(DeleteByUrl("http://h/a"));
  // The answer to a delete does not mean that the job is gone: markDelete leaves it in the queue,
  // and later passes take it out.
  EXPECT_EQ(queueCount(), 1u);  // only marked
  schedule();
  schedule();
  EXPECT_EQ(queueCount(), 0u);
}

TEST_F(ControlCommandsTest, AddJobCopiesTheFileIntoJobPath) {
  std::filesystem::create_directories(dir_ + "/src");
  WriteFileText(dir_ + "/src/a.job", "User alice\nURL http://h/a\n");
  // Message 56 names the copy without its folder, and 53 follows it to close the answer, after a
  // failure too. No file is handed over here, so the daemon opens the path itself, which it does
  // only for root and its own user.
  EXPECT_EQ(ask(AddJob(dir_ + "/src/a.job")), Msg(56, "a.job") + Msg(53));
  EXPECT_EQ(ReadFileText(dir_ + "/jobs/a.job"), "User alice\nURL http://h/a\n");
  EXPECT_EQ(context_.RescanEvent.Wait(0), NO_ERROR);
  EXPECT_NE(log().find(MessageText(10)), std::string::npos);
  EXPECT_EQ(queueCount(), 0u);  // the scan takes it in, not the command

  // A backslash separates too.
  WriteFileText(dir_ + "/src/b.job", "User bob\n");
  // The path ends in "/src\b.job". Once the backslash is turned forward, the name after the last
  // slash is "b.job"; otherwise it would be "src\b.job".
  EXPECT_EQ(ask(AddJob(dir_ + "/src\\b.job")), Msg(56, "b.job") + Msg(53));
  EXPECT_TRUE(std::filesystem::exists(dir_ + "/jobs/b.job"));
}

TEST_F(ControlCommandsTest, AddJobNeverReplacesAndStillAsksForARescan) {
  std::filesystem::create_directories(dir_ + "/src");
  WriteFileText(dir_ + "/src/a.job", "new");
  WriteFileText(dir_ + "/jobs/a.job", "old");
  // The client is told the path it gave, whereas the log names the job file that was in the way.
  EXPECT_EQ(ask(AddJob(dir_ + "/src/a.job")), Msg(67, (dir_ + "/src/a.job").c_str()) + Msg(53));
  EXPECT_EQ(ReadFileText(dir_ + "/jobs/a.job"), "old");
  EXPECT_EQ(context_.RescanEvent.Wait(0), NO_ERROR);
  // The log names the file in the way and why, not a denied access.
  std::string exists;
  // The expected reason is asked from the system. Only its first ten characters are compared
  // below, so the test does not depend on how the log line ends.
  ASSERT_EQ(GetSystemMessage(ERROR_FILE_EXISTS, exists), NO_ERROR);
  EXPECT_NE(log().find("AddJob " + dir_ + "/jobs/a.job: " + exists.substr(0, 10)), std::string::npos) << log();
}

TEST_F(ControlCommandsTest, AddJobRefusesWhatIsNoJobFile) {
  std::filesystem::create_directories(dir_ + "/src/sub");
  // A FIFO that nobody writes to would block a plain open for reading, so a wrong open would show
  // here as a test that hangs.
  ASSERT_EQ(std::system(("mkfifo " + dir_ + "/src/fifo.job").c_str()), 0);
  // The first three have a usable name and fail at the source: missing, a folder, a FIFO. The
  // others leave "..", or nothing at all, as the name of the copy.
  for (std::string path : {dir_ + "/src/missing.job", dir_ + "/src/sub", dir_ + "/src/fifo.job",
                           dir_ + "/src/..", dir_ + "/src/", std::string()}) {
    EXPECT_EQ(ask(AddJob(path)), Msg(67, path.c_str()) + Msg(53)) << path;
  }
  // Each failure names its source in the log.
  EXPECT_NE(log().find("AddJob " + dir_ + "/src/missing.job: "), std::string::npos) << log();
  EXPECT_NE(log().find("AddJob " + dir_ + "/src/fifo.job: "), std::string::npos) << log();
  // No refused source may leave an empty or partly written file behind, as the next scan would
  // find it in the job folder.
  EXPECT_TRUE(std::filesystem::is_empty(dir_ + "/jobs"));
}

TEST_F(ControlCommandsTest, AddJobReadsTheFileTheClientHandedOverNotItsPath) {
  std::filesystem::create_directories(dir_ + "/src");
  const std::string path = dir_ + "/src/a.job";
  WriteFileText(path, "User alice\nURL http://h/a\n");
  File file;
  FileFacts facts;
  ASSERT_EQ(file.openPlaced(path, facts), NO_ERROR);
  // What lies at the path by the time the daemon copies is never read.
  WriteFileText(dir_ + "/src/other", "User mallory\n");
  // The rename puts another file at the path, while the open descriptor still refers to the first
  // one. A daemon that opened the path would copy mallory's text.
  std::filesystem::rename(dir_ + "/src/other", path);
  char skipped[4];
  size_t got = 0;
  // A descriptor passed over a socket shares its offset with the sender's, which now stands at 4.
  // A copy that started there would lack "User" and begin with " alice".
  ASSERT_EQ(file.read(skipped, sizeof skipped, got), NO_ERROR);  // the sender's offset does not matter
  RawClient client;
  ASSERT_TRUE(client.open());
  EXPECT_EQ(client.exchangeWithFile(AddJob(path), file), Msg(56, "a.job") + Msg(53));
  EXPECT_EQ(ReadFileText(dir_ + "/jobs/a.job"), "User alice\nURL http://h/a\n");

  // A handed-over device is refused at once, neither read nor waited on.
  File device;
  // Reading /dev/zero never reaches an end, so the refusal has to come from the check of the
  // file's type and not from reading it.
  ASSERT_EQ(device.open("/dev/zero", OpenAction::kExistingOnly, OpenAccess::kRead), NO_ERROR);
  EXPECT_EQ(client.exchangeWithFile(AddJob(dir_ + "/src/b.job"), device),
            Msg(67, (dir_ + "/src/b.job").c_str()) + Msg(53));
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/jobs/b.job"));
}

TEST_F(ControlCommandsTest, RereadAsksForAScan) {
  // The command only posts the event and answers; it does not wait for the scan.
  EXPECT_EQ(ask(Request(kQueueGroup, 0x80)), Msg(53));
  EXPECT_EQ(context_.RescanEvent.Wait(0), NO_ERROR);
  EXPECT_NE(log().find(MessageText(9)), std::string::npos);
}

TEST_F(ControlCommandsTest, ClearQueueKillsRunsAndDeletesEveryJobFile) {
  addJob("alice", "http://h/a");
  addJob("bob", "http://h/b");
  addJob("carol", "http://h/c");
  schedule();  // alice and bob run
  // clear() waits for the killed downloads to end before the answer is given, so the checks below
  // need no schedule().
  EXPECT_EQ(ask(Request(kQueueGroup, 0x40)), Msg(52));
  EXPECT_EQ(runner_.killCount(), 2u);
  EXPECT_EQ(queueCount(), 0u);
  EXPECT_TRUE(std::filesystem::is_empty(dir_ + "/jobs"));
  std::string text = log();
  size_t asked = text.find(MessageText(6));
  ASSERT_NE(asked, std::string::npos);
  // The search starts where message 6 was found, which proves that message 7 was logged after it.
  EXPECT_NE(text.find(MessageText(7), asked), std::string::npos);
}

TEST_F(ControlCommandsTest, StopAnswersBeforeTheDaemonStops) {
  RawClient client;
  ASSERT_TRUE(client.open());
  client.send(Request(kDaemonGroup, 0x80));
  EXPECT_EQ(client.answer(), Msg(58));
  // The event is posted after the answer is flushed, so the client may read the answer first. A
  // single look at the event here could come too early.
  EXPECT_TRUE(WaitFor([this] { return context_.StopEvent.Wait(0) == NO_ERROR; }));
}

TEST_F(ControlCommandsTest, LongListingIsWholeAndDoesNotHoldTheQueue) {
  // Far more than the socket buffers take, so that the server's write waits
  // for a client that does not read; the lines are written in pieces, some
  // with a password to mask.
  std::string expected = "::\n";
  // A line is about 270 bytes, so the whole answer is over 530,000 bytes, more than two pieces of
  // AnswerPieces::kPiece.
  for (int i = 0; i < 2000; ++i) {
    std::string url = "http://h/" + std::string(200, 'p') + std::to_string(i);
    // Takes in six jobs spread over the listing: 5, 402, 799, 1196, 1593 and 1990.
    if (i % 397 == 5) url = "http://user:secret@h/" + std::to_string(i);
    Job* job = addJob("u" + std::to_string(i), url);
    ASSERT_NE(job, nullptr);
    setTimes(job, kBegin, kEnd);
    expected += "u" + std::to_string(i) + " passive 0 " + MaskUrlPasswords(url) + " " + kTimes;
  }
  // Guards the expectation itself: if MaskUrlPasswords left the password in, the comparison below
  // could pass with it on both sides.
  ASSERT_EQ(expected.find("secret"), std::string::npos);
  expected += Msg(62, 2000u);
  RawClient slow;
  ASSERT_TRUE(slow.open());
  slow.send(ListQueue());
  std::string first = slow.some();  // the server is writing now
  ASSERT_FALSE(first.empty());
  EXPECT_TRUE(WaitFor([this] {
    // Tries the lock without waiting and gives it back when the lambda returns, so that each try
    // of WaitFor starts afresh.
    SemLock lock(context_.QueueMutex, 0);
    return lock.rc == NO_ERROR;
  })) << "the queue stayed locked while the answer was written";
  // The part read early is put before the rest, so a line lost, doubled or cut between two writes
  // would show.
  EXPECT_EQ(first + slow.answer(), expected);
}

#if !QARVEL_CATALOG_RUSSIAN
// The other tests take their texts from the catalog and would pass with any wording. Here the
// wording itself is fixed, odd spelling included, so it holds for the English catalog only.
TEST_F(ControlCommandsTest, EnglishAnswersAsTheOperatorSeesThem) {
  EXPECT_EQ(ask(Ping()), "I am here!\n\x1b");
  EXPECT_EQ(ask(AddJob("/nowhere/a.job")),
            "A error of copying of a file: /nowhere/a.job.Re-read of queue from a disk executed.\n\x1b");
  // The next two answers need a job in the queue; without one both would be message 48.
  addJob("alice", "http://h/a");
  EXPECT_EQ(ask(ListStatus(0x20)), "Number of the tasks: 0.\n\x1b");
  EXPECT_EQ(ask(DeleteByUserUrl("alice:http://h/a")), "Parameter must be in a format user::url.\n\x1b");
}
#endif

TEST(JobLineTest, ShowsUserStatusCountUrlAndBothTimes) {
  // This test has no fixture to set the zone. The times are printed in local time, and tzset()
  // makes the new TZ take effect.
  setenv("TZ", "UTC", 1);
  tzset();
  Job job;
  job.jobSpec.User = "alice";
  job.jobSpec.URL = "ftp://h/f";
  job.Status = JobStatus::Suspended;
  job.Count = 7;
  job.BeginTime = kBegin;
  job.EndTime = kEnd;
  EXPECT_EQ(PipeRequest::formatJobLine(job), std::string("alice suspended 7 ftp://h/f ") + kTimes);
  job.jobSpec.URL = std::string(5000, 'u');  // longer than any fixed line buffer
  // The text without the URL is 19 characters, with the spaces on both sides of the URL, and the
  // times and newline add 40: 5059 in all, so nothing was cut.
  EXPECT_EQ(PipeRequest::formatJobLine(job).size(), std::string("alice suspended 7  ").size() + 5000 + 40);
}

}  // namespace
}  // namespace control_test
