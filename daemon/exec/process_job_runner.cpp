#include "daemon/exec/process_job_runner.h"

#include <map>
#include <vector>

#include "daemon/config/text_helpers.h"
#include "daemon/config/settings_source.h"
#include "daemon/exec/command_template.h"
#include "daemon/exec/delivery.h"
#include "daemon/exec/download_progress.h"
#include "daemon/exec/run_threads.h"
#include "daemon/exec/staging.h"
#include "daemon/exec/file_checksum.h"
#include "daemon/exec/transfer_facts.h"
#include "daemon/messages/message_catalog.h"
#include "daemon/log/log.h"
#include "daemon/log/log_text.h"
#include "daemon/queue/job.h"
#include "daemon/queue/job_events.h"
#include "daemon/queue/free_space.h"
#include "daemon/queue/queshed.h"
#include "platform/accounts.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/processes.h"
#include "platform/semaphores.h"
#include "platform/threads.h"

namespace {

// How long a stopped run's process group has after SIGTERM before what is
// left of it gets SIGKILL, and how long the runner's destruction then waits.
constexpr uint32_t kGraceMs = 3000;
constexpr uint64_t kKillGraceMs = 2000;
constexpr uint32_t kPollMs = 20;

// Stops the whole process group of a run: SIGTERM now, SIGKILL to whatever
// of it is left once the grace is over (nothing when it has been reaped).
void StopGroup(const ChildProcess& child) {
  if (child.pid() == 0) return;
  (void)child.terminate();
  if (StartDetachedThread([child] {
        SleepMs(kGraceMs);
        (void)child.kill();
      }) != NO_ERROR) {
    (void)child.kill();
  }
}

// Tells the start of the download's process and passes everything on to
// the run's own control.
class DownloadStart : public RunControl {
 public:
  DownloadStart(RunControl* control, const std::function<void(uint32_t)>& tell) : control_(control), tell_(tell) {}
  void started(const ChildProcess& child) override {
    if (control_) control_->started(child);
    if (tell_) tell_(child.pid());
  }
  void exited(const ChildProcess& child) override {
    if (control_) control_->exited(child);
  }
  void ended(const ChildProcess& child) override {
    if (control_) control_->ended(child);
  }
  bool stopped() override { return control_ && control_->stopped(); }
  bool stoppedBeforeExit() override { return control_ && control_->stoppedBeforeExit(); }

 private:
  RunControl* control_;
  const std::function<void(uint32_t)>& tell_;
};

// curl's answer to a server that sends the whole file when a part was to be
// continued ("HTTP server doesn't seem to support byte ranges").
constexpr uint32_t kCurlRangeError = 33;

bool RangeRefused(uint32_t downloadResult) { return downloadResult == kCurlRangeError; }

// Keeps what identifies the version of the file whose part the run folder
// holds, for the next run's If-Range (curl reads it with --header @FILE):
// a server whose file has changed since then sends the whole new file.
void KeepPartValid(RunStage& stage, const TransferFacts& facts, bool hasPart) {
  const bool usable = !facts.validator.empty() && facts.validator.find_first_of("\r\n") == std::string::npos;
  if (hasPart && usable && (facts.http == 200u || facts.http == 206u)) {
    (void)stage.writeFile(kRunIfRange, "If-Range: " + facts.validator + "\n");
  } else if (!hasPart && !stage.fresh()) {
    (void)stage.folder().remove(kRunIfRange);
  }
}

constexpr uint32_t kMsgChecksum = 92;

// Whether the downloaded file is the one the job's SHA256 names. A file that
// is not is never delivered; it goes, so that the next run fetches it anew.
bool ChecksumMatches(Logger& log, RunStage& stage, const JobSpec& jobSpec) {
  std::string got;
  ApiRet rc = stage.downloadOpen() ? FileSha256(stage.download(), got) : ERROR_FILE_NOT_FOUND;
  if (rc == NO_ERROR && EqualNoCase(got, *jobSpec.SHA256)) return true;
  if (rc != NO_ERROR) ReportOsError(log, rc, "%s", LogSafe(stage.file()).c_str());
  WriteLog(log, ERROR_CRC, MessageText(kMsgChecksum), rc == NO_ERROR ? got.c_str() : "-",
           LogSafe(*jobSpec.SHA256).c_str());
  WriteLog(log, 0, "%s", LogSafeUrl(jobSpec.URL.value_or("")).c_str());
  stage.dropPart();
  return false;
}

}  // namespace

RunResults runJob(Logger& log, MutexSem& queueMutex, Job& job, const Settings& settings, RunControl* control,
                  const std::function<void(uint32_t pid)>& downloadStarted, uint64_t rateShare,
                  StagingFolders* staging) {
  const JobSpec& jobSpec = job.jobSpec;
  RunResults results;
  if (jobSpec.fault(settings) != JobFault::None) {
    results.download = ERROR_INVALID_PARAMETER;
    ReportOsError(log, results.download, "%s",
                  LogSafe(jobSpec.FileJobName.value_or("")).c_str());
    return results;
  }
  // The downloader writes only into the run's own staging folder; the file
  // reaches its place by a rename once the download has succeeded.
  RunStage stage;
  results.download = stage.create(log, jobSpec, settings, staging);
  if (results.download != NO_ERROR) return results;
  const uint64_t part = stage.partBytes();
  const bool resumed = part > 0;
  if (!resumed && !stage.fresh()) stage.dropPart();
  MacroPaths paths;
  paths.file = stage.file();
  paths.directory = stage.directory();
  paths.log = stage.log();
  // Most downloaders are given the URL itself: then no file holds it.
  const bool urlFiles = TemplateUsesMacro(settings.GetExec, "CW");
  results.download = stage.writeUrlFiles(jobSpec.URL.value_or(""), urlFiles);
  if (results.download != NO_ERROR) {
    ReportPlacement(log, results.download, stage.urlConfig());
    return results;
  }
  if (urlFiles) {
    paths.urlConfig = stage.urlConfig();
    paths.urlList = stage.urlList();
  }
  paths.rate = std::to_string(rateShare);
  CommandWords command;
  results.download = expandSettingTemplate(log, SettingKey::GetExec, jobSpec, settings, command, &paths);
  if (results.download != NO_ERROR) return results;
  DownloadStart download(control, downloadStarted);
  // One download cannot take the file system below MinFreeSpace.
  const uint64_t sizeLimit = DownloadSizeLimit(stage.directory(), part, settings);
  results.download = runCommand(log, command, job, &download, sizeLimit);
  // A part the server would not continue (it changed, or it ignores ranges)
  // is fetched again from its first byte, in the same run.
  if (resumed && RangeRefused(results.download) && !(control && control->stopped())) {
    stage.dropPart();
    results.download = runCommand(log, command, job, &download, sizeLimit);
  }
  // From here on the downloaded file is looked at through one descriptor.
  const bool downloaded = stage.openDownload() == NO_ERROR;
  const uint64_t got = downloaded ? stage.downloadFacts().size : 0;
  if (sizeLimit != 0 && results.download != NO_ERROR && downloaded && got + 1 >= sizeLimit) {
    ReportDownloadStoppedAtFloor(log, jobSpec.URL.value_or(""), stage.directory(), settings);
  }
  const DownloaderReport told = ReadDownloaderReport(stage.folder());
  if (told.headers) stage.noteLeft(kRunHeaders);
  if (told.log) stage.noteLeft(kRunLog);
  const TransferFacts& facts = told.facts;
  KeepPartValid(stage, facts, got > 0);
  results.bytes = downloaded ? std::optional<uint64_t>(got) : DownloadedBytesNow(jobSpec, settings);
  results.total = facts.total;
  results.http = facts.http;
  stage.placeLog(log, jobSpec, settings, told.log);
  // A download that was stopped counts as killed even when the downloader
  // caught the signal and ended with 0; one that had ended before the stop
  // came has its file and is delivered.
  if (results.download == NO_ERROR && control && control->stoppedBeforeExit()) {
    results.download = TC_KILLPROCESS;
  }
  if (results.download == NO_ERROR && jobSpec.SHA256 && !ChecksumMatches(log, stage, jobSpec)) {
    results.download = ERROR_CRC;
    results.failure = ChecksumFailure();
  } else if (results.download != NO_ERROR) {
    results.failure = DescribeFailure(results.download, control && control->stopped(), command.front(), facts, told.lastLine);
  }
  if (results.download == NO_ERROR) results.delivery = deliverJob(log, queueMutex, job, settings, stage, control);
  // A delivery that a stop cut short is no result of the job: the run counts
  // as stopped, so that the job is kept rather than finished as failed.
  if (results.download == NO_ERROR && results.delivery != NO_ERROR && control && control->stopped()) {
    results.download = TC_KILLPROCESS;
    results.delivery = NO_ERROR;
  }
  // A delivered job leaves the queue: nothing in its run folder is of use
  // to a later run, and the run knows what it made there.
  if (results.download == NO_ERROR && results.delivery == NO_ERROR) results.runFolderGone = stage.removeDelivered();
  return results;
}

struct ProcessJobRunner::Shared {
  Report report;      // set before the first run, read only after
  Reported reported;  // the same
  MutexSem& queueMutex;
  Logger& log;
  SettingsSource& settings;
  MutexSem lock;  // guards everything below and every Run's fields
  std::map<Job*, std::shared_ptr<Run>> runs GUARDED_BY(lock);
  bool closed GUARDED_BY(lock) = false;  // the runner is gone: runs report nothing
  JobEvents* events GUARDED_BY(lock) = nullptr;
  UserLookupMemo users;  // what the runs' look-ups of user names answered
  StagingFolders staging;  // kept open for the runs

  Shared(MutexSem& queueMutex, Logger& log, SettingsSource& settings, Report report, JobEvents* events,
         Reported reported)
      : report(std::move(report)),
        reported(std::move(reported)),
        queueMutex(queueMutex),
        log(log),
        settings(settings),
        events(events) {}

  size_t count() {
    SemLock guard(lock);
    return runs.size();
  }
  // Polls until no run is left or the time is up; true when none is left.
  bool waitForRuns(uint64_t ms) {
    uint64_t deadline = MonotonicMs() + ms;
    while (count() != 0) {
      if (MonotonicMs() >= deadline) return false;
      SleepMs(kPollMs);
    }
    return true;
  }
};

struct ProcessJobRunner::Run : RunControl {
  std::shared_ptr<Shared> shared;
  Job* job = nullptr;
  uint64_t rateShare = 0;  // the job's share of RateLimit, taken at the start
  ChildProcess child;   // the command under way; none between commands
  bool stop = false;    // the run is to end: killed or abandoned
  bool killed = false;  // kill() has told its group to stop
  bool reporting = false;
  bool abandoned = false;
  bool exitedFirst = false;  // the current command's child ended before a stop
  std::unique_ptr<Job> owned;  // an abandoned job, released when the run ends

  void started(const ChildProcess& command) override {
    SemLock guard(shared->lock);
    child = command;
    exitedFirst = false;
    // A kill that came before the process existed reaches it now.
    if (stop) StopGroup(child);
  }
  void ended(const ChildProcess&) override {
    SemLock guard(shared->lock);
    child = ChildProcess();
  }
  void exited(const ChildProcess&) override {
    SemLock guard(shared->lock);
    exitedFirst = !stop;
  }
  bool stopped() override {
    SemLock guard(shared->lock);
    return stop;
  }
  bool stoppedBeforeExit() override {
    SemLock guard(shared->lock);
    return stop && !exitedFirst;
  }
};

ProcessJobRunner::ProcessJobRunner(MutexSem& queueMutex, Logger& log, SettingsSource& settings, Report report,
                                   JobEvents* events, Reported reported)
    : shared_(std::make_shared<Shared>(queueMutex, log, settings, std::move(report), events, std::move(reported))) {}

ProcessJobRunner::~ProcessJobRunner() {
  {
    SemLock guard(shared_->lock);
    for (auto& [job, run] : shared_->runs) {
      run->stop = true;
      (void)run->child.terminate();
    }
  }
  if (!shared_->waitForRuns(kGraceMs)) {
    {
      SemLock guard(shared_->lock);
      for (auto& [job, run] : shared_->runs) (void)run->child.kill();
    }
    (void)shared_->waitForRuns(kKillGraceMs);
  }
  {
    SemLock guard(shared_->lock);
    shared_->closed = true;
  }
  // A run that is reporting waits only for QueueMutex, which its caller does
  // not hold now; it must be done before the semaphores go.
  for (;;) {
    bool reporting = false;
    {
      SemLock guard(shared_->lock);
      for (auto& [job, run] : shared_->runs) reporting = reporting || run->reporting;
    }
    if (!reporting) break;
    SleepMs(kPollMs);
  }
}

ApiRet ProcessJobRunner::start(Job& job) {
  auto run = std::make_shared<Run>();
  run->shared = shared_;
  run->job = &job;
  run->rateShare = job.lastRun().RateShare;
  {
    SemLock guard(shared_->lock);
    if (shared_->closed) return ERROR_INVALID_PARAMETER;
    shared_->runs[&job] = run;
  }
  std::shared_ptr<Shared> shared = shared_;
  ApiRet rc = threads_.run([shared, run] { RunThread(shared, run); });
  if (rc != NO_ERROR) {
    SemLock guard(shared_->lock);
    shared_->runs.erase(&job);
  }
  return rc;
}

void ProcessJobRunner::kill(Job& job) {
  SemLock guard(shared_->lock);
  auto it = shared_->runs.find(&job);
  if (it == shared_->runs.end()) return;
  Run& run = *it->second;
  run.stop = true;
  // Once is enough: the grace of the first kill runs on.
  if (run.killed) return;
  run.killed = true;
  StopGroup(run.child);
}

void ProcessJobRunner::abandon(std::unique_ptr<Job> job) {
  if (!job) return;
  SemLock guard(shared_->lock);
  auto it = shared_->runs.find(job.get());
  if (it == shared_->runs.end()) return;  // no run of it: released here
  Run& run = *it->second;
  run.abandoned = true;
  run.stop = true;
  run.owned = std::move(job);
}

void ProcessJobRunner::forget(const Job& job) {
  if (job.lastRun().runFolderGone) return;
  if (std::shared_ptr<const Settings> settings = shared_->settings.current()) RemoveRunFolder(job.jobSpec, *settings);
}

size_t ProcessJobRunner::runsUnderWay() const { return shared_->count(); }

void ProcessJobRunner::RunThread(std::shared_ptr<Shared> shared, std::shared_ptr<Run> run) {
  RunResults results;
  results.download = ERROR_INVALID_PARAMETER;
  if (std::shared_ptr<const Settings> settings = shared->settings.current()) {
    // Told only while the runner, and so its watcher, is there.
    auto tell = [&shared, &run](uint32_t pid) {
      SemLock guard(shared->lock);
      if (shared->events && !shared->closed && !run->abandoned) shared->events->started(*run->job, pid);
    };
    // The user databases are asked once in a while, not by every run.
    UserLookupScope users(shared->users);
    results = runJob(shared->log, shared->queueMutex, *run->job, *settings, run.get(), tell, run->rateShare,
                     &shared->staging);
  }

  std::unique_ptr<Job> released;
  auto forget = [&]() REQUIRES(shared->lock) {
    auto it = shared->runs.find(run->job);
    if (it != shared->runs.end() && it->second == run) shared->runs.erase(it);
    released = std::move(run->owned);
  };
  {
    SemLock guard(shared->lock);
    if (shared->closed || run->abandoned) {
      forget();
      return;  // `released` goes with the thread, outside the lock
    }
    run->reporting = true;
  }
  {
    // The queue abandons runs under QueueMutex, so holding it decides for
    // good whether this run still belongs to the queue.
    SemLock queueLock(shared->queueMutex);
    QueueMutexHeld(shared->queueMutex);
    bool report;
    {
      SemLock guard(shared->lock);
      report = !run->abandoned && !shared->closed;
      if (!report) {
        run->reporting = false;
        forget();
      }
    }
    if (!report) return;
    // Under QueueMutex, like every field of a queued job.
    run->job->run().Bytes = results.bytes;
    run->job->run().Total = results.total;
    run->job->run().Http = results.http;
    run->job->run().Reason = results.failure.reason;
    run->job->run().FailureClasses = results.failure.classes;
    run->job->run().runFolderGone = results.runFolderGone;
    shared->report(*run->job, results.download, results.delivery);
  }
  // Still reporting, so that the runner's destruction waits for it.
  if (shared->reported) shared->reported();
  SemLock guard(shared->lock);
  run->reporting = false;
  forget();
}
