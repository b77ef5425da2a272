// The queue scheduler: five lists of jobs by status and the passes that move
// jobs between them.
//
// Every move goes through take out (unlink) and place (append), which also
// keep the look-up tables, so a job is in the tables exactly while it is in a
// list. Jobs move by relinking; their texts are never copied.
#include "daemon/queue/queshed.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>

#include "daemon/config/give_up.h"
#include "daemon/config/settings.h"
#include "daemon/config/settings_source.h"
#include "daemon/config/text_helpers.h"
#include "daemon/log/history_file.h"
#include "daemon/queue/job_history.h"
#include "daemon/log/log.h"
#include "daemon/log/log_text.h"
#include "daemon/messages/message_catalog.h"
#include "daemon/queue/destinations.h"
#include "daemon/queue/intake.h"
#include "daemon/queue/job_events.h"
#include "daemon/queue/job_runner.h"
#include "daemon/queue/queue_hooks.h"
#include "daemon/queue/queue_index.h"
#include "daemon/queue/rate_share.h"
#include "daemon/queue/time_limit.h"
#include "daemon/queue/user_share.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/semaphores.h"

namespace {

constexpr uint32_t kMsgCompleted = 4;
constexpr uint32_t kMsgStart = 5;
constexpr uint32_t kMsgDeletedByOperator = 17;
constexpr uint32_t kMsgSuspended = 18;
constexpr uint32_t kMsgDuplicate = 19;
constexpr uint32_t kMsgStopByOperator = 21;
constexpr uint32_t kMsgDetainedRemoved = 22;
constexpr uint32_t kMsgStopOnException = 23;
constexpr uint32_t kMsgJobFileRemoved = 24;
constexpr uint32_t kMsgStopBadConfig = 25;
constexpr uint32_t kMsgDeliveryFailed = 38;
constexpr uint32_t kMsgUrlSyntax = 41;
constexpr uint32_t kMsgMissingParameter = 42;
constexpr uint32_t kMsgJobFileError = 66;
constexpr uint32_t kMsgCommand = 76;
constexpr uint32_t kMsgGaveUp = 93;
constexpr uint32_t kMsgHookIgnore = 112;

// Emptying the queue looks at the killed runs every 200 ms.
constexpr uint32_t kEmptyWaitMs = 200;

[[noreturn]] void QueueAssertFailed(const char* condition, int line) {
  fprintf(stderr, "Assertion failed: %s, file queshed, line %d\n", condition, line);
  abort();
}
#define QUEUE_ASSERT(condition) ((condition) ? (void)0 : QueueAssertFailed(#condition, __LINE__))

void Log(Logger& log, uint32_t code, uint32_t message) { WriteLog(log, code, "%s", MessageText(message)); }

// A text from outside (a job file name) on a line of its own.
void LogText(Logger& log, const std::string& text) { WriteLog(log, 0, "%s", LogSafe(text).c_str()); }

void LogUrl(Logger& log, const Job& job) { WriteLog(log, 0, "%s", LogSafeUrl(job.jobSpec.URL.value_or("")).c_str()); }

// The position of a status in the order in which searches walk the lists.
int SearchRank(JobStatus status) {
  switch (status) {
    case JobStatus::Exited: return 0;
    case JobStatus::Active: return 1;
    case JobStatus::Passive: return 2;
    case JobStatus::Suspended: return 3;
    default: return 4;
  }
}

bool Matches(const Text& have, const Text& wanted, bool exact) {
  if (!wanted) return true;
  if (!have) return false;
  return exact ? *have == *wanted : EqualNoCase(*have, *wanted);
}

// The watcher of a queue that has none: it hears and does nothing.
JobEvents& NoWatcher() {
  static JobEvents none;
  return none;
}

// The event log's word for why a job file is not taken in.
const char* RefusalReason(JobFault fault) {
  switch (fault) {
    case JobFault::NoUser: return "no-user";
    case JobFault::NoURL: return "no-url";
    case JobFault::UnsafeUser: return "unsafe-user";
    case JobFault::UnsafeFile: return "unsafe-file";
    case JobFault::PathTooLong: return "path-too-long";
    case JobFault::UnsafeName: return "unsafe-name";
    case JobFault::NotPlaced: return "not-placed";
    case JobFault::NotOwner: return "not-owner";
    case JobFault::SchemeRefused: return "scheme";
    case JobFault::BadChecksum: return "sha256";
    default: return "";
  }
}

// Says once why a job file is not taken in; the file stays where it is.
void ReportRefusal(Logger& log, const Job& job, JobFault fault) {
  const JobSpec& jobSpec = job.jobSpec;
  const std::string path(*jobSpec.FileJobName);
  switch (fault) {
    case JobFault::None: return;
    case JobFault::NoUser: WriteLog(log, 0, MessageText(kMsgMissingParameter), JobKeyName(JobKey::User)); break;
    case JobFault::NoURL: WriteLog(log, 0, MessageText(kMsgMissingParameter), JobKeyName(JobKey::URL)); break;
    case JobFault::UnsafeUser:
      WriteLog(log, 0, MessageText(kMsgJobFileError), (std::string(JobKeyName(JobKey::User)) + " " + LogSafe(*jobSpec.User)).c_str());
      break;
    case JobFault::UnsafeFile:
      // Without a file name the reader has already logged the file's error lines.
      if (jobSpec.File) {
        Log(log, 0, kMsgUrlSyntax);
        LogUrl(log, job);
      }
      break;
    case JobFault::PathTooLong: ReportOsError(log, ERROR_FILENAME_EXCED_RANGE, "%s", LogSafe(path).c_str()); return;
    case JobFault::BadChecksum:
      WriteLog(log, 0, MessageText(kMsgJobFileError), (std::string(JobKeyName(JobKey::SHA256)) + " " + LogSafe(*jobSpec.SHA256)).c_str());
      break;
    case JobFault::UnsafeName:
    case JobFault::NotPlaced:
    case JobFault::NotOwner:
    case JobFault::SchemeRefused: return;  // reported by the intake
  }
  LogText(log, path);
}

// Whether the failure of the job's last run is of a class that GiveUp names:
// the job then ends at once as failed, without retries or holds.
bool GivesUp(const Job& job, const Settings& settings) REQUIRES(kQueueMutex) {
  uint8_t classes = 0;
  return job.lastRun().FailureClasses != 0 && settings.GiveUp && ParseGiveUp(*settings.GiveUp, classes) &&
         (job.lastRun().FailureClasses & classes) != 0;
}

// Appends the history record of a job that leaves the queue for good; only a
// job whose last run succeeded, download and delivery, counts as completed.
void RecordLeaving(HistoryFile& history, const Settings& settings, Job& job, bool succeeded) REQUIRES(kQueueMutex) {
#if QARVEL_BINLOG
  fillHistoryFromJob(job.run().history, job, succeeded ? kHistoryCompleted : kHistoryDeleted);
  history.append(settings.BinLog.value_or(""), job.run().history);
#else
  (void)history;
  (void)settings;
  (void)job;
  (void)succeeded;
#endif
}

}  // namespace

void JobQueue::deleteJobFile(const Job& job, bool report) {
  if (!job.jobSpec.FileJobName) return;
  // A file that stays is remembered, so that the job never comes back from it.
  if (index_->undeleted.remove(std::string(*job.jobSpec.FileJobName)) == NO_ERROR && report) Log(log_, 0, kMsgJobFileRemoved);
}

JobQueue::JobQueue(const QueueContext& context, JobRunner& runner, JobEvents* events)
    : queueMutex_(context.queueMutex),
      log_(context.log),
      settings_(context.settings),
      hooks_(context.hooks),
      exceptionSeen_(context.exceptionSeen),
      runner_(runner),
      events_(events ? *events : NoWatcher()),
      index_(std::make_unique<Index>(context.log)),
      freeSpace_(context.log),
      holds_(context.log, context.settings),
      history_(context.log.mutex()) {}

std::shared_ptr<const Settings> JobQueue::settingsNow() const { return settings_.inForce(); }

JobQueue::~JobQueue() {
  shutdown();
  // Only jobs taken in after the shut-down can be left; they go silently.
  for (JobList* list : {&exited_, &passive_, &active_, &holded_, &suspended_}) {
    while (!list->empty()) takeHead(*list);
  }
}

JobList& JobQueue::listOf(JobStatus status) {
  switch (status) {
    case JobStatus::Exited: return exited_;
    case JobStatus::Active: return active_;
    case JobStatus::Suspended: return suspended_;
    case JobStatus::Holded: return holded_;
    default: return passive_;
  }
}

const JobList& JobQueue::list(JobStatus status) const {
  return const_cast<JobQueue*>(this)->listOf(status);
}

void JobQueue::append(JobList& list, JobPtr job) {
  Job* newJ = job.release();
  newJ->next = nullptr;
  newJ->listOrder = ++appends_;
  if (list.tail_) {
    list.tail_->next = newJ;
  } else {
    list.head_ = newJ;
  }
  list.tail_ = newJ;
  ++list.size_;
  index_->add(*newJ);
}

void JobQueue::unlink(JobList& list, Job* previous, Job& job) {
  (previous ? previous->next : list.head_) = job.next;
  if (list.tail_ == &job) list.tail_ = previous;
  job.next = nullptr;
  --list.size_;
  index_->remove(job);
}

JobQueue::JobPtr JobQueue::takeHead(JobList& list) {
  Job* newJ = list.head_;
  QUEUE_ASSERT(newJ != 0);
  unlink(list, nullptr, *newJ);
  return JobPtr(newJ);
}

JobQueue::JobPtr JobQueue::takeOutActive(Job& job) { return takeOut(active_, job); }

JobQueue::JobPtr JobQueue::takeOut(JobList& list, Job& job) {
  Job* previous = nullptr;
  Job* jq = list.head_;
  while (jq && jq != &job) {
    previous = jq;
    jq = jq->next;
  }
  QUEUE_ASSERT(jq != 0);
  unlink(list, previous, *jq);
  return JobPtr(jq);
}

void JobQueue::endOperatorHold(Job& job) {
  if (!job.operatorHold) return;
  job.operatorHold = false;
  if (job.jobSpec.FileJobName) holds_.forget(std::string(*job.jobSpec.FileJobName));
}

void JobQueue::placePassive(JobPtr job) {
  endOperatorHold(*job);
  job->Status = JobStatus::Passive;
  if (job->Count == 0) job->NextRunTime = 0;  // a retry keeps its time
  append(passive_, std::move(job));
}

void JobQueue::placeActive(JobPtr job) {
  endOperatorHold(*job);
  job->jobSpec.RC = kRunUnderWay;
  job->Status = JobStatus::Active;
  job->BeginTime = CalendarTime();
  job->NextRunTime = 0;
  job->QueueAction = JobCommand::None;
  JobRunState& run = job->run();
  run.OverTime = false;
  run.runTimeCounted = false;
  run.meter.reset();
  run.RateShare = RateShareBytes(settingsNow()->RateLimit, std::max<uint32_t>(startingTogether_, active_.size() + 1));
#if QARVEL_BINLOG
  if (run.history.BeginTime == 0) run.history.BeginTime = job->BeginTime;
#endif
  if (job->Count == 0) {
    Log(log_, 0, kMsgStart);
    LogUrl(log_, *job);
  }
  // The runner cannot complete before this pass releases the lock, so the
  // job is in `active` by then.
  if (runner_.start(*job) == NO_ERROR) {
    append(active_, std::move(job));
  } else {
    placeHolded(std::move(job));
  }
}

void JobQueue::placeExited(JobPtr job) {
  job->Status = JobStatus::Exited;
  job->NextRunTime = 0;
  append(exited_, std::move(job));
}

void JobQueue::placeSuspended(JobPtr job) {
  ++job->Count;
  job->Status = JobStatus::Suspended;
  // It turns passive in this pass and starts in the next one.
  job->NextRunTime = static_cast<int32_t>(CalendarTime() + settingsNow()->LocalInterval);
  append(suspended_, std::move(job));
}

void JobQueue::placeHolded(JobPtr job, std::optional<int64_t> since) {
  job->Status = JobStatus::Holded;
  job->EndTime = static_cast<int32_t>(since.value_or(CalendarTime()));  // the hold begins
  if (job->operatorHold && job->jobSpec.FileJobName) holds_.remember(std::string(*job->jobSpec.FileJobName), job->EndTime);
  // The pass releases a hold that has lasted longer than HoldTime.
  job->NextRunTime = static_cast<int32_t>(job->EndTime + settingsNow()->HoldTime + 1);
  events_.held(*job, job->NextRunTime);
  append(holded_, std::move(job));
}

bool JobQueue::applyCommand(JobPtr& job) {
  switch (job->QueueAction) {
    case JobCommand::Delete:
      if (job->Status == JobStatus::Exited) return false;
      placeExited(std::move(job));
      return true;
    case JobCommand::Hold:
      job->QueueAction = JobCommand::None;
      if (job->Status == JobStatus::Holded) return false;
      placeHolded(std::move(job));
      return true;
    case JobCommand::Unhold:
      job->QueueAction = JobCommand::None;
      job->Count = 0;
      if (job->Status != JobStatus::Holded) return false;
      events_.released(*job);
      placePassive(std::move(job));
      return true;
    case JobCommand::Active:
      job->QueueAction = JobCommand::None;
      if (job->Status == JobStatus::Active) return false;
      job->Count = 0;
      placeActive(std::move(job));
      return true;
    default:
      return false;
  }
}

void JobQueue::kill(Job& job) {
  if (job.Status == JobStatus::Active) runner_.kill(job);
}

void JobQueue::tellLeaving(const Job& job, const char* removedBy) {
  const bool deleted = job.QueueAction == JobCommand::Delete;
  const bool completed = !deleted && job.lastRun().Exit == 0u;
  const bool succeeded = completed && job.jobSpec.RCConfirm == 0;
  if (deleted) {
    events_.deleted(job, !job.lastRun().DeletedBy.empty() ? job.lastRun().DeletedBy : removedBy ? removedBy : "unknown");
  } else if (removedBy && !completed) {
    events_.deleted(job, removedBy);
  }
  if (succeeded) events_.delivered(job);
  events_.finished(job, succeeded);
  runner_.forget(job);
  if (job.operatorHold && job.jobSpec.FileJobName) holds_.forget(std::string(*job.jobSpec.FileJobName));
}

void JobQueue::finish(JobPtr job, bool succeeded) {
  tellLeaving(*job, nullptr);
  RecordLeaving(history_, *settingsNow(), *job, succeeded);
  LogUrl(log_, *job);
  deleteJobFile(*job, false);
}

void JobQueue::exitedPass() {
  while (!exited_.empty()) {
    JobPtr job = takeHead(exited_);
    if (applyCommand(job)) continue;
    if (job->QueueAction == JobCommand::Delete) {
      Log(log_, job->jobSpec.RC, kMsgDeletedByOperator);
      finish(std::move(job), false);
    } else if (job->jobSpec.RC == 0) {
      const bool delivered = job->jobSpec.RCConfirm == 0;
      if (delivered) {
        Log(log_, 0, kMsgCompleted);
      } else {
        Log(log_, job->jobSpec.RCConfirm, kMsgDeliveryFailed);
      }
      finish(std::move(job), delivered);
    } else if (GivesUp(*job, *settingsNow())) {
      events_.failed(*job, job->jobSpec.RC);
      WriteLog(log_, job->jobSpec.RC, MessageText(kMsgGaveUp), job->lastRun().Reason.c_str());
      finish(std::move(job), false);
    } else {
      events_.failed(*job, job->jobSpec.RC);
      // Only the first failure of a series is logged.
      if (job->Count == 0) {
        Log(log_, 1, kMsgSuspended);
        LogUrl(log_, *job);
      }
#if QARVEL_BINLOG
      job->run().history.TotalTime += static_cast<double>(CalendarTime() - job->BeginTime);
#endif
      job->run().runTimeCounted = true;
      placeSuspended(std::move(job));
    }
  }
}

void JobQueue::passivePass(PassKind kind) {
  const auto settings = settingsNow();
  const uint32_t limit = settings->LimitProcess;
  if (passive_.empty() || active_.size() >= limit || !freeSpace_.allowsStarts(*settings)) return;
  UserShare share(settings->LimitUser, active_.head());
  // At most every waiting job starts with those running: the cap's share of
  // each counts them all, so that the downloads started together keep to it.
  startingTogether_ = std::min<uint32_t>(limit, active_.size() + passive_.size());
  Job* previous = nullptr;
  Job* job = passive_.head_;
  while (job) {
    // The limit also stops jobs that only wait for a command.
    if (active_.size() >= limit) break;
    Job* following = job->next;
    // An early pass walks past the jobs that wait for a regular one; once that
    // has come, they start in their turn like any other. A user at the share,
    // and a job that would write where a running one writes, keep their
    // waiting jobs where they are.
    const bool starts = job->QueueAction == JobCommand::None || job->QueueAction == JobCommand::Unhold;
    if ((kind == PassKind::kEarly && job->startsAtPass > regularPasses_) ||
        (job->QueueAction == JobCommand::None && !share.allows(*job)) ||
        (starts && SharesDestination(*job, active_, *settings))) {
      previous = job;
      job = following;
      continue;
    }
    unlink(passive_, previous, *job);
    JobPtr taken(job);
    if (!applyCommand(taken)) {
      if (share.allows(*taken)) {
        share.started(*taken);
        placeActive(std::move(taken));
      } else {
        placePassive(std::move(taken));
      }
    }
    job = following;
  }
  startingTogether_ = 0;
}

void JobQueue::stopRunsPastTimeLimit() {
  const uint16_t limit = settingsNow()->TimeLimit;
  if (limit == 0) return;
  const int64_t now = CalendarTime();
  for (Job* job = active_.head(); job; job = job->next) {
    if (job->lastRun().OverTime || !RunPastTimeLimit(*job, limit, now)) continue;
    job->run().OverTime = true;
    ReportTimeLimit(log_, *job, limit);
    kill(*job);
  }
}

void JobQueue::holdedPass() {
  const int64_t holdTime = settingsNow()->HoldTime;
  const int64_t now = CalendarTime();
  Job* previous = nullptr;
  Job* job = holded_.head_;
  while (job) {
    if (job->QueueAction != JobCommand::None) {
      unlink(holded_, previous, *job);
      JobPtr taken(job);
      if (!applyCommand(taken)) placeHolded(std::move(taken));
      previous = nullptr;
      job = holded_.head_;
    } else if (now - job->EndTime > holdTime) {
      Job* following = job->next;
      unlink(holded_, previous, *job);
      job->Count = 0;
      job->startsAtPass = regularPasses_ + 1;
      events_.released(*job);
      placePassive(JobPtr(job));
      job = following;
    } else {
      previous = job;
      job = job->next;
    }
  }
}

void JobQueue::suspendedPass() {
  const uint32_t repeat = settingsNow()->Repeat;
  while (!suspended_.empty()) {
    JobPtr job = takeHead(suspended_);
    if (applyCommand(job)) continue;
    if (job->Count < repeat) {
      job->startsAtPass = regularPasses_ + 1;
      events_.retry(*job, job->NextRunTime);
      placePassive(std::move(job));
    } else {
      placeHolded(std::move(job));
    }
  }
}

void JobQueue::schedule(PassKind kind) {
  // The files the queue remembers are looked at on the disk first, without
  // the lock: there may be many.
  Index::FileLooks looks;
  if (kind == PassKind::kRegular) {
    {
      SemLock lock(mutex());
      if (clearing_ == 0) looks = index_->rememberedFiles();
    }
    Index::LookAt(looks);
  }
  SemLock lock(mutex());
  hooks_.run(SettingKey::HookOnBeforeScanQueue, settingsNow()->HookOnBeforeScanQueue);
  if (clearing_ != 0) return;
  if (kind == PassKind::kRegular) ++regularPasses_;
  stopRunsPastTimeLimit();
  exitedPass();
  passivePass(kind);
  if (kind == PassKind::kRegular) {
    holdedPass();
    suspendedPass();
    index_->settle(looks);
  }
  hooks_.run(SettingKey::HookOnAfterScanQueue, settingsNow()->HookOnAfterScanQueue);
}

bool JobQueue::complete(Job& job, uint32_t downloadResult, uint32_t deliveryResult) {
  SemLock lock(mutex());
  return completeLocked(job, downloadResult, deliveryResult);
}

bool JobQueue::completeLocked(Job& job, uint32_t downloadResult, uint32_t deliveryResult) {
  JobPtr ended = takeOutActive(job);
  ended->jobSpec.RC = downloadResult;
  ended->run().Exit = downloadResult;
  ended->jobSpec.RCConfirm = deliveryResult;
  ended->EndTime = CalendarTime();
  // ACTIVE told to a running job is done with once that run is over: it
  // neither starts the job again nor keeps a success from being handled.
  if (ended->QueueAction == JobCommand::Active) ended->QueueAction = JobCommand::None;
  hotJob_ = ended.get();
  char rc[16];
  snprintf(rc, sizeof rc, "%lu", static_cast<unsigned long>(ended->jobSpec.RC));
  hooks_.run(SettingKey::HookOnExitJob, settingsNow()->HookOnExitJob,
                ended->jobSpec.User.value_or("") + " " + ended->jobSpec.URL.value_or("") + " " + rc);
  hotJob_ = nullptr;
  placeExited(std::move(ended));
  return true;
}

size_t JobQueue::keepUnqueued(std::vector<std::string>& paths, size_t count) const {
  return index_->keepUnqueued(paths, count);
}

Job* JobQueue::addJobFile(const std::string& path) {
  if (index_->holdsFile(path)) return nullptr;
  return addJobFile(JobFileReader(settingsNow()).read(path));
}

Job* JobQueue::addJobFile(JobFileRead file) {
  const std::string& path = file.path;
  // Never moved or deleted for being unreadable or refused: such a file is
  // read again at later scans and reported again only once it has changed.
  if (index_->holdsFile(path) || !index_->admits(file)) return nullptr;
  const std::shared_ptr<const Settings> settings = settingsNow();
  JobPtr job = Job::fromSpec(std::move(file.jobSpec));
  ReportJobFileProblems(log_, path, file.problems);
  JobFault fault = job->jobSpec.fault(*settings);
  if (fault == JobFault::None) {
    fault = IntakeFault(job->jobSpec, file.owner, *settings);
    ReportIntakeFault(log_, fault, job->jobSpec, file.owner);
  }
  if (fault != JobFault::None) {
    ReportRefusal(log_, *job, fault);
    events_.refused(*job, RefusalReason(fault));
    index_->refuse(path, file.facts);
    return nullptr;
  }
  index_->accept(path);

  if (find(job->jobSpec.User, job->jobSpec.URL, job.get())) {
    Log(log_, 0, kMsgDuplicate);
    events_.refused(*job, "duplicate");
    if (ApiRet rc = RenameExtension(path, ".double"); rc != NO_ERROR) {
      ReportOsError(log_, rc, "%s", LogSafe(path).c_str());
      (void)index_->undeleted.remove(path);
    }
    return nullptr;
  }

  hotJob_ = job.get();
  const bool ignored =
      hooks_.runAndMatch(SettingKey::HookOnAddJob, "IGNORE", settingsNow()->HookOnAddJob, "IGNORE " + path);
  hotJob_ = nullptr;
  if (ignored) {
    WriteLog(log_, 0, MessageText(kMsgHookIgnore), LogSafe(job->jobSpec.User.value_or("")).c_str(),
             LogSafeUrl(job->jobSpec.URL.value_or("")).c_str());
    if (index_->firstIgnore(path, file.facts)) events_.refused(*job, "hook");
    return nullptr;
  }
  events_.queued(*job);
  Job* queued = job.get();
  // An operator's hold of the file's job lasts across a restart.
  if (std::optional<int64_t> since = holds_.heldSince(path)) {
    job->operatorHold = true;
    placeHolded(std::move(job), since);
  } else {
    placePassive(std::move(job));
  }
  return queued;
}

Job* JobQueue::search(const Text& user, const Text& url, const Job* skip, bool exact) const {
  auto matches = [&](const Job& job) {
    return &job != skip && Matches(job.jobSpec.User, user, exact) && Matches(job.jobSpec.URL, url, exact);
  };
  if (user && url) {
    // Of the jobs with these names, the one a walk of the lists meets first.
    Job* first = nullptr;
    // Called back at once, under this search's lock.
    index_->forEachNamed(*user, *url, [&](Job* job) NO_THREAD_SAFETY_ANALYSIS {
      if (!matches(*job)) return;
      if (!first || SearchRank(job->Status) < SearchRank(first->Status) ||
          (job->Status == first->Status && job->listOrder < first->listOrder)) {
        first = job;
      }
    });
    return first;
  }
  for (const JobList* list : {&exited_, &active_, &passive_, &suspended_, &holded_}) {
    for (Job* job = list->head(); job; job = job->next) {
      if (matches(*job)) return job;
    }
  }
  return nullptr;
}

Job* JobQueue::find(const Text& user, const Text& url, const Job* skip) const {
  return search(user, url, skip, false);
}

Job* JobQueue::findExact(const Text& user, const Text& url, const Job* skip) const {
  return search(user, url, skip, true);
}

uint32_t JobQueue::setCommand(Job& job, JobCommand command) {
  switch (command) {
    case JobCommand::Delete:
    case JobCommand::Hold:
      job.QueueAction = command;
      if (command == JobCommand::Delete) job.run().DeletedBy = "script";
      kill(job);
      break;
    case JobCommand::Unhold:
    case JobCommand::Active:
      job.QueueAction = command;
      break;
    default:
      break;
  }
  WriteLog(log_, 0, MessageText(kMsgCommand), JobCommandName(command));
  LogUrl(log_, job);
  return 0;
}

MarkResult JobQueue::markHold(Job& job) {
  job.QueueAction = JobCommand::Hold;
  job.operatorHold = true;
  if (job.Status == JobStatus::Active) {
    kill(job);
    return MarkResult::kWasRunning;
  }
  return job.Status == JobStatus::Holded ? MarkResult::kNotInState : MarkResult::kMarked;
}

MarkResult JobQueue::markDelete(Job& job) {
  job.QueueAction = JobCommand::Delete;
  if (job.Status == JobStatus::Active) {
    kill(job);
    return MarkResult::kWasRunning;
  }
  return MarkResult::kMarked;
}

MarkResult JobQueue::markUnhold(Job& job) {
  job.QueueAction = JobCommand::Unhold;
  return job.Status == JobStatus::Holded ? MarkResult::kMarked : MarkResult::kNotInState;
}

MarkResult JobQueue::markRetry(Job& job) {
  if (job.Status != JobStatus::Passive && job.Status != JobStatus::Suspended && job.Status != JobStatus::Holded) {
    return MarkResult::kNotInState;
  }
  job.startsAtPass = 0;
  if (job.Status == JobStatus::Passive) return MarkResult::kMarked;
  const bool held = job.Status == JobStatus::Holded;
  JobPtr taken = takeOut(listOf(job.Status), job);
  if (held) events_.released(*taken);
  taken->NextRunTime = 0;
  placePassive(std::move(taken));
  return MarkResult::kMarked;
}

MarkResult JobQueue::moveFirst(Job& job) {
  if (job.Status != JobStatus::Passive) return MarkResult::kNotInState;
  if (passive_.head_ == &job) return MarkResult::kMarked;
  const uint64_t before = passive_.head_->listOrder - 1;
  JobPtr taken = takeOut(passive_, job);
  Job* first = taken.release();
  first->next = passive_.head_;
  first->listOrder = before;
  passive_.head_ = first;
  if (!passive_.tail_) passive_.tail_ = first;
  ++passive_.size_;
  index_->add(*first);
  return MarkResult::kMarked;
}

uint32_t JobQueue::count() const {
  return exited_.size() + passive_.size() + active_.size() + holded_.size() + suspended_.size();
}

void JobQueue::flushDetained(JobList& list, bool deleteFiles) {
  while (!list.empty()) {
    JobPtr job = takeHead(list);
    // A job whose file stays has not left the queue: the next start takes it
    // in again, and its record is written when it really leaves.
    if (deleteFiles) {
      job->EndTime = job->BeginTime;  // the record's end is the last start
      RecordLeaving(history_, *settingsNow(), *job, false);
    }
    Log(log_, 0, kMsgDetainedRemoved);
    LogUrl(log_, *job);
    if (deleteFiles) tellLeaving(*job, "clear");
    if (deleteFiles) deleteJobFile(*job, true);
  }
}

void JobQueue::flushPassive(bool deleteFiles) {
  while (!passive_.empty()) {
    JobPtr job = takeHead(passive_);
    if (deleteFiles) tellLeaving(*job, "clear");
    if (deleteFiles) deleteJobFile(*job, true);
  }
}

void JobQueue::flushExited(bool deleteFiles) {
  while (!exited_.empty()) {
    JobPtr job = takeHead(exited_);
    const bool downloaded = job->jobSpec.RC == 0;
    // A run that the stop ended is told as an interrupted one; a command that
    // was still pending does not undo a run that had finished.
    const bool interrupted = job->lastRun().StoppedByShutdown && !downloaded;
    if (job->QueueAction == JobCommand::Delete || interrupted) {
      Log(log_, job->jobSpec.RC, kMsgDeletedByOperator);
    } else if ((job->QueueAction == JobCommand::None || job->lastRun().StoppedByShutdown) && downloaded) {
      if (job->jobSpec.RCConfirm == 0) {
        Log(log_, 0, kMsgCompleted);
      } else {
        Log(log_, job->jobSpec.RCConfirm, kMsgDeliveryFailed);
      }
    }
    // A job that succeeded is done even when the files are kept; any other
    // job whose file stays comes back at the next start.
    const bool leaves = deleteFiles || downloaded;
    if (leaves) {
      RecordLeaving(history_, *settingsNow(), *job, job->QueueAction != JobCommand::Delete && downloaded && job->jobSpec.RCConfirm == 0);
    }
    LogUrl(log_, *job);
    if (leaves) tellLeaving(*job, deleteFiles ? "clear" : "stop");
    if (leaves) deleteJobFile(*job, true);
  }
}

void JobQueue::emptyQueue(bool deleteFiles, bool abandonRunning) {
  {
    SemLock lock(mutex());
    ++clearing_;
  }
  // Runners need the lock to complete, so it is free between the rounds.
  const uint32_t rounds = std::max<uint32_t>(1, (emptyingLimitMs_ + kEmptyWaitMs - 1) / kEmptyWaitMs);
  for (uint32_t round = 0; round < rounds; ++round) {
    bool idle;
    {
      SemLock lock(mutex());
      idle = active_.empty();
      for (Job* job = active_.head(); job; job = job->next) {
        if (job->QueueAction == JobCommand::Delete || job->lastRun().StoppedByShutdown) continue;
        // A stop is no DELETE: a run that ends with success all the same is
        // a success, and any other keeps its job file for the next start.
        if (deleteFiles) {
          job->QueueAction = JobCommand::Delete;
          job->run().DeletedBy = "clear";
        } else {
          job->run().StoppedByShutdown = true;
        }
        kill(*job);
      }
    }
    if (idle) break;
    SleepMs(kEmptyWaitMs);
  }
  SemLock lock(mutex());
  // At shut-down a run that has not reported by now is handed to its runner,
  // which keeps it from reporting into a queue that is about to go. It is no
  // detained job, and its file stays for the next start.
  while (abandonRunning && !active_.empty()) runner_.abandon(takeHead(active_));
  flushDetained(holded_, deleteFiles);
  flushDetained(suspended_, deleteFiles);
  flushPassive(deleteFiles);
  flushExited(deleteFiles);
  --clearing_;
}

void JobQueue::clear(bool deleteJobFiles) { emptyQueue(deleteJobFiles, false); }

void JobQueue::shutdown() {
  if (shutDown_) return;
  shutDown_ = true;
  const auto settings = settingsNow();
  if (settings->Valid == 0) {
    Log(log_, 0, kMsgStopBadConfig);
  } else if (exceptionSeen_ != 0) {
    Log(log_, 0, kMsgStopOnException);
  } else {
    Log(log_, 0, kMsgStopByOperator);
  }
  emptyQueue(false, true);
}
