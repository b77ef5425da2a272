#include "daemon/exec/process_job_runner.h"

#include <signal.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "daemon/config/text_helpers.h"
#include "daemon/exec/exec_test_support.h"
#include "platform/processes.h"
#include "tests/support/http_server.h"

namespace {

namespace fs = std::filesystem;

// The slow path below serves this in steps of 300 with 100 ms between them: 3000 / 300 is ten
// steps, hence its second.
const std::string kBody(3000, 'q');

struct Reported {
  uint32_t download;
  uint32_t delivery;
};

class JobRunnerTest : public ExecTest {
 protected:
  void SetUp() override {
    ExecTest::SetUp();
    fs::create_directories(root() + "/www/pub");
    WriteFile(root() + "/www/pub/a.zip", kBody);
    server_ = std::make_unique<HttpServer>(root() + "/www");
    ASSERT_TRUE(server_->start());
    // A download that only a kill ends, and one that takes about a second.
    server_->addSlow("/endless.zip", std::string(100000, 's'), 1, 500);
    server_->addSlow("/slow.zip", kBody, 300, 100);
    settings.GetExec = "curl -s -f -o %F %U";
    publish();
  }

  // The local file name is what follows the last slash, so "/pub/a.zip" gives "a.zip".
  std::unique_ptr<Job> job(const std::string& user, const std::string& path,
                           PathMode mode = PathMode::None) {
    std::string file = path.substr(path.rfind('/') + 1);
    return makeJob(user, server_->url(path), file, mode);
  }

  // Called on the run's thread while the test reads on its own, hence mutex_. The function
  // captures the fixture, so a runner must be destroyed before the fixture is. A second report of
  // the same job would replace the first: reportCount() counts jobs, not calls.
  ProcessJobRunner::Report recordInto() {
    return [this](Job& job, uint32_t download, uint32_t delivery) {
      std::lock_guard<std::mutex> lock(mutex_);
      reports_[&job] = Reported{download, delivery};
    };
  }
  bool reported(const Job& job) {
    std::lock_guard<std::mutex> lock(mutex_);
    return reports_.count(&job) != 0;
  }
  // at() throws for a job without a report, so wait for reported() or for the run count to reach
  // zero first.
  Reported reportOf(const Job& job) {
    std::lock_guard<std::mutex> lock(mutex_);
    return reports_.at(&job);
  }
  size_t reportCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    return reports_.size();
  }

  void start(ProcessJobRunner& runner, Job& job) {
    SemLock lock(context.QueueMutex);
    ASSERT_EQ(runner.start(job), NO_ERROR);
  }
  void kill(ProcessJobRunner& runner, Job& job) {
    SemLock lock(context.QueueMutex);
    runner.kill(job);
  }
  // Polls until the server has begun to answer `path` and the job's
  // downloader is known.
  bool downloading(const Job& job, const std::string& path) {
    return eventually([&] { return job.PID.load() != 0 && server_->requests(path) > 0; });
  }

  std::unique_ptr<HttpServer> server_;
  std::mutex mutex_;
  std::map<const Job*, Reported> reports_;
};

TEST_F(JobRunnerTest, RealDownloadersFetchAndDeliver) {
  struct Case {
    std::string getExec;
    PathMode path;
    JobAction action;
    std::string place;
  } cases[] = {
      {"curl -s -f -o %F %U", PathMode::None, JobAction::None, "in/a.zip"},
      {"curl -s -f -o %F %U", PathMode::User, JobAction::MoveDate, "home/user1/DATE/a.zip"},
      {"wget -q -o %L -O %F %U", PathMode::User, JobAction::Move, "in/a.zip"},
      {"wget -q -o %L -P %D %U", PathMode::None, JobAction::None, "in/a.zip"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.getExec);
    fs::remove_all(download());
    fs::remove_all(home());
    fs::create_directories(download());
    fs::create_directories(home());  // the roots are made at load
    settings.GetExec = c.getExec;
    publish();
    auto j = job("user1", "/pub/a.zip", c.path);
    j->jobSpec.Action = c.action;
    std::string date = dateDir();
    RunResults results = runJob(log, context.QueueMutex, *j, settings);
    EXPECT_EQ(results.download, 0u);
    EXPECT_EQ(results.delivery, 0u);
    std::string place = c.place;
    if (size_t at = place.find("DATE"); at != std::string::npos) place.replace(at, 4, date);
    EXPECT_EQ(ReadFile(root() + "/" + place), kBody);
    EXPECT_TRUE(fs::is_directory(home() + "/user1/log"));  // where the downloader's log goes
    if (c.getExec.find("%L") != std::string::npos) {
      EXPECT_TRUE(fs::exists(home() + "/user1/log/a.zip.wget.log"));
    }
  }
}

TEST_F(JobRunnerTest, FailedDownloadDeliversNothing) {
  settings.EMailSendAnswer = recorder("answer") + " %A";
  struct Case {
    std::string getExec;
    uint32_t download;
  } cases[] = {{"curl -s -f -o %F %U", 22}, {"wget -q -o %L -O %F %U", 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.getExec);
    settings.GetExec = c.getExec;
    publish();
    auto j = job("user1", "/pub/missing.zip", PathMode::User);
    j->jobSpec.Confirm = ConfirmMode::Yes;
    j->jobSpec.Action = JobAction::Move;
    RunResults results = runJob(log, context.QueueMutex, *j, settings);
    EXPECT_EQ(results.download, c.download);
    EXPECT_EQ(results.delivery, 0u);
    EXPECT_FALSE(fs::exists(argsFile("answer")));
    EXPECT_FALSE(fs::exists(download() + "/missing.zip"));
  }
  EXPECT_EQ(server_->requests("/pub/missing.zip"), 2u);
}

TEST_F(JobRunnerTest, JobThatCannotFormItsPathsIsNotRun) {
  settings.GetExec = recorder("get") + " %U";
  auto noFile = job("user1", "/pub/a.zip");
  noFile->jobSpec.File.reset();  // its job file had an error line
  noFile->jobSpec.Log.reset();
  auto unsafeUser = job("..", "/pub/a.zip");
  for (Job* j : {noFile.get(), unsafeUser.get()}) {
    RunResults results = runJob(log, context.QueueMutex, *j, settings);
    EXPECT_EQ(results.download, ERROR_INVALID_PARAMETER);
    EXPECT_EQ(results.delivery, 0u);
  }
  EXPECT_FALSE(fs::exists(argsFile("get")));
  EXPECT_EQ(logged(ERROR_INVALID_PARAMETER, std::string(*noFile->jobSpec.FileJobName)), 1u);
  EXPECT_EQ(logged(ERROR_INVALID_PARAMETER, std::string(*unsafeUser->jobSpec.FileJobName)), 1u);
}

TEST_F(JobRunnerTest, RunsReportTheirResultsOnThreadsOfTheirOwn) {
  ProcessJobRunner runner(context.QueueMutex, log, context.settings, recordInto());
  auto fetched = job("user1", "/pub/a.zip");
  auto missing = job("user2", "/pub/missing.zip");
  start(runner, *fetched);
  start(runner, *missing);
  ASSERT_TRUE(eventually([&] { return runner.runsUnderWay() == 0; }));
  EXPECT_EQ(reportOf(*fetched).download, 0u);
  EXPECT_EQ(reportOf(*missing).download, 22u);
  EXPECT_EQ(ReadFile(download() + "/a.zip"), kBody);
}

TEST_F(JobRunnerTest, KillStopsExactlyThatJobsDownload) {
  ProcessJobRunner runner(context.QueueMutex, log, context.settings, recordInto());
  auto stopped = job("user1", "/endless.zip", PathMode::User);
  stopped->jobSpec.Action = JobAction::Move;
  auto other = job("user2", "/slow.zip");
  start(runner, *stopped);
  start(runner, *other);
  ASSERT_TRUE(downloading(*stopped, "/endless.zip"));
  ASSERT_TRUE(downloading(*other, "/slow.zip"));
  kill(runner, *stopped);
  ASSERT_TRUE(eventually([&] { return reported(*stopped) && reported(*other); }));
  EXPECT_EQ(reportOf(*stopped).download, TC_KILLPROCESS);
  EXPECT_EQ(reportOf(*stopped).delivery, 0u);
  EXPECT_FALSE(fs::exists(download() + "/endless.zip"));  // no delivery
  EXPECT_EQ(reportOf(*other).download, 0u);
  EXPECT_EQ(ReadFile(download() + "/slow.zip"), kBody);

  // Once the run has ended, a kill has no process to reach.
  kill(runner, *stopped);
  EXPECT_EQ(reportCount(), 2u);
}

TEST_F(JobRunnerTest, KillBeforeTheDownloaderExistsStillStopsIt) {
  ProcessJobRunner runner(context.QueueMutex, log, context.settings, recordInto());
  auto j = job("user1", "/endless.zip");
  {
    SemLock lock(context.QueueMutex);
    ASSERT_EQ(runner.start(*j), NO_ERROR);
    runner.kill(*j);
  }
  ASSERT_TRUE(eventually([&] { return reported(*j); }));
  EXPECT_EQ(reportOf(*j).download, TC_KILLPROCESS);
}

// A killed run counts as killed however its downloader takes the kill: one
// that catches SIGTERM and ends well, and a shell whose child ignores it (the
// kill reaches the whole group, and what is left of it gets SIGKILL after
// the grace).
TEST_F(JobRunnerTest, KilledRunEndsAsKilledHoweverTheDownloaderTakesIt) {
  const std::string ready = root() + "/ready";
  const struct {
    const char* name;
    std::string body;
  } cases[] = {
      {"stubborn", "trap 'exit 0' TERM\necho > '" + ready + "'\nwhile :; do sleep 1; done"},
      {"wrapped", "sh -c \"trap '' TERM; echo > '" + ready + "'; while :; do sleep 1; done\" &\nwait"},
  };
  std::vector<std::unique_ptr<Job>> jobs;  // kept, so that no report is met again at a reused address
  for (const auto& c : cases) {
    fs::remove(ready);
    settings.GetExec = script(c.name, c.body) + " %U";
    publish();
    ProcessJobRunner runner(context.QueueMutex, log, context.settings, recordInto());
    jobs.push_back(job("user1", "/pub/a.zip"));
    Job* j = jobs.back().get();
    start(runner, *j);
    ASSERT_TRUE(eventually([&] { return fs::exists(ready); })) << c.name;
    kill(runner, *j);
    ASSERT_TRUE(eventually([&] { return reported(*j); })) << c.name << ": the run outlived the grace";
    EXPECT_EQ(reportOf(*j).download, TC_KILLPROCESS) << c.name;
    EXPECT_EQ(runner.runsUnderWay(), 0u) << c.name;
  }
}

TEST_F(JobRunnerTest, AbandonedRunReportsNothing) {
  ProcessJobRunner runner(context.QueueMutex, log, context.settings, recordInto());
  auto j = job("user1", "/endless.zip");
  Job* raw = j.get();
  start(runner, *raw);
  ASSERT_TRUE(downloading(*raw, "/endless.zip"));
  {
    SemLock lock(context.QueueMutex);
    runner.kill(*raw);
    runner.abandon(std::move(j));
  }
  ASSERT_TRUE(eventually([&] { return runner.runsUnderWay() == 0; }));
  EXPECT_EQ(reportCount(), 0u);
}

TEST_F(JobRunnerTest, DestructionEndsRunsThatIgnoreTheirKill) {
  std::string ready = root() + "/ready";
  settings.GetExec =
      script("deaf", "trap '' TERM\necho > '" + ready + "'\nwhile :; do sleep 1; done") + " %U";
  publish();
  auto j = job("user1", "/pub/a.zip");
  uint32_t pid = 0;
  {
    auto runner = std::make_unique<ProcessJobRunner>(context.QueueMutex, log, context.settings, recordInto());
    start(*runner, *j);
    ASSERT_TRUE(eventually([&] { return fs::exists(ready); }));
    pid = j->PID.load();
    {
      SemLock lock(context.QueueMutex);
      runner->abandon(std::unique_ptr<Job>(j.release()));
    }
  }
  // The process group got SIGKILL; its runner thread reaps it.
  EXPECT_TRUE(eventually([&] { return childGone(pid); }));
  EXPECT_EQ(reportCount(), 0u);
}

}  // namespace
