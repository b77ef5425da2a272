// The operator commands of the control pipe. Each gathers its answer in the
// request; the dispatcher writes it.
#include <memory>
#include <span>

#include "daemon/config/settings.h"
#include "daemon/config/text_helpers.h"
#include "daemon/config/url.h"
#include "daemon/control/listing_snapshot.h"
#include "daemon/control/pipe_request.h"
#include "daemon/config/settings_source.h"
#include "daemon/log/log.h"
#include "daemon/log/log_text.h"
#include "daemon/messages/message_catalog.h"
#include "daemon/messages/version.h"
#include "daemon/queue/intake.h"
#include "daemon/queue/queshed.h"
#include "platform/accounts.h"
#include "platform/files.h"
#include "platform/semaphores.h"

namespace {

// The widest mode of a job file that AddJob copies: never open to others.
constexpr uint32_t kAddedJobFileMode = 0640;

// The order in which the status listing of all jobs walks the queue's lists.
constexpr JobStatus kAllJobsOrder[] = {JobStatus::Active, JobStatus::Exited, JobStatus::Suspended,
                                       JobStatus::Holded, JobStatus::Passive};

const char* TextOrEmpty(const Text& text) { return text ? text->c_str() : ""; }

// The first job with this canonical URL, any user, ignoring case; none for
// an empty URL, which names no job. Called with QueueMutex held.
Job* FindByUrl(JobQueue& queue, const Text& url) REQUIRES(kQueueMutex) {
  if (!url) return nullptr;
  return queue.find(std::nullopt, url);
}

// The job whose file has this name (exactly); none for a name that is not
// one path component. Called with QueueMutex held.
Job* FindById(JobQueue& queue, const std::string& name) REQUIRES(kQueueMutex) {
  if (!IsSafePathComponent(name)) return nullptr;
  for (JobStatus listed : kListingOrder) {
    for (Job* job = queue.list(listed).head(); job != nullptr; job = job->next)
      if (PipeRequest::jobId(*job) == name) return job;
  }
  return nullptr;
}

void LogMessage(Logger& log, uint32_t n) { WriteLog(log, 0, "%s", MessageText(n)); }

}  // namespace

std::optional<std::string> PipeRequest::requiredParameter() {
  std::string given = parameter();
  if (!given.empty()) return given;
  say(49);
  return std::nullopt;
}

uint32_t PipeRequest::ping() {
  say(59);
  return 0;
}

uint32_t PipeRequest::version() {
  sayText(kVersionText);
  sayText("\n\x1B");
  return 0;
}

uint32_t PipeRequest::notRealized() {
  say(57);
  return 255;
}

uint32_t PipeRequest::listByStatus(JobStatus status) {
  uint32_t lines = 0;
  {
    SemLock lock(context.queue.mutex());
    if (context.queue.count() == 0) {
      say(48);
      return 0;
    }
    const JobStatus one[] = {status};
    std::span<const JobStatus> order =
        status == JobStatus::AllJobs ? std::span<const JobStatus>(kAllJobsOrder) : std::span<const JobStatus>(one);
    for (JobStatus listed : order) {
      for (const Job* job = context.queue.list(listed).head(); job != nullptr; job = job->next) {
        sayText(TextOrEmpty(job->jobSpec.User));
        sayText(": ");
        sayText(TextOrEmpty(job->jobSpec.URL));
        sayText("\n");
        ++lines;
      }
    }
  }
  // Also when no job has the status, so that the answer is closed.
  say(60, lines);
  return 0;
}

uint32_t PipeRequest::listQueue() {
  const std::shared_ptr<const Settings> settings = context.settings.inForce();
  {
    SemLock lock(context.queue.mutex());
    if (context.queue.count() == 0) {
      say(48);
      return 0;
    }
    // Only the copy is made here; flush() writes the lines from it.
    listing_.emplace().take(context.queue, false, *settings);
  }
  sayText("::\n");
  const size_t opening = answer_.size();
  say(62, static_cast<uint32_t>(listing_->count()));
  closing_.assign(answer_, opening);
  answer_.resize(opening);
  return 0;
}

uint32_t PipeRequest::deleteJob(bool withUser) {
  {
    SemLock lock(context.queue.mutex());
    if (context.queue.count() == 0) {
      say(48);
      return 0;
    }
  }
  std::optional<std::string> required = requiredParameter();
  if (!required) return 0;
  const std::string& given = *required;
  Text user;
  std::string urlText = given;
  if (withUser) {
    size_t colon = given.find(':');
    if (colon == std::string::npos || colon + 1 >= given.size() || given[colon + 1] != ':') {
      say(61);
      return 0;
    }
    user = given.substr(0, colon);
    urlText = given.substr(colon + 2);
  }
  Text url = CanonicalUrl(urlText);
  SemLock lock(context.queue.mutex());
  Job* job = nullptr;
  if (url)
    job = withUser ? context.queue.findExact(user, url) : context.queue.find(std::nullopt, url);
  if (job == nullptr) {
    say(63);
    return 0;
  }
  markAndAnswer(*job, JobCommand::Delete, withUser ? "::\n" + formatJobLine(*job) + "::\n" : given);
  return 0;
}

uint32_t PipeRequest::holdByUrl() { return markByUrl(true); }

uint32_t PipeRequest::releaseByUrl() { return markByUrl(false); }

uint32_t PipeRequest::markByUrl(bool hold) {
  std::optional<std::string> required = requiredParameter();
  if (!required) return 0;
  const std::string& given = *required;
  Text url = CanonicalUrl(given);
  SemLock lock(context.queue.mutex());
  Job* job = FindByUrl(context.queue, url);
  if (job == nullptr) {
    say(63);
    return 0;
  }
  markAndAnswer(*job, hold ? JobCommand::Hold : JobCommand::Unhold, *url);
  return 0;
}

void PipeRequest::markAndAnswer(Job& job, JobCommand command, std::string_view echo) {
  sayText(echo);
  switch (command) {
    case JobCommand::Hold: say(context.queue.markHold(job) == MarkResult::kWasRunning ? 54 : 55); break;
    case JobCommand::Unhold: say(context.queue.markUnhold(job) == MarkResult::kNotInState ? 96 : 97); break;
    default:
      job.run().DeletedBy = "uid:" + std::to_string(peerUid);
      say(context.queue.markDelete(job) == MarkResult::kWasRunning ? 50 : 51);
      break;
  }
}

uint32_t PipeRequest::markById(JobCommand command) {
  // A delete tells of an empty queue first, as the delete by URL does.
  SemLock lock(context.queue.mutex());
  if (command == JobCommand::Delete && context.queue.count() == 0) {
    say(48);
    return 0;
  }
  Job* job = jobByIdParameter();
  if (job == nullptr) return 0;
  // The answer names the job by its URL, as the URL forms do.
  markAndAnswer(*job, command, job->jobSpec.URL.value_or(""));
  return 0;
}

Job* PipeRequest::jobByIdParameter() {
  std::optional<std::string> required = requiredParameter();
  if (!required) return nullptr;
  Job* job = FindById(context.queue, *required);
  if (job == nullptr) say(63);
  return job;
}

uint32_t PipeRequest::retryById() {
  {
    SemLock lock(context.queue.mutex());
    Job* job = jobByIdParameter();
    if (job == nullptr) return 0;
    sayText(job->jobSpec.URL.value_or(""));
    say(context.queue.markRetry(*job) == MarkResult::kNotInState ? 95 : 94);
  }
  if (wakeQueue) wakeQueue();
  return 0;
}

uint32_t PipeRequest::firstById() {
  SemLock lock(context.queue.mutex());
  Job* job = jobByIdParameter();
  if (job == nullptr) return 0;
  sayText(job->jobSpec.URL.value_or(""));
  say(context.queue.moveFirst(*job) == MarkResult::kNotInState ? 109 : 108);
  return 0;
}

uint32_t PipeRequest::listJson() {
  // Only the copy is made here; flush() writes the document from it.
  ListingSnapshot& jobs = listing_.emplace();
  listingJson_ = true;
  closing_ = "\n\x1B";
  const std::shared_ptr<const Settings> settings = context.settings.inForce();
  SemLock lock(context.queue.mutex());
  jobs.take(context.queue, true, *settings);
  return 0;
}

uint32_t PipeRequest::addJob() {
  std::string given = parameter();
  std::string source = given;
  SlashesForward(source);
  size_t slash = source.rfind('/');
  std::string name = slash == std::string::npos ? source : source.substr(slash + 1);

  std::shared_ptr<const Settings> settings = context.settings.current();
  ApiRet rc = NO_ERROR;
  std::optional<std::string> target;
  if (!IsSafePathComponent(name)) {
    rc = ERROR_INVALID_PARAMETER;
  } else if (!settings || !settings->JobPath) {
    rc = ERROR_PATH_NOT_FOUND;
  } else if (!(target = JoinPath(settings->JobPath, name))) {
    rc = ERROR_FILENAME_EXCED_RANGE;
  } else if (QueryPathExists(*target) == NO_ERROR) {
    // The copy never replaces a job file: say that this is why it failed.
    rc = ERROR_FILE_EXISTS;
  } else if (handedOver != nullptr && handedOver->isOpen()) {
    // Read with the client's rights, as the client opened it: only a
    // regular file, no wider open to others than the job folder's files are.
    FileFacts facts;
    rc = handedOver->checkHandedOver(facts);
    if (rc == NO_ERROR) {
      rc = CopyOpenFile(*handedOver, facts, *target, kMaxJobFileBytes, kAddedJobFileMode, kServiceJobMark);
    }
  } else if (peerUid != 0 && peerUid != DaemonUserId()) {
    // A path alone would be opened with the daemon's rights, which this
    // client does not have: it could copy a file it cannot read.
    std::optional<std::string> user = UserNameOf(peerUid);
    WriteLog(context.log, 0, MessageText(113), LogSafe(given).c_str(),
             user ? LogSafe(*user).c_str() : std::to_string(peerUid).c_str());
    rc = ERROR_ACCESS_DENIED;
  } else {
    // Only a regular file, opened without following a link and without
    // blocking (a FIFO or a device would block or never end the copy), and
    // no wider open to others than the job folder's files are.
    rc = CopyPlacedFile(source, *target, kMaxJobFileBytes, kAddedJobFileMode, kServiceJobMark);
  }
  if (rc != NO_ERROR) {
    // The log names the file at fault: the job file in the way, else the source.
    ReportOsError(context.log, rc, "AddJob %s",
                  LogSafe(rc == ERROR_FILE_EXISTS && target ? *target : given).c_str());
    say(67, given.c_str());
  } else {
    LogMessage(context.log, 10);
    say(56, name.c_str());
  }
  context.rescanEvent.Post();
  say(53);
  return 0;
}

uint32_t PipeRequest::reread() {
  context.rescanEvent.Post();
  LogMessage(context.log, 9);
  say(53);
  return 0;
}

uint32_t PipeRequest::clearQueue() {
  LogMessage(context.log, 6);
  // The queue takes its lock itself, in sections, while it waits for the
  // killed downloads to end.
  context.queue.clear(true);
  LogMessage(context.log, 7);
  say(52);
  return 0;
}

uint32_t PipeRequest::stopDaemon() {
  // The operator learns that the stop was taken before the daemon goes.
  say(58);
  flush();
  context.stopEvent.Post();
  return 0;
}
