/*
 * Runs small REXX scripts as hooks against a real JobQueue and checks what the job functions
 * answer and what they leave in script variables, the queue, the job directory and the log. Each
 * test starts with an empty queue whose runner launches no process; job files are added by hand,
 * schedule() makes a job active and complete() ends it. The job functions take no lock themselves,
 * so scripts that read the queue run with QueueMutex held.
 */
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <thread>
#include <vector>

#include "daemon/messages/version.h"
#include "daemon/messages/message_catalog.h"
#include "daemon/queue/job.h"
#include "daemon/queue/job_runner.h"
#include "daemon/queue/queshed.h"
#include "daemon/rexx/rexx_fixture.h"

namespace {

using qarvel_test::FileExists;
using qarvel_test::ListDirectory;
using qarvel_test::WriteFile;

// Starts nothing: a job placed active just gets a process id, and a kill is
// only recorded.
class FakeRunner : public JobRunner {
 public:
  ApiRet start(Job& job) override {
    job.PID = 4242;
    return NO_ERROR;
  }
  void kill(Job& job) override { killed.push_back(job.jobSpec.User.value_or("")); }
  void abandon(std::unique_ptr<Job> job) override { abandoned.push_back(std::move(job)); }

  std::vector<std::string> killed;
  std::vector<std::unique_ptr<Job>> abandoned;
};

// A catalog message formatted as the log writes it.
template <typename... Args>
std::string Message(uint32_t number, Args... args) {
  // Text beyond 511 characters is cut, which still leaves a beginning that a search in the log can
  // match.
  char text[512];
  std::snprintf(text, sizeof text, MessageText(number), args...);
  return text;
}

constexpr const char* kAliceJob =
    "User alice\nURL http://h/a\nPath user\nEMail a@x\nConfirm Yes\nAction Delete\nDesc two words\n";
constexpr const char* kBobJob = "User bob\nURL http://h/Abc\n";

class JobFunctionsTest : public RexxFixture {
 protected:
  void SetUp() override {
    RexxFixture::SetUp();
    setenv("TZ", "UTC", 1);
    tzset();
    // One process at a time makes schedule() start the job added first and leave the second
    // passive. Neither hook script exists until a test writes it.
    loadSettings("LimitProcess 1\nHookOnAddJob add.rexx\nHookOnExitJob exit.rexx\n");
    queue = std::make_unique<JobQueue>(context.queue(hooks.get()), runner);
    hooks->setQueue(queue.get());
  }
  void TearDown() override {
    // Runs still under way report before the queue goes.
    std::vector<Job*> active;
    {
      // complete() takes a job off the active list and is called without the mutex, so the jobs
      // are collected under the lock first and ended after it is released.
      SemLock lock(context.QueueMutex);
      for (Job* job = queue->list(JobStatus::Active).head(); job; job = job->next) active.push_back(job);
    }
    for (Job* job : active) queue->complete(*job, 0, 0);
    // The hook runner holds a plain pointer to the queue, and the queue was built with the hook
    // runner: clear the pointer, drop the queue, then let the base class destroy the hooks.
    hooks->setQueue(nullptr);
    queue.reset();
    RexxFixture::TearDown();
  }

  Job* addJob(const std::string& name, const std::string& text) {
    std::string path = dir / ("jobs/" + name);
    WriteFile(path, text);
    SemLock lock(context.QueueMutex);
    return queue->addJobFile(path);
  }
  // alice ends up exited, bob passive.
  void exitedAndPassive() {
    Job* alice = addJob("a.job", kAliceJob);
    ASSERT_NE(addJob("b.job", kBobJob), nullptr);
    queue->schedule();
    ASSERT_EQ(alice->Status, JobStatus::Active);
    queue->complete(*alice, 0, 0);
  }
  // Runs `body` as a queue-pass hook, with QueueMutex held as the queue does.
  std::string runLocked(const std::string& body) {
    SemLock lock(context.QueueMutex);
    return runNotice(SettingKey::HookOnBeforeScanQueue, body);
  }
  std::vector<std::string> jobFiles() { return ListDirectory(dir / "jobs"); }

  FakeRunner runner;
  std::unique_ptr<JobQueue> queue;
};

TEST_F(JobFunctionsTest, EmptyQueueListsOnlyTheCount) {
  // REXX evaluates the terms from left to right, so J.0 is read after the call has set it.
  // symbol() answers LIT for a variable never set, which shows that neither call left job
  // variables behind.
  EXPECT_EQ(runLocked("call put QrvRexxGetJobs('J') J.0 symbol('J.1._User') QrvRexxGetJobCount()\n"
                      "call put QrvRexxGetHotJob('H') symbol('H._User')"),
            "OK 0 LIT 0\nFAIL LIT\n");
}

TEST_F(JobFunctionsTest, ListingNumbersJobsExitedFirstWithEveryVariable) {
  exitedAndPassive();
  Job* alice = queue->list(JobStatus::Exited).head();
  alice->BeginTime = 933165296;  // Wed Jul 28 12:34:56 1999 UTC
  alice->EndTime = 933165300;
  alice->Count = 2;
  alice->jobSpec.RC = 3;
  alice->jobSpec.RCConfirm = 5;
#if QARVEL_BINLOG
  alice->run().history.BeginTime = 933165000;
  alice->run().history.EndTime = 933165900;
  alice->run().history.TotalTime = 1.5;
  alice->run().history.TotalLen = 1234;
  const char* hist = "Wed Jul 28 12:30:00 1999|Wed Jul 28 12:45:00 1999|1.500000|1234";
#else
  const char* hist = "|||";
#endif
  // The job text gives no File or Log: the expected "a" is the last part of the URL, and the log
  // lies under the user's home. The process id stays readable after the job has ended.
  std::string expected = "OK 2 bob passive http://h/Abc\nalice|http://h/a|User|a@x|Yes|Delete|two words|a|" +
                         dir.path() + "/home/alice/log/a|" + dir.path() +
                         "/jobs/a.job|3|5|exited|Wed Jul 28 12:34:56 1999|Wed Jul 28 12:35:00 1999|2|"
                         "4242|NONE|" + hist + "\n";
  std::string names[] = {"User", "URL", "Path", "EMail", "Confirm", "Action", "Desc", "File",
                         "Log", "FileJobName", "RC", "RCConfirm", "Status", "BeginTime",
                         "EndTime", "Count", "PID", "QueueAction", "HistBeginTime",
                         "HistEndTime", "HistTotalTime", "HistTotalLen"};
  std::string all;
  // Joins the 22 names into one REXX expression, jobs.1._User || '|' || jobs.1._URL and so on, so
  // that empty values still show between the bars.
  for (const std::string& name : names) all += (all.empty() ? "" : " || '|' || ") + ("jobs.1._" + name);
  EXPECT_EQ(runLocked("call put QrvRexxGetJobs('jobs') jobs.0 jobs.2._User jobs.2._Status jobs.2._URL\n"
                      "call put " + all),
            expected);
}

TEST_F(JobFunctionsTest, SearchByUserAndCanonicalUrl) {
  exitedAndPassive();
  // The fourth argument counts only when it spells CASE, itself in either case: 'case' makes ALICE
  // miss alice, while 'other' is ignored and she is found. An omitted user matches bob by URL
  // alone. An empty URL or omitted stem is FAIL, decided before the search, and not NOT_FOUND.
  const std::pair<const char*, const char*> cases[] = {
      {"'S', 'ALICE', 'http://h/a'", "OK alice"},
      {"'S', 'ALICE', 'http://h/a', 'case'", "NOT_FOUND"},
      {"'S', 'alice', 'http://h/a', 'CASE'", "OK alice"},
      {"'S', 'ALICE', 'http://h/a', 'other'", "OK alice"},
      {"'S', , 'http://h/Abc'", "OK bob"},
      {"'S', 'bob', 'http://h/%41bc'", "OK bob"},
      {"'S', 'carol', 'http://h/a'", "NOT_FOUND"},
      {"'S', 'alice', 'http://h/zzz'", "NOT_FOUND"},
      {"'S', 'alice', ''", "FAIL"},
      {", 'alice', 'http://h/a'", "FAIL"},
  };
  for (const auto& [arguments, answer] : cases) {
    EXPECT_EQ(runLocked(std::string("drop S.\nr = QrvRexxSearchJob(") + arguments +
                        ")\nif r == 'OK' then r = r S._User\ncall put r"),
              std::string(answer) + "\n")
        << arguments;
  }
}

TEST_F(JobFunctionsTest, SetJobStatusGivesTheCommandAndLogsIt) {
  Job* alice = addJob("a.job", kAliceJob);
  Job* bob = addJob("b.job", kBobJob);
  queue->schedule();
  ASSERT_EQ(alice->Status, JobStatus::Active);
  // Command names, users and URLs match without regard to case here. PAUSE is no command, so it
  // fails before the job is looked up, as do the empty URL and the omitted command; only carol
  // gets as far as a search that finds nothing.
  EXPECT_EQ(runLocked("call put QrvRexxSetJobStatus('hold', 'alice', 'http://h/a')\n"
                      "call put QrvRexxSetJobStatus('DELETE', 'BOB', 'http://h/abc')\n"
                      "call put QrvRexxSetJobStatus('PAUSE', 'alice', 'http://h/a')\n"
                      "call put QrvRexxSetJobStatus('HOLD', 'alice', '')\n"
                      "call put QrvRexxSetJobStatus(, 'alice', 'http://h/a')\n"
                      "call put QrvRexxSetJobStatus('UNHOLD', 'carol', 'http://h/a')"),
            "OK\nOK\nFAIL\nFAIL\nFAIL\nNOT_FOUND\n");
  EXPECT_EQ(alice->QueueAction, JobCommand::Hold);
  EXPECT_EQ(bob->QueueAction, JobCommand::Delete);
  EXPECT_EQ(runner.killed, std::vector<std::string>{"alice"});  // only the running one
  std::string log = logText();
  EXPECT_NE(log.find(Message(76, "HOLD")), std::string::npos) << log;
  EXPECT_NE(log.find(Message(76, "DELETE")), std::string::npos) << log;
  EXPECT_NE(log.find("http://h/a"), std::string::npos) << log;
}

TEST_F(JobFunctionsTest, AddJobWritesANewJobFileFromSevenVariables) {
  std::string set =
      "new.User = 'carol'; new.URL = 'http://h/%7Ec'; new.Path = 'email'; new.EMail = 'c@x';"
      " new.Confirm = 'bogus'; new.Action = 'MOVEDATE'; new.Desc = 'her file'\n";
  EXPECT_EQ(runLocked(set + "call put QrvRexxAddJob('new')"), "OK\n");
  std::vector<std::string> files = jobFiles();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].rfind("carol.", 0), 0u);
  EXPECT_EQ(files[0].substr(files[0].size() - 6), ".1.job");
  JobFileProblems problems;
  // Reading the file back through the normal job parser shows that a later scan can understand
  // what the function wrote.
  JobSpec jobSpec = JobSpec::readFile(dir / ("jobs/" + files[0]), *context.settings.inForce(), problems);
  EXPECT_EQ(jobSpec.User, "carol");
  EXPECT_EQ(jobSpec.Path, PathMode::EMail);
  EXPECT_EQ(jobSpec.EMail, "c@x");
  // An unknown mode name such as 'bogus' becomes None; it does not fail the call.
  EXPECT_EQ(jobSpec.Confirm, ConfirmMode::None);
  EXPECT_EQ(jobSpec.Action, JobAction::MoveDate);
  EXPECT_EQ(jobSpec.Desc, "her file");
  // Not queued: the next scan of the job directory takes it in.
  EXPECT_EQ(queue->count(), 0u);
}

TEST_F(JobFunctionsTest, AddJobWritesNothingWithoutEveryVariableOrAUsableUserAndUrl) {
  const char* all = "n.User = 'dave'; n.URL = 'http://h/d'; n.Path = ''; n.EMail = '';"
                    " n.Confirm = ''; n.Action = ''; n.Desc = ''\n";
  const char* cases[] = {
      "drop n.Desc",         // a variable the script never set
      "drop n.User",
      "n.URL = ''",          // no valid URL
      "n.User = '../evil'",  // never a path component
      "n.User = ''",
  };
  // Each case starts from a complete set of variables and spoils one. Empty Path, EMail, Confirm,
  // Action and Desc are allowed as long as they are set; the unspoiled run at the end proves that
  // the single change caused each FAIL.
  for (const char* change : cases) {
    EXPECT_EQ(runLocked(std::string(all) + change + "\ncall put QrvRexxAddJob('N.')"), "FAIL\n")
        << change;
  }
  EXPECT_TRUE(jobFiles().empty());
  // Used unchecked in a path, '../evil' would lead out of the job directory into its parent.
  EXPECT_FALSE(FileExists(dir / "evil.1.job"));
  EXPECT_EQ(runLocked(std::string(all) + "call put QrvRexxAddJob('N.')"), "OK\n");
  EXPECT_EQ(jobFiles().size(), 1u);
}

TEST_F(JobFunctionsTest, HookOnAddJobSeesTheNewJobAndCanRefuseIt) {
  // The hook gets the word IGNORE and the job file's path, and refuses the job by returning that
  // word in either case. The job is already the hot job but not yet counted: alice sees a count of
  // 0, mallory sees 1 for alice.
  writeScript("add.rexx",
              "parse arg word path\n"
              "hot = QrvRexxGetHotJob('H')\n"
              "call put word (path == '" + dir.path() + "/jobs/'H._User'.job') hot\n"
              "call put H._User H._Status H._QueueAction (H._BeginTime == H._EndTime) QrvRexxGetJobCount()\n"
              "if H._User = 'mallory' then return 'ignore'\nreturn 'fine'");
  ASSERT_NE(addJob("alice.job", kAliceJob), nullptr);
  EXPECT_EQ(output(), "IGNORE 1 OK\nalice passive NONE 1 0\n");
  // Scripts append to the result file, so the first run's lines must go before the second.
  std::remove(outPath().c_str());
  EXPECT_EQ(addJob("mallory.job", "User mallory\nURL http://h/m\n"), nullptr);
  EXPECT_EQ(output(), "IGNORE 1 OK\nmallory passive NONE 1 1\n");
  EXPECT_EQ(queue->count(), 1u);
  EXPECT_TRUE(FileExists(dir / "jobs/mallory.job"));
  EXPECT_NE(logText().find(Message(112, "mallory", "http://h/m")), std::string::npos) << logText();
  EXPECT_EQ(queue->hotJob(), nullptr);
}

TEST_F(JobFunctionsTest, MissingOrFailingAddHookQueuesTheJob) {
  ASSERT_NE(addJob("a.job", kAliceJob), nullptr);  // add.rexx does not exist
  // The doubled equals sign is a syntax error, so the script fails without its IGNORE ever being
  // returned.
  writeScript("add.rexx", "x = = 1\nreturn 'IGNORE'");
  ASSERT_NE(addJob("b.job", kBobJob), nullptr);
  EXPECT_EQ(queue->count(), 2u);
}

TEST_F(JobFunctionsTest, HookOnExitJobOnTheRunnersThreadSeesTheEndedJob) {
  Job* alice = addJob("a.job", kAliceJob);
  addJob("b.job", kBobJob);
  queue->schedule();
  // While this hook runs, alice is reachable only as the hot job: the count, the listing and the
  // search no longer include her. She joins the exited list afterwards. The 3 and 7 given to
  // complete() arrive as RC and RCConfirm.
  writeScript("exit.rexx",
              "parse arg all\ncall put all\n"
              "call put QrvRexxGetHotJob('H') H._User H._RC H._RCConfirm (H._EndTime \\== '')\n"
              "call put QrvRexxGetJobCount() QrvRexxGetJobs('J') J.0 J.1._User\n"
              "call put QrvRexxSearchJob('S', 'alice', 'http://h/a')");
  // The test thread must not hold QueueMutex across join(), because the hook on the other thread
  // runs with it held.
  std::thread runnerThread([&] { queue->complete(*alice, 3, 7); });
  runnerThread.join();
  EXPECT_EQ(output(), "alice http://h/a 3\nOK alice 3 7 1\n1 OK 1 bob\nNOT_FOUND\n");
  EXPECT_EQ(queue->list(JobStatus::Exited).head(), alice);
}

// A queued job alone is not enough: the hot job is there for the add and exit hooks, not for a
// scan.
TEST_F(JobFunctionsTest, ScanHooksHaveNoHotJob) {
  addJob("a.job", kAliceJob);
  SemLock lock(context.QueueMutex);
  EXPECT_EQ(runNotice(SettingKey::HookOnBeforeScanJob, "call put QrvRexxGetHotJob('H')"), "FAIL\n");
}

TEST_F(JobFunctionsTest, WithoutTheQueueJobsReadAsNoneAndJobFilesCanStillBeAdded) {
  addJob("a.job", kAliceJob);
  // Stands for shutdown after the queue is gone. Listing still succeeds with a count of 0, while
  // adding needs only the published settings, so eve's file joins a.job in the directory.
  hooks->setQueue(nullptr);
  EXPECT_EQ(runNotice(SettingKey::HookOnShutdown,
                      "call put QrvRexxGetJobs('J') J.0 QrvRexxGetJobCount() QrvRexxGetHotJob('H')\n"
                      "call put QrvRexxSearchJob('S', 'alice', 'http://h/a')"
                      " QrvRexxSetJobStatus('HOLD', 'alice', 'http://h/a')\n"
                      "n.User = 'eve'; n.URL = 'http://h/e'; n.Path = ''; n.EMail = '';"
                      " n.Confirm = ''; n.Action = ''; n.Desc = ''\n"
                      "call put QrvRexxAddJob('n')"),
            "OK 0 0 FAIL\nNOT_FOUND NOT_FOUND\nOK\n");
  EXPECT_EQ(jobFiles().size(), 2u);
  hooks->setQueue(queue.get());
}

}  // namespace
