// The queue scheduler driven by a runner of the test's own: runs are started
// and killed on record and completed with chosen results.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/history/history_record.h"
#include "daemon/config/url.h"
#include "daemon/queue/job_runner.h"
#include "daemon/queue/queshed.h"
#include "daemon/queue/queue_test_support.h"
#include "platform/files.h"
#include "daemon/rexx/hook_runner.h"
#include "tests/support/fake_job_runner.h"
#include "platform/clock.h"
#include "daemon/queue/job_events.h"

namespace {

// A clear that a test watches while it waits for a run that never ends: long
// enough for the test's next steps to fall within it.
constexpr uint32_t kWatchedClearMs = 1000;

// Every job event as "event file", the deletions with who sent them.
class RecordingEvents : public JobEvents {
 public:
  void queued(const Job& job) override { add("queued", job); }
  void refused(const Job& job, std::string_view reason) override { add("refused " + std::string(reason), job); }
  void failed(const Job& job, uint32_t) override { add("failed", job); }
  void retry(const Job& job, int64_t) override { add("retry", job); }
  void held(const Job& job, int64_t) override { add("held", job); }
  void released(const Job& job) override { add("released", job); }
  void delivered(const Job& job) override { add("delivered", job); }
  void deleted(const Job& job, std::string_view by) override { add("deleted by " + std::string(by), job); }
  void finished(const Job& job, bool succeeded) override { add(succeeded ? "finished 1" : "finished 2", job); }

  // The events of one job file, in order.
  std::vector<std::string> of(const std::string& name) const {
    std::vector<std::string> found;
    for (const auto& [event, file] : seen)
      if (file == name) found.push_back(event);
    return found;
  }
  std::vector<std::pair<std::string, std::string>> seen;

 private:
  void add(const std::string& event, const Job& job) {
    const std::string_view path = *job.jobSpec.FileJobName;
    seen.emplace_back(event, path.substr(path.rfind('/') + 1));
  }
};

class QueueTest : public QueueEnvironment {
 protected:
  void SetUp() override {
    QueueEnvironment::SetUp();
    queue = std::make_unique<JobQueue>(context.queue(hooksOfQueue), runner, &events);
    runner.queue = queue.get();
    // Runs end when a test completes them, unless it says otherwise.
    runner.completeOnKill = false;
  }
  void TearDown() override {
    // Runs still under way end as soon as the shut-down kills them.
    runner.completeOnKill = true;
    queue->shutdown();
    runner.joinEnders();
    queue.reset();
    QueueEnvironment::TearDown();
  }

  // One scan's worth of taking in a job file.
  Job* add(const std::string& path) {
    SemLock lock(context.QueueMutex);
    return queue->addJobFile(path);
  }
  Job* addJob(const std::string& name, const std::string& user, const std::string& url) {
    return add(writeJob(name, "User " + user + "\r\nURL " + url + "\r\n"));
  }
  void pass() { queue->schedule(); }
  void WaitUntilClearing() {
    const uint64_t deadline = MonotonicMs() + 10000;
    for (;;) {
      {
        SemLock lock(context.QueueMutex);
        if (queue->clearing() || MonotonicMs() > deadline) return;
      }
      SleepMs(1);
    }
  }
  void setLimit(uint16_t limit) {
    changeSettings([limit](Settings& s) { s.LimitProcess = limit; });
  }

  // Runs a job once: places it active and completes the run.
  void runOnce(Job* job, uint32_t result) {
    pass();
    ASSERT_EQ(job->Status, JobStatus::Active);
    queue->complete(*job, result, 0);
  }

  std::vector<HistoryRecord> history() const {
    std::vector<HistoryRecord> records;
    std::string bytes = ReadTextFile(dir / "history.bin");
    for (size_t at = kHistoryHeaderSize; at + kHistoryRecordSize <= bytes.size(); at += kHistoryRecordSize) {
      records.push_back(DecodeHistoryRecord(reinterpret_cast<const unsigned char*>(bytes.data() + at)));
    }
    return records;
  }

  using Events = std::vector<std::string>;
  RecordingEvents events;  // what the queue tells its watcher
  FakeJobRunner runner{context.QueueMutex};
  QueueHooks* hooksOfQueue = nullptr;  // none: the queue runs no scripts
  std::unique_ptr<JobQueue> queue;
};

// --- Placing jobs and the limit of running downloads ---

// A user at its share waits in its places; the others' jobs go past it and
// its next job is the first to start once one of its runs has ended.
TEST_F(QueueTest, UserAtItsShareKeepsItsPlacesWhileOthersStart) {
  changeSettings([](Settings& s) {
    s.LimitProcess = 3;
    s.LimitUser = 1;
  });
  Job* a1 = addJob("a1.job", "ann", "ftp://h/a1");
  Job* a2 = addJob("a2.job", "ANN", "ftp://h/a2");  // the same user in other letters
  Job* b = addJob("b.job", "bob", "ftp://h/b");
  Job* a3 = addJob("a3.job", "ann", "ftp://h/a3");
  Job* c = addJob("c.job", "cid", "ftp://h/c");
  ASSERT_TRUE(a1 && a2 && b && a3 && c);
  pass();
  EXPECT_EQ(runner.starts, (std::vector<Job*>{a1, b, c}));
  queue->complete(*a1, 0, 0);
  queue->complete(*b, 0, 0);
  pass();
  EXPECT_EQ(runner.starts, (std::vector<Job*>{a1, b, c, a2}));
  EXPECT_EQ(a3->Status, JobStatus::Passive);
}

TEST_F(QueueTest, RunPastItsTimeLimitIsKilledOnceAndCountsAsFailed) {
  changeSettings([](Settings& s) { s.TimeLimit = 10; });
  Job* a = addJob("a.job", "u", "ftp://h/a");
  Job* b = addJob("b.job", "u", "ftp://h/b");
  pass();
  ASSERT_EQ(a->Status, JobStatus::Active);
  {
    SemLock lock(context.QueueMutex);
    a->BeginTime -= 11;  // began eleven seconds ago
    b->BeginTime -= 5;   // within its limit
  }
  pass();
  pass();
  EXPECT_EQ(runner.kills, (std::vector<Job*>{a}));
  char report[256];
  std::snprintf(report, sizeof report, MessageText(86), 10u);
  EXPECT_EQ(logged(report, ERROR_TIMEOUT), 1);
  queue->complete(*a, 3, 0);  // killed
  pass();
  EXPECT_EQ(loggedMessage(18, 1), 1);  // a failed run, to be retried
  EXPECT_EQ(a->Count, 1u);
}

TEST_F(QueueTest, LimitProcessStartsJobsInArrivalOrder) {
  Job* a = addJob("a.job", "u", "ftp://h/a");
  Job* b = addJob("b.job", "u", "ftp://h/b");
  Job* c = addJob("c.job", "u", "ftp://h/c");
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(queue->count(), 3u);
  pass();
  EXPECT_EQ(runner.starts, (std::vector<Job*>{a, b}));
  EXPECT_EQ(c->Status, JobStatus::Passive);
  EXPECT_EQ(a->jobSpec.RC, kRunUnderWay);

  queue->complete(*a, 0, 0);
  EXPECT_EQ(a->Status, JobStatus::Exited);
  // The pass after the completion removes a, then starts c.
  pass();
  EXPECT_EQ(runner.starts, (std::vector<Job*>{a, b, c}));
  EXPECT_EQ(queue->count(), 2u);
  EXPECT_EQ(loggedMessage(5), 3);
  EXPECT_EQ(logged("ftp://h/c"), 1);
}

TEST_F(QueueTest, JobsThatWriteOneFileRunOneAfterTheOther) {
  setLimit(10);
  Job* first = addJob("a.job", "u", "http://h/big.bin?n=1");
  Job* second = addJob("b.job", "u", "http://h/big.bin?n=2");
  Job* other = addJob("c.job", "u", "http://h/other.bin");
  // Another user's file of the same name lies in another folder.
  Job* elsewhere = add(writeJob("d.job", "User v\r\nURL http://h/big.bin?n=3\r\nPath User\r\n"));
  // A Move ends in the common folder, where the first job's file lies.
  Job* moved = add(writeJob("e.job", "User w\r\nURL http://h/big.bin?n=4\r\nPath User\r\nAction Move\r\n"));
  ASSERT_TRUE(first && second && other && elsewhere && moved);
  pass();
  EXPECT_EQ(runner.starts, (std::vector<Job*>{first, other, elsewhere}));
  EXPECT_EQ(second->Status, JobStatus::Passive);
  EXPECT_EQ(moved->Status, JobStatus::Passive);
  queue->complete(*first, 0, 0);
  pass();
  // The waiting jobs kept their order: the second goes first.
  EXPECT_EQ(runner.starts, (std::vector<Job*>{first, other, elsewhere, second}));
  queue->complete(*second, 0, 0);
  pass();
  EXPECT_EQ(runner.starts.back(), moved);
}

TEST_F(QueueTest, LimitZeroStartsNothing) {
  setLimit(0);
  Job* a = addJob("a.job", "u", "ftp://h/a");
  pass();
  EXPECT_TRUE(runner.starts.empty());
  EXPECT_EQ(a->Status, JobStatus::Passive);
}

TEST_F(QueueTest, SuccessfulJobLeavesWithItsFile) {
  Job* a = addJob("a.job", "u", "ftp://h/a.zip");
  runOnce(a, 0);
  pass();
  EXPECT_EQ(queue->count(), 0u);
  EXPECT_FALSE(Exists(jobPath("a.job")));
  EXPECT_EQ(loggedMessage(4, 0), 1);
#if QARVEL_BINLOG
  auto records = history();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_STREQ(records[0].User, "u");
  EXPECT_STREQ(records[0].File, "a.zip");
  EXPECT_EQ(records[0].Status, kHistoryCompleted);
  EXPECT_GT(records[0].BeginTime, 0);
#endif
}

TEST_F(QueueTest, FailedDeliveryIsLoggedWithItsCode) {
  Job* a = addJob("a.job", "u", "ftp://h/a");
  pass();
  queue->complete(*a, 0, 7);
  pass();
  EXPECT_EQ(loggedMessage(38, 7), 1);
  EXPECT_EQ(loggedMessage(4), 0);
  EXPECT_FALSE(Exists(jobPath("a.job")));
#if QARVEL_BINLOG
  // Only a job whose download and delivery succeeded counts as completed.
  ASSERT_EQ(history().size(), 1u);
  EXPECT_EQ(history()[0].Status, kHistoryDeleted);
#endif
}

TEST_F(QueueTest, ActiveToldToARunningJobEndsWithItsRun) {
  Job* a = addJob("a.job", "u", "ftp://h/a");
  pass();
  ASSERT_EQ(a->Status, JobStatus::Active);
  {
    SemLock lock(context.QueueMutex);
    queue->setCommand(*a, JobCommand::Active);
  }
  queue->complete(*a, 0, 0);
  pass();
  EXPECT_EQ(runner.starts.size(), 1u);  // not fetched a second time
  EXPECT_EQ(queue->count(), 0u);
  EXPECT_EQ(loggedMessage(4, 0), 1);
  EXPECT_FALSE(Exists(jobPath("a.job")));
#if QARVEL_BINLOG
  ASSERT_EQ(history().size(), 1u);
  EXPECT_EQ(history()[0].Status, kHistoryCompleted);
#endif
}

TEST_F(QueueTest, RunnerThatCannotStartHoldsTheJob) {
  runner.startResult = 8;
  Job* a = addJob("a.job", "u", "ftp://h/a");
  pass();
  EXPECT_EQ(a->Status, JobStatus::Holded);
  EXPECT_TRUE(queue->list(JobStatus::Active).empty());
  EXPECT_EQ(queue->list(JobStatus::Holded).head(), a);
}

TEST_F(QueueTest, EarlyPassFillsFreedSlotsButRetriesWaitForRegularPasses) {
  Job* failing = addJob("f.job", "u", "ftp://h/f");
  Job* a = addJob("a.job", "u", "ftp://h/a");
  Job* b = addJob("b.job", "u", "ftp://h/b");
  Job* c = addJob("c.job", "u", "ftp://h/c");
  pass();
  ASSERT_EQ(runner.starts, (std::vector<Job*>{failing, a}));

  // The failed run is handled and its slot refilled at once, by the next job
  // in line; the failed job itself waits for the regular passes.
  queue->complete(*failing, 1, 0);
  queue->schedule(PassKind::kEarly);
  EXPECT_EQ(failing->Status, JobStatus::Suspended);
  EXPECT_EQ(loggedMessage(18, 1), 1);
  EXPECT_EQ(runner.starts, (std::vector<Job*>{failing, a, b}));

  queue->complete(*a, 0, 0);
  queue->schedule(PassKind::kEarly);
  EXPECT_FALSE(Exists(jobPath("a.job")));
  EXPECT_EQ(runner.starts.back(), c);

  // Back in passive after a regular pass, it is still passed over by early
  // passes: only the next regular pass starts it, as without early passes.
  queue->complete(*b, 0, 0);
  pass();
  EXPECT_EQ(failing->Status, JobStatus::Passive);
  queue->complete(*c, 0, 0);
  queue->schedule(PassKind::kEarly);
  EXPECT_EQ(failing->Status, JobStatus::Passive);
  Job* d = addJob("d.job", "u", "ftp://h/d");
  Job* e = addJob("e.job", "u", "ftp://h/e");
  queue->schedule(PassKind::kEarly);
  EXPECT_EQ(runner.starts.back(), e) << "newer jobs go past it meanwhile";
  // A regular pass with no free slot: from then on it is first in line again.
  pass();
  EXPECT_EQ(failing->Status, JobStatus::Passive);
  Job* f = addJob("f2.job", "u", "ftp://h/f2");
  queue->complete(*d, 0, 0);
  queue->schedule(PassKind::kEarly);
  EXPECT_EQ(failing->Status, JobStatus::Active);
  EXPECT_EQ(failing->Count, 1u);
  EXPECT_EQ(f->Status, JobStatus::Passive);
}

// --- Retries and holds ---

TEST_F(QueueTest, FailingJobRunsRepeatTimesThenIsHeldAndReleasedAfterHoldTime) {
  changeSettings([](Settings& s) { s.HoldTime = 1; });
  Job* a = addJob("a.job", "u", "ftp://h/a");
  for (int run = 1; run <= 3; ++run) {
    runOnce(a, 1);
    pass();  // exited: suspended, then passive or held
  }
  EXPECT_EQ(runner.starts.size(), 3u);
  EXPECT_EQ(loggedMessage(18, 1), 1);
  EXPECT_EQ(a->Status, JobStatus::Holded);
  EXPECT_EQ(a->Count, 3u);

  // The hold ends once it has lasted longer than HoldTime.
  const uint64_t deadline = MonotonicMs() + 10000;
  while (a->Status == JobStatus::Holded && MonotonicMs() < deadline) {
    SleepMs(50);
    pass();
  }
  ASSERT_EQ(a->Status, JobStatus::Passive);
  EXPECT_EQ(a->Count, 0u);
  // A new series of runs, logged again at its first failure.
  runOnce(a, 1);
  pass();
  EXPECT_EQ(loggedMessage(5), 2);
  EXPECT_EQ(loggedMessage(18, 1), 2);
  EXPECT_EQ(a->Status, JobStatus::Passive);
}

#if QARVEL_BINLOG
TEST_F(QueueTest, DeletedJobCountsEachRunOnce) {
  changeSettings([](Settings& s) { s.Repeat = 2; });
  Job* a = addJob("a.job", "u", "ftp://h/a");
  for (int run = 1; run <= 2; ++run) {
    pass();
    ASSERT_EQ(a->Status, JobStatus::Active);
    a->BeginTime -= 4;  // a run of four seconds
    queue->complete(*a, 1, 0);
    pass();
  }
  ASSERT_EQ(a->Status, JobStatus::Holded);
  queue->markDelete(*a);
  pass();  // holded: exited
  pass();  // exited: removed
  ASSERT_EQ(queue->count(), 0u);
  auto records = history();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].Status, kHistoryDeleted);
  EXPECT_GE(records[0].TotalTime, 8.0);
  EXPECT_LT(records[0].TotalTime, 11.0);  // the last run not counted twice
}
#endif

TEST_F(QueueTest, HoldOfExactlyHoldTimeStaysAndLongerHoldsAllEndInOnePass) {
  Job* a = addJob("a.job", "u", "ftp://h/a");
  Job* b = addJob("b.job", "u", "ftp://h/b");
  queue->markHold(*a);
  queue->markHold(*b);
  pass();
  ASSERT_EQ(a->Status, JobStatus::Holded);
  ASSERT_EQ(b->Status, JobStatus::Holded);
  const int32_t holdTime = settings()->HoldTime;
  // A pass in which the clock's second turns proves nothing: hold again and
  // retry.
  bool measured = false;
  for (int attempt = 0; attempt < 5 && !measured; ++attempt) {
    const int32_t now = CalendarTime();
    a->EndTime = b->EndTime = now - holdTime;
    pass();
    measured = CalendarTime() == now;
    if (measured) break;
    for (Job* job : {a, b}) {
      if (job->Status != JobStatus::Holded) queue->markHold(*job);
    }
    pass();
  }
  ASSERT_TRUE(measured);
  EXPECT_EQ(a->Status, JobStatus::Holded);
  EXPECT_EQ(b->Status, JobStatus::Holded);

  a->EndTime = b->EndTime = CalendarTime() - holdTime - 1;
  pass();
  EXPECT_EQ(a->Status, JobStatus::Passive);
  EXPECT_EQ(b->Status, JobStatus::Passive);
}

// --- Operator commands ---

enum class From { Passive, Holded, FailedRun, Running };
enum class Sent { Delete, Hold, Unhold, Active };

struct CommandCase {
  const char* name;
  From from;
  Sent command;
  bool killed;             // the download's process is killed at once
  Text after;              // status name after the next pass; none: removed
  uint32_t count;          // Count afterwards (when still queued)
};
// Test listings name a case by its name alone.
void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.name; }

const CommandCase kCommandCases[] = {
    {"PassiveDelete", From::Passive, Sent::Delete, false, "exited", 0},
    {"PassiveHold", From::Passive, Sent::Hold, false, "holded", 0},
    {"PassiveUnhold", From::Passive, Sent::Unhold, false, "active", 0},
    {"PassiveActive", From::Passive, Sent::Active, false, "active", 0},
    {"HoldedDelete", From::Holded, Sent::Delete, false, "exited", 0},
    {"HoldedHold", From::Holded, Sent::Hold, false, "holded", 0},
    {"HoldedUnhold", From::Holded, Sent::Unhold, false, "passive", 0},
    {"HoldedActive", From::Holded, Sent::Active, false, "active", 0},
    {"FailedRunDelete", From::FailedRun, Sent::Delete, false, std::nullopt, 0},
    {"FailedRunHold", From::FailedRun, Sent::Hold, false, "holded", 0},
    {"FailedRunUnhold", From::FailedRun, Sent::Unhold, false, "passive", 1},
    {"FailedRunActive", From::FailedRun, Sent::Active, false, "active", 0},
    {"RunningDelete", From::Running, Sent::Delete, true, std::nullopt, 0},
    {"RunningHold", From::Running, Sent::Hold, true, "holded", 0},
    {"RunningUnhold", From::Running, Sent::Unhold, false, "passive", 1},
    // Done with once the run is over: a failed run is retried as usual.
    {"RunningActive", From::Running, Sent::Active, false, "passive", 1},
};

class QueueCommandTest : public QueueTest, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(QueueCommandTest, CommandTakesEffectAtTheNextPass) {
  const CommandCase& c = GetParam();
  // One job keeps a place of the two, so that commands on the other run
  // into the limit where that matters.
  Job* job = addJob("a.job", "u", "ftp://h/a");
  switch (c.from) {
    case From::Passive:
      break;
    case From::Holded:
      queue->markHold(*job);
      pass();
      break;
    case From::FailedRun:
    case From::Running:
      pass();
      break;
  }
  ASSERT_EQ(job->Status, c.from == From::Holded    ? JobStatus::Holded
                         : c.from == From::Passive ? JobStatus::Passive
                                                   : JobStatus::Active);
  if (c.from == From::FailedRun) queue->complete(*job, 1, 0);
  const uint32_t starts = runner.starts.size();

  const JobCommand command[] = {JobCommand::Delete, JobCommand::Hold, JobCommand::Unhold, JobCommand::Active};
  {
    SemLock lock(context.QueueMutex);
    EXPECT_EQ(queue->setCommand(*job, command[static_cast<int>(c.command)]), 0u);
  }
  EXPECT_EQ(runner.kills.size(), c.killed ? 1u : 0u);
  if (c.from == From::Running) {
    // The command waits for the run to end.
    EXPECT_EQ(job->Status, JobStatus::Active);
    queue->complete(*job, c.killed ? 3 : 1, 0);
  }
  pass();

  if (!c.after) {
    EXPECT_EQ(queue->count(), 0u);
    EXPECT_FALSE(Exists(jobPath("a.job")));
    EXPECT_EQ(loggedMessage(17), 1);
    return;
  }
  EXPECT_STREQ(JobStatusName(job->Status), c.after->c_str());
  EXPECT_EQ(job->Count, c.count);
  EXPECT_EQ(job->QueueAction, c.command == Sent::Delete ? JobCommand::Delete : JobCommand::None);
  EXPECT_EQ(runner.starts.size() - starts, *c.after == "active" ? 1u : 0u);
  if (*c.after == "exited") {
    pass();
    EXPECT_EQ(queue->count(), 0u);
    EXPECT_EQ(loggedMessage(17), 1);
    EXPECT_FALSE(Exists(jobPath("a.job")));
  }
}

INSTANTIATE_TEST_SUITE_P(Transitions, QueueCommandTest, ::testing::ValuesIn(kCommandCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(QueueTest, CommandsLogTheirNameAndUrl) {
  Job* a = addJob("a.job", "u", "ftp://h/a");
  SemLock lock(context.QueueMutex);
  queue->setCommand(*a, JobCommand::None);
  queue->setCommand(*a, JobCommand::Hold);
  EXPECT_EQ(logged(Format(76, "NONE")), 1);
  EXPECT_EQ(logged(Format(76, "HOLD")), 1);
  EXPECT_EQ(logged("ftp://h/a"), 2);
}

TEST_F(QueueTest, PipeCommandsAnswerByStatus) {
  Job* a = addJob("a.job", "u", "ftp://h/a");
  Job* b = addJob("b.job", "u", "ftp://h/b");
  pass();  // both run
  Job* c = addJob("c.job", "u", "ftp://h/c");
  SemLock lock(context.QueueMutex);
  EXPECT_EQ(queue->markHold(*a), MarkResult::kWasRunning);
  EXPECT_EQ(queue->markDelete(*b), MarkResult::kWasRunning);
  EXPECT_EQ(runner.kills, (std::vector<Job*>{a, b}));
  const size_t before = logLines().size();
  EXPECT_EQ(queue->markUnhold(*c), MarkResult::kNotInState);
  EXPECT_EQ(queue->markDelete(*c), MarkResult::kMarked);
  EXPECT_EQ(queue->markHold(*c), MarkResult::kMarked);
  EXPECT_EQ(logLines().size(), before);  // the pipe's commands log nothing
  queue->complete(*a, 3, 0);
  queue->complete(*b, 3, 0);
}

TEST_F(QueueTest, HoldAndUnholdOfAHeldJob) {
  Job* a = addJob("a.job", "u", "ftp://h/a");
  queue->markHold(*a);
  pass();
  SemLock lock(context.QueueMutex);
  EXPECT_EQ(queue->markHold(*a), MarkResult::kNotInState);
  EXPECT_EQ(queue->markUnhold(*a), MarkResult::kMarked);
}

TEST_F(QueueTest, ActiveStartsAHeldJobBeyondTheLimit) {
  Job* a = addJob("a.job", "u", "ftp://h/a");
  Job* b = addJob("b.job", "u", "ftp://h/b");
  queue->markHold(*b);
  pass();
  ASSERT_EQ(a->Status, JobStatus::Active);
  ASSERT_EQ(b->Status, JobStatus::Holded);
  setLimit(1);
  {
    SemLock lock(context.QueueMutex);
    queue->setCommand(*b, JobCommand::Active);
  }
  pass();
  EXPECT_EQ(b->Status, JobStatus::Active);
  EXPECT_EQ(queue->list(JobStatus::Active).size(), 2u);
}

TEST_F(QueueTest, DeleteOfAPassiveJobWaitsForAFreePlace) {
  setLimit(1);
  Job* a = addJob("a.job", "u", "ftp://h/a");
  Job* b = addJob("b.job", "u", "ftp://h/b");
  pass();
  queue->markDelete(*b);
  pass();
  EXPECT_EQ(b->Status, JobStatus::Passive);
  queue->complete(*a, 0, 0);
  pass();  // a leaves; b moves to exited
  EXPECT_EQ(b->Status, JobStatus::Exited);
  pass();
  EXPECT_EQ(queue->count(), 0u);
  EXPECT_EQ(loggedMessage(17, 0), 1);
  EXPECT_FALSE(Exists(jobPath("b.job")));
}

// --- Taking in job files ---

TEST_F(QueueTest, SameFileAtEveryScanIsTakenInOnceAndNotReadAgain) {
  const std::string path = writeJob("a.job", "User u\nURL ftp://h/a\n");
  Job* a = add(path);
  ASSERT_TRUE(a);
  WriteTextFile(path, "Colour red\n");  // read again, this would log
  EXPECT_EQ(add(path), nullptr);
  EXPECT_EQ(add(jobPath("A.JOB")), nullptr);  // names compare without case
  EXPECT_EQ(queue->count(), 1u);
  EXPECT_TRUE(logLines().empty());
  runOnce(a, 0);
  pass();
  // A new file of the same name is a new job.
  Job* again = addJob("a.job", "u", "ftp://h/a");
  ASSERT_TRUE(again);
  EXPECT_EQ(queue->count(), 1u);
}

TEST_F(QueueTest, DuplicateOfAQueuedJobGetsDoubleExtension) {
  addJob("first.job", "user1", "ftp://host/pub/Alpha.zip");
  const char* duplicates[][2] = {
      {"USER1", "ftp://host/pub/Alpha.zip"},
      {"user1", "FTP://HOST/PUB/ALPHA.ZIP"},
      {"user1", "ftp://host/pub/%41lpha.zip"},
  };
  int n = 0;
  for (auto& d : duplicates) {
    const std::string name = "dup" + std::to_string(n++);
    EXPECT_EQ(addJob(name + ".job", d[0], d[1]), nullptr) << d[0] << " " << d[1];
    EXPECT_FALSE(Exists(jobPath(name + ".job")));
    EXPECT_TRUE(Exists(jobPath(name + ".double")));
  }
  EXPECT_EQ(loggedMessage(19), 3);
  EXPECT_EQ(queue->count(), 1u);
  EXPECT_TRUE(addJob("other.job", "user2", "ftp://host/pub/Alpha.zip"));
}

struct RefusedCase {
  const char* name;
  const char* text;
  uint32_t message;  // the report, with its argument
  const char* argument;
  bool urlLine;      // the job's URL follows it
};
// Test listings name a case by its name alone.
void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

const RefusedCase kRefusedCases[] = {
    {"NoUser", "URL ftp://h/a\n", 42, "User", false},
    {"EmptyUser", "URL ftp://h/a\nUser  ", 42, "User", false},
    {"NoUrl", "User u\n", 42, "URL", false},
    {"UserIsParent", "User ..\nURL ftp://h/a\n", 66, "User ..", false},
    {"UserWithSlash", "User a/b\nURL ftp://h/a\n", 66, "User a/b", false},
    {"UserWithBackslash", "User a\\b\nURL ftp://h/a\n", 66, "User a\\b", false},
    {"FileIsParent", "User u\nURL ftp://h/pub/..\n", 41, "", true},
    {"ErrorLine", "User u\nURL ftp://h/a\nColour red\n", 66, "Colour red", false},
};

class QueueRefusalTest : public QueueTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(QueueRefusalTest, JobThatCannotRunIsReportedOnceAndItsFileStays) {
  const RefusedCase& c = GetParam();
  const std::string path = writeJob("bad.job", c.text);
  EXPECT_EQ(add(path), nullptr);
  EXPECT_EQ(add(path), nullptr);
  pass();
  EXPECT_EQ(add(path), nullptr);
  std::vector<std::string> lines;
  for (const LoggedLine& line : logLines()) lines.push_back(line.text);
  std::vector<std::string> expected = {Format(c.message, c.argument)};
  if (c.urlLine) expected.push_back(*CanonicalUrl(std::string_view("ftp://h/pub/..")));
  expected.push_back(path);
  EXPECT_EQ(lines, expected);
  EXPECT_TRUE(Exists(path));
  EXPECT_EQ(queue->count(), 0u);
  EXPECT_TRUE(runner.starts.empty());
  // Mended, the file is taken in at the next scan.
  WriteTextFile(path, "User u\nURL ftp://h/mended\n");
  EXPECT_TRUE(add(path));
}

INSTANTIATE_TEST_SUITE_P(Cases, QueueRefusalTest, ::testing::ValuesIn(kRefusedCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(QueueTest, JobWithoutUserIsNoDuplicateOfOthers) {
  addJob("a.job", "u", "ftp://h/a");
  const std::string path = writeJob("b.job", "URL ftp://h/a\n");
  EXPECT_EQ(add(path), nullptr);
  EXPECT_TRUE(Exists(path));
  EXPECT_EQ(loggedMessage(19), 0);
}

TEST_F(QueueTest, TooLongPathsAreRefusedWithTheirCode) {
  const std::string path = writeJob("long.job", "User " + std::string(kMaxPath, 'u') + "\nURL ftp://h/a.zip\n");
  EXPECT_EQ(add(path), nullptr);
  EXPECT_EQ(add(path), nullptr);
  auto lines = logLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].code, ERROR_FILENAME_EXCED_RANGE);
  EXPECT_TRUE(Exists(path));
}

TEST_F(QueueTest, UnreadableJobFileIsLeftAloneAndTriedAgainQuietly) {
  const std::string path = jobPath("busy.job");
  std::filesystem::create_directory(path);  // a file that cannot be read as text
  EXPECT_EQ(add(path), nullptr);
  const size_t reported = logLines().size();
  EXPECT_GE(reported, 1u);
  EXPECT_EQ(add(path), nullptr);
  EXPECT_EQ(add(path), nullptr);
  EXPECT_EQ(logLines().size(), reported);
  EXPECT_TRUE(std::filesystem::is_directory(path));
  EXPECT_FALSE(Exists(jobPath("busy.double")));
  std::filesystem::remove(path);
  WriteTextFile(path, "User u\nURL ftp://h/a\n");
  EXPECT_TRUE(add(path));
}

// A scan lists a job file whose job ends and is deleted before the file is
// read: the daemon reports no missing file, and a file laid there later is
// taken in.
TEST_F(QueueTest, JobFileGoneSinceTheListingIsPassedOverQuietly) {
  const std::string path = jobPath("gone.job");
  EXPECT_EQ(add(path), nullptr);
  EXPECT_EQ(add(path), nullptr);
  EXPECT_TRUE(logLines().empty());
  WriteTextFile(path, "User u\nURL ftp://h/a\n");
  EXPECT_TRUE(add(path));
}

// --- Searches ---

TEST_F(QueueTest, SearchesWalkTheListsInOrder) {
  setLimit(1);
  Job* a = addJob("a.job", "Ann", "ftp://h/x");  // will run, then exit
  Job* b = addJob("b.job", "Bob", "ftp://h/x");  // stays passive
  Job* c = addJob("c.job", "Cid", "ftp://h/y");
  pass();
  SemLock lock(context.QueueMutex);
  EXPECT_EQ(queue->find(std::nullopt, std::string("ftp://h/x")), a);  // active before passive
  EXPECT_EQ(queue->find(std::nullopt, std::string("FTP://H/X"), a), b);
  EXPECT_EQ(queue->find(std::string("bob"), std::string("ftp://h/x")), b);
  EXPECT_EQ(queue->findExact(std::string("bob"), std::string("ftp://h/x")), nullptr);
  EXPECT_EQ(queue->findExact(std::string("Bob"), std::string("ftp://h/x")), b);
  EXPECT_EQ(queue->find(std::string("cid"), std::nullopt), c);
  EXPECT_EQ(queue->find(std::nullopt, std::nullopt), a);
  EXPECT_EQ(queue->find(std::nullopt, std::nullopt, a), b);
  EXPECT_EQ(queue->find(std::string("Ann"), std::string("ftp://h/y")), nullptr);
  // Found by name again after moving to another list.
  queue->complete(*a, 1, 0);
  EXPECT_EQ(queue->find(std::string("ann"), std::string("ftp://h/x")), a);
  EXPECT_EQ(queue->find(std::nullopt, std::string("ftp://h/x")), a);  // exited first
}

// --- Completion ---

TEST_F(QueueTest, CompletionOfAJobThatIsNotRunningStopsTheDaemon) {
  Job* a = addJob("a.job", "u", "ftp://h/a");
  EXPECT_DEATH(queue->complete(*a, 0, 0), "jq != 0.*queshed");
}

// --- Emptying the queue ---

TEST_F(QueueTest, ClearDeletesEveryJobFile) {
  runner.completeOnKill = true;
  Job* running = addJob("run.job", "u", "ftp://h/run");
  Job* failed = addJob("fail.job", "u", "ftp://h/fail");
  pass();
  queue->complete(*failed, 1, 0);
  Job* held = addJob("held.job", "u", "ftp://h/held");
  addJob("wait.job", "u", "ftp://h/wait");
  queue->markHold(*held);
  pass();  // failed: suspended, passive again; held: holded
  ASSERT_EQ(held->Status, JobStatus::Holded);
  ASSERT_EQ(running->Status, JobStatus::Active);
  queue->clear(true);
  runner.joinEnders();
  EXPECT_EQ(runner.kills.size(), 2u);  // run and wait, which took the free place
  EXPECT_EQ(queue->count(), 0u);
  EXPECT_FALSE(queue->clearing());
  for (const char* name : {"run.job", "fail.job", "held.job", "wait.job"}) EXPECT_FALSE(Exists(jobPath(name))) << name;
  EXPECT_EQ(loggedMessage(17, 3), 2);
  EXPECT_EQ(loggedMessage(22), 1);
  EXPECT_EQ(loggedMessage(24), 4);
#if QARVEL_BINLOG
  // The two killed runs and the held job leave as deleted; the passive ones
  // never ran and get no record.
  auto records = history();
  ASSERT_EQ(records.size(), 3u);
  for (const HistoryRecord& r : records) EXPECT_EQ(r.Status, kHistoryDeleted);
#endif
  // Every job is told deleted by the clear, and finished once.
  EXPECT_EQ(events.of("run.job"), (Events{"queued", "deleted by clear", "finished 2"}));
  EXPECT_EQ(events.of("fail.job"), (Events{"queued", "failed", "retry", "deleted by clear", "finished 2"}));
  EXPECT_EQ(events.of("held.job"), (Events{"queued", "held", "deleted by clear", "finished 2"}));
  EXPECT_EQ(events.of("wait.job"), (Events{"queued", "deleted by clear", "finished 2"}));
}

TEST_F(QueueTest, RunThatOutlastsTheClearIsRemovedWhenItEnds) {
  Job* a = addJob("a.job", "u", "ftp://h/a");
  pass();
  Job* b = addJob("b.job", "u", "ftp://h/b");
  // The run of a does not end: the clear waits its full time, and passes
  // meanwhile leave the queue alone. The pass comes well within that time.
  queue->setEmptyingLimit(kWatchedClearMs);
  std::thread clearer([&] { queue->clear(true); });
  WaitUntilClearing();
  pass();
  {
    // The clear removes b under the queue's lock once its wait is over:
    // under the lock, b is there while the clear lasts.
    SemLock lock(context.QueueMutex);
    if (queue->clearing())
      EXPECT_EQ(b->Status, JobStatus::Passive);
    else
      ADD_FAILURE() << "the clear ended before the pass could be watched";
  }
  clearer.join();
  EXPECT_EQ(runner.starts, (std::vector<Job*>{a}));
  EXPECT_FALSE(queue->clearing());
  EXPECT_EQ(a->Status, JobStatus::Active);
  EXPECT_EQ(a->QueueAction, JobCommand::Delete);
  EXPECT_EQ(runner.kills, (std::vector<Job*>{a}));
  EXPECT_EQ(queue->count(), 1u);
  EXPECT_FALSE(Exists(jobPath("b.job")));
  queue->complete(*a, 3, 0);
  pass();
  EXPECT_EQ(queue->count(), 0u);
  EXPECT_EQ(loggedMessage(17, 3), 1);
  EXPECT_FALSE(Exists(jobPath("a.job")));
}

struct StopCase {
  const char* name;
  uint32_t valid;
  int exception;
  uint32_t message;
};
// Test listings name a case by its name alone.
void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class QueueShutdownTest : public QueueTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(QueueShutdownTest, LogsTheReason) {
  const StopCase& c = GetParam();
  changeSettings([&](Settings& s) { s.Valid = c.valid; });
  context.ExceptionSeen = c.exception;
  queue->shutdown();
  ASSERT_EQ(logLines().size(), 1u);
  EXPECT_EQ(logLines()[0].text, MessageText(c.message));
  queue->shutdown();  // once only
  EXPECT_EQ(logLines().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Reasons, QueueShutdownTest,
                         ::testing::Values(StopCase{"Operator", 1, 0, 21}, StopCase{"Exception", 1, 1, 23},
                                           StopCase{"BadConfiguration", 0, 1, 25}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(QueueTest, ShutdownKeepsTheFilesOfUnfinishedJobs) {
  runner.completeOnKill = true;
  setLimit(4);
  Job* held = addJob("held.job", "u", "ftp://h/held");
  queue->markHold(*held);
  Job* running = addJob("run.job", "u", "ftp://h/run");
  Job* done = addJob("done.job", "u", "ftp://h/done");
  Job* failed = addJob("fail.job", "u", "ftp://h/fail");
  pass();
  ASSERT_EQ(held->Status, JobStatus::Holded);
  ASSERT_EQ(running->Status, JobStatus::Active);
  queue->complete(*done, 0, 0);    // succeeded, not yet handled
  queue->complete(*failed, 1, 0);  // failed, not yet handled
  setLimit(0);
  addJob("wait.job", "u", "ftp://h/wait");
  queue->shutdown();
  runner.joinEnders();
  EXPECT_EQ(runner.kills, (std::vector<Job*>{running}));
  EXPECT_TRUE(runner.abandoned.empty());
  EXPECT_EQ(queue->count(), 0u);
  EXPECT_FALSE(Exists(jobPath("done.job")));
  for (const char* name : {"run.job", "held.job", "wait.job", "fail.job"}) EXPECT_TRUE(Exists(jobPath(name))) << name;
  EXPECT_EQ(loggedMessage(4), 1);
  EXPECT_EQ(loggedMessage(17, 3), 1);
  EXPECT_EQ(loggedMessage(22), 1);
  EXPECT_EQ(loggedMessage(24), 1);
  // Only the job whose file is gone has finished; the others come back at the next start.
  EXPECT_EQ(events.of("done.job"), (Events{"queued", "delivered", "finished 1"}));
  for (const char* name : {"held.job", "run.job", "fail.job", "wait.job"})
    for (const std::string& event : events.of(name)) EXPECT_EQ(event.rfind("finished", 0), std::string::npos) << name;
#if QARVEL_BINLOG
  // Only the job that succeeded has left for good; the others come back at
  // the next start and get their records when they leave.
  auto records = history();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].Status, kHistoryCompleted);
#endif
}

TEST_F(QueueTest, ShutdownHandsARunThatDoesNotEndToItsRunner) {
  Job* a = addJob("a.job", "u", "ftp://h/a");
  pass();
  queue->setEmptyingLimit(200);
  queue->shutdown();  // waits its full time
  ASSERT_EQ(runner.abandoned.size(), 1u);
  EXPECT_EQ(runner.abandoned[0].get(), a);
  EXPECT_EQ(queue->count(), 0u);
  EXPECT_TRUE(Exists(jobPath("a.job")));
  EXPECT_EQ(loggedMessage(22), 0);  // a running download is no detained job
}

// --- Hooks, with the real interpreter ---

class QueueHookTest : public QueueTest {
 protected:
  void SetUp() override {
    hooks = std::make_unique<HookRunner>(
        ScriptServices{context.settings, context.log, context.StopEvent, context.RescanEvent});
    hooksOfQueue = hooks.get();
    QueueTest::SetUp();
    hooks->setQueue(queue.get());
    changeSettings([this](Settings& s) { s.HookDir = dir.path(); });
  }
  void TearDown() override {
    hooks->setQueue(nullptr);
    QueueTest::TearDown();
    hooks.reset();
  }
  void script(const std::string& name, const std::string& text) { WriteTextFile(dir / name, text); }

  std::unique_ptr<HookRunner> hooks;
};

TEST_F(QueueHookTest, AddJobHookSeesTheNewJobUncountedAndCanKeepItOut) {
  script("add.rexx",
         "parse arg word path\n"
         "call lineout '" + dir / "add.out" + "', word path QrvRexxGetJobCount()\n"
         "call lineout '" + dir / "add.out" + "'\n"
         "if pos('keep.job', path) > 0 then return 'ignore'\n"
         "return 'yes'\n");
  changeSettings([](Settings& s) { s.HookOnAddJob = "add.rexx"; });
  Job* first = addJob("first.job", "u", "ftp://h/a");
  ASSERT_TRUE(first);
  EXPECT_EQ(ReadTextFile(dir / "add.out"), "IGNORE " + jobPath("first.job") + " 0\n");
  EXPECT_EQ(queue->hotJob(), nullptr);

  const std::string kept = writeJob("keep.job", "User v\nURL ftp://h/b\n");
  EXPECT_EQ(add(kept), nullptr);
  EXPECT_EQ(add(kept), nullptr);  // asked again at every scan
  EXPECT_EQ(logged(Format(112, "v", "ftp://h/b")), 2);
  EXPECT_TRUE(Exists(kept));
  EXPECT_EQ(queue->count(), 1u);
}

TEST_F(QueueHookTest, ExitJobHookGetsUserUrlAndResult) {
  script("exit.rexx", "parse arg all\ncall lineout '" + dir / "exit.out" + "', all\nreturn ''\n");
  changeSettings([](Settings& s) { s.HookOnExitJob = "exit.rexx"; });
  Job* a = addJob("a.job", "u", "ftp://h/f");
  runOnce(a, 3);
  EXPECT_EQ(ReadTextFile(dir / "exit.out"), "u ftp://h/f 3\n");
  EXPECT_EQ(a->Status, JobStatus::Exited);
}

TEST_F(QueueHookTest, PassWhileClearingRunsOnlyTheFirstQueueHook) {
  script("before.rexx", "call lineout '" + dir / "pass.out" + "', 'before'\nreturn ''\n");
  script("after.rexx", "call lineout '" + dir / "pass.out" + "', 'after'\nreturn ''\n");
  changeSettings([](Settings& s) {
    s.HookOnBeforeScanQueue = "before.rexx";
    s.HookOnAfterScanQueue = "after.rexx";
  });
  pass();
  EXPECT_EQ(ReadTextFile(dir / "pass.out"), "before\nafter\n");
  addJob("a.job", "u", "ftp://h/a");
  pass();
  Job* a = queue->list(JobStatus::Active).head();
  queue->setEmptyingLimit(kWatchedClearMs);
  std::thread clearer([&] { queue->clear(true); });  // waits for the run that never ends
  WaitUntilClearing();
  pass();
  clearer.join();
  queue->complete(*a, 3, 0);
  EXPECT_EQ(ReadTextFile(dir / "pass.out"), "before\nafter\nbefore\nafter\nbefore\n");
}

// --- What the queue tells its watcher ---

TEST_F(QueueTest, RunsAreToldFromQueuedToFinishedOnce) {
  Job* ok = addJob("ok.job", "u", "ftp://h/ok");
  Job* late = addJob("late.job", "u", "ftp://h/late");
  addJob("again.job", "u", "ftp://h/ok");  // a duplicate of ok.job
  runOnce(ok, 0);
  queue->complete(*late, 1, 0);
  for (int run = 2; run <= 3; ++run) {
    pass();  // the failure is retried (and ok leaves)
    pass();
    ASSERT_EQ(late->Status, JobStatus::Active);
    queue->complete(*late, 1, 0);
  }
  pass();  // the third failure holds it
  ASSERT_EQ(late->Status, JobStatus::Holded);
  {
    SemLock lock(context.QueueMutex);
    late->run().DeletedBy = "uid:7";
    queue->markDelete(*late);
  }
  pass();
  pass();
  EXPECT_EQ(events.of("ok.job"), (Events{"queued", "delivered", "finished 1"}));
  EXPECT_EQ(events.of("again.job"), (Events{"refused duplicate"}));
  EXPECT_EQ(events.of("late.job"), (Events{"queued", "failed", "retry", "failed", "retry", "failed", "held",
                                           "deleted by uid:7", "finished 2"}));
}

}  // namespace
