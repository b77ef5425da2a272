// Jobs taken in by the real queue and run by the real runner: the downloader
// is curl against a local HTTP server.
#include <signal.h>

#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "common/history/history_record.h"
#include "daemon/config/text_helpers.h"
#include "daemon/exec/exec_test_support.h"
#include "daemon/exec/process_job_runner.h"
#include "daemon/messages/message_catalog.h"
#include "daemon/queue/queshed.h"
#include "tests/support/http_server.h"

namespace {

namespace fs = std::filesystem;

// Its length differs from that of the other bodies and comes back as TotalLen in the history
// record.
const std::string kBody(5000, 'z');

class QueuedRunsTest : public ExecTest {
 protected:
  void SetUp() override {
    ExecTest::SetUp();
    fs::create_directories(jobs());
    fs::create_directories(root() + "/www/pub");
    WriteFile(root() + "/www/pub/a.zip", kBody);
    server_ = std::make_unique<HttpServer>(root() + "/www");
    ASSERT_TRUE(server_->start());
    server_->addSlow("/endless.zip", std::string(100000, 's'), 1, 500);
    server_->addSlow("/slow.zip", kBody, 1000, 100);
    server_->addFailing("/flaky.zip", kBody, 2);
    settings.JobPath = jobs();
#if QARVEL_BINLOG
    settings.BinLog = root() + "/history.bin";
#endif
    settings.GetExec = "curl -s -f -o %F %U";
    settings.LimitProcess = 2;
    settings.Repeat = 3;
    settings.HoldTime = 3600;
    settings.Valid = 1;
    publish();
    // As in the daemon, runs report with QueueMutex held, while there is a queue.
    runner_ = std::make_unique<ProcessJobRunner>(context.QueueMutex, log, context.settings,
                                                 [this](Job& job, uint32_t download, uint32_t delivery) {
                                                   if (queue_) queue_->completeLocked(job, download, delivery);
                                                 });
    queue_ = std::make_unique<JobQueue>(context.queue(), *runner_);
  }
  void TearDown() override {
    dropQueue();
    runner_.reset();
    ExecTest::TearDown();
  }

  std::string jobs() const { return root() + "/jobs"; }
  void dropQueue() {
    std::unique_ptr<JobQueue> gone;
    SemLock lock(context.QueueMutex);
    gone = std::move(queue_);
  }

  // Writes a job file for `path` on the test server and takes it in.
  Job* addJob(const std::string& name, const std::string& user, const std::string& path,
              const std::string& extra = "") {
    std::string file = jobs() + "/" + name + ".job";
    WriteFile(file, "User\t" + user + "\r\nURL\t" + server_->url(path) + "\r\n" + extra);
    SemLock lock(context.QueueMutex);
    return queue_->addJobFile(file);
  }
  size_t inList(JobStatus status) {
    SemLock lock(context.QueueMutex);
    return queue_->list(status).size();
  }
  bool contains(JobStatus status, const Job* job) {
    SemLock lock(context.QueueMutex);
    for (Job* j = queue_->list(status).head(); j; j = j->next) {
      if (j == job) return true;
    }
    return false;
  }
  // Runs a pass once the job has reported its run.
  void passAfterRun(const Job* job) {
    ASSERT_TRUE(eventually([&] { return contains(JobStatus::Exited, job); }));
    queue_->schedule();
  }

  std::unique_ptr<HttpServer> server_;
  std::unique_ptr<ProcessJobRunner> runner_;
  std::unique_ptr<JobQueue> queue_;
};

TEST_F(QueuedRunsTest, JobFileIsFetchedDeliveredAndRemoved) {
  Job* job = addJob("u1", "user1", "/pub/a.zip", "Path\tUser\r\nAction\tMoveDate\r\n");
  ASSERT_NE(job, nullptr);
  std::string date = dateDir();
  queue_->schedule();
  EXPECT_EQ(logged(0, MessageText(5)), 1u);
  passAfterRun(job);
  EXPECT_EQ(logged(0, MessageText(4)), 1u);
  EXPECT_EQ(ReadFile(home() + "/user1/" + date + "/a.zip"), kBody);
  EXPECT_FALSE(fs::exists(jobs() + "/u1.job"));
  EXPECT_EQ(queue_->count(), 0u);
#if QARVEL_BINLOG
  std::string history = ReadFile(root() + "/history.bin");
  ASSERT_EQ(history.size(), kHistoryHeaderSize + kHistoryRecordSize);
  HistoryRecord record = DecodeHistoryRecord(
      reinterpret_cast<const unsigned char*>(history.data()) + kHistoryHeaderSize);
  EXPECT_EQ(record.TotalLen, kBody.size());
  EXPECT_EQ(record.Status, kHistoryCompleted);
  EXPECT_STREQ(record.User, "user1");
  EXPECT_STREQ(record.File, "a.zip");
#endif
}

TEST_F(QueuedRunsTest, FailedDownloadIsRetried) {
  Job* job = addJob("u1", "user1", "/flaky.zip");
  ASSERT_NE(job, nullptr);
  queue_->schedule();
  passAfterRun(job);  // the first attempt got 500: suspended, then waiting again
  EXPECT_EQ(logged(1, MessageText(18)), 1u);
  EXPECT_FALSE(fs::exists(download() + "/flaky.zip"));
  // The pass inside passAfterRun only put the job back among the waiting ones; this one starts the
  // second attempt.
  queue_->schedule();
  passAfterRun(job);
  EXPECT_EQ(server_->requests("/flaky.zip"), 2u);
  EXPECT_EQ(logged(0, MessageText(4)), 1u);
  EXPECT_EQ(ReadFile(download() + "/flaky.zip"), kBody);
}

TEST_F(QueuedRunsTest, HoldOfRunningJobKillsOnlyItsDownload) {
  Job* held = addJob("u1", "user1", "/endless.zip", "Path\tUser\r\nAction\tMove\r\n");
  Job* other = addJob("u2", "user2", "/slow.zip");
  ASSERT_TRUE(held && other);
  queue_->schedule();
  ASSERT_TRUE(eventually([&] {
    return held->PID.load() != 0 && server_->requests("/endless.zip") > 0;
  }));
  {
    SemLock lock(context.QueueMutex);
    EXPECT_EQ(queue_->markHold(*held), MarkResult::kWasRunning);
  }
  passAfterRun(held);
  EXPECT_TRUE(contains(JobStatus::Holded, held));
  EXPECT_FALSE(fs::exists(download() + "/endless.zip"));  // nothing delivered
  passAfterRun(other);
  EXPECT_EQ(ReadFile(download() + "/slow.zip"), kBody);
  EXPECT_EQ(logged(0, MessageText(4)), 1u);
}

TEST_F(QueuedRunsTest, RunThatOutlivesShutDownNeverReportsIntoTheQueue) {
  std::string ready = root() + "/ready";
  settings.GetExec =
      script("deaf", "trap '' TERM\necho > '" + ready + "'\nwhile :; do sleep 1; done") + " %U";
  publish();
  Job* job = addJob("u1", "user1", "/pub/a.zip");
  ASSERT_NE(job, nullptr);
  queue_->schedule();
  ASSERT_TRUE(eventually([&] { return fs::exists(ready); }));
  uint32_t pid = job->PID.load();
  queue_->shutdown();  // gives up waiting and hands the run to its runner
  dropQueue();
  runner_.reset();  // kills what is left of the run
  EXPECT_TRUE(eventually([&] { return childGone(pid); }));
  EXPECT_TRUE(fs::exists(jobs() + "/u1.job"));  // found again at the next start
}

}  // namespace
