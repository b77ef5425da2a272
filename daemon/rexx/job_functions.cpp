// QrvRexxGetJobs, QrvRexxSearchJob, QrvRexxSetJobStatus, QrvRexxAddJob,
// QrvRexxGetJobCount and QrvRexxGetHotJob.
//
// They use the queue under the QueueMutex their hook's caller holds. Once the
// queue is gone (HookOnShutdown) it reads as empty: no jobs, no hot job.
#include <cstdio>
#include <ctime>
#include <vector>

#include "daemon/config/text_helpers.h"
#include "daemon/config/url.h"
#include "daemon/messages/message_catalog.h"
#include "daemon/queue/job.h"
#include "daemon/config/settings_source.h"
#include "daemon/queue/queshed.h"
#include "daemon/rexx/hook_runner.h"
#include "daemon/rexx/rexx_functions.h"
#include "daemon/rexx/rexx_variables.h"

namespace {

constexpr uint32_t kTimeFormatMessage = 74;
constexpr uint32_t kTotalTimeFormatMessage = 75;
constexpr size_t kTimeTextSize = 50;  // room for 49 characters
constexpr const char* kExactWord = "CASE";

// Local time in the catalog's format. The result is empty when the format is empty, when the time
// cannot be converted or when the text does not fit the buffer.
std::string TimeText(int32_t time) {
  const char* format = MessageText(kTimeFormatMessage);
  if (*format == '\0') return {};
  time_t value = time;
  struct tm local {};
  if (localtime_r(&value, &local) == nullptr) return {};
  char text[kTimeTextSize];
  // strftime returns 0 when the text does not fit, and the buffer's contents are then undefined;
  // building the string from the length avoids reading them.
  size_t length = strftime(text, sizeof text, format, &local);
  return std::string(text, length);
}

#if QARVEL_BINLOG
std::string TotalTimeText(double seconds) {
  const char* format = MessageText(kTotalTimeFormatMessage);
  // The first pass only measures. A text such as 1.500000 gives 8, so 9 bytes are reserved for the
  // terminating null and the string is cut back to 8 after the second pass.
  int length = std::snprintf(nullptr, 0, format, seconds);
  if (length <= 0) return {};
  std::string text(static_cast<size_t>(length) + 1, '\0');
  std::snprintf(text.data(), text.size(), format, seconds);
  text.resize(static_cast<size_t>(length));
  return text;
}
#endif

// An enumeration value by the name of its table; empty when it has none.
std::string NameText(const NameId* table, int32_t value) {
  const char* name = LookupIdName(table, value);
  return name ? name : "";
}

// Copies one job into 22 variables: stem + "_" + name for index 0, else
// stem + index + "._" + name. False at the first one that cannot be set.
bool putJobVariables(const Job& job, uint32_t index, const std::string& stem) REQUIRES(kQueueMutex) {
  const JobSpec& jobSpec = job.jobSpec;
  const std::pair<const char*, std::string> variables[] = {
      {"User", jobSpec.User.value_or("")},
      {"URL", jobSpec.URL.value_or("")},
      {"Path", NameText(kPathModeTable, static_cast<int32_t>(jobSpec.Path))},
      {"EMail", jobSpec.EMail.value_or("")},
      {"Confirm", NameText(kConfirmModeTable, static_cast<int32_t>(jobSpec.Confirm))},
      {"Action", NameText(kJobActionTable, static_cast<int32_t>(jobSpec.Action))},
      {"Desc", jobSpec.Desc.value_or("")},
      {"File", jobSpec.File.value_or("")},
      {"Log", jobSpec.Log.value_or("")},
      {"FileJobName", jobSpec.FileJobName.value_or("")},
      {"RC", std::to_string(jobSpec.RC)},
      {"RCConfirm", std::to_string(jobSpec.RCConfirm)},
      {"Status", NameText(kJobStatusTable, static_cast<int32_t>(job.Status))},
      {"BeginTime", TimeText(job.BeginTime)},
      {"EndTime", TimeText(job.EndTime)},
      {"Count", std::to_string(job.Count)},
      {"PID", std::to_string(job.PID.load())},
      {"QueueAction", NameText(kJobCommandTable, static_cast<int32_t>(job.QueueAction))},
#if QARVEL_BINLOG
      {"HistBeginTime", TimeText(job.lastRun().history.BeginTime)},
      {"HistEndTime", TimeText(job.lastRun().history.EndTime)},
      {"HistTotalTime", TotalTimeText(job.lastRun().history.TotalTime)},
      {"HistTotalLen", std::to_string(job.lastRun().history.TotalLen)},
#else
      // Jobs keep no history in this build.
      {"HistBeginTime", ""},
      {"HistEndTime", ""},
      {"HistTotalTime", ""},
      {"HistTotalLen", ""},
#endif
  };
  for (const auto& [name, value] : variables) {
    if (setRexxVariable(ItemVariable(stem, index, name), value) != 0) return false;
  }
  return true;
}

// Keeps an omitted argument apart from an empty one: an omitted user matches everybody, while ''
// is passed on as a user name.
Text TextOf(const std::optional<std::string_view>& argument) {
  return argument ? Text(std::string(*argument)) : std::nullopt;
}

// The job of a search by user (an omitted user matches every user) and
// canonical URL; "CASE" as fourth argument compares exactly.
Job* FindJob(JobQueue* queue, RexxArgs args, const std::string& url) REQUIRES(kQueueMutex) {
  if (queue == nullptr) return nullptr;
  Text user = TextOf(args[1]);
  bool exact = args.size() == 4 && args[3] && EqualNoCase(*args[3], kExactWord);
  return exact ? queue->findExact(user, url) : queue->find(user, url);
}

// The queue of the running hook; none outside a hook or without a queue.
// Every hook that can reach the queue runs with its caller holding
// QueueMutex, but HookOnLoad, which runs before any other thread uses the
// queue; so the checked lock rules take the lock for held from here on.
JobQueue* QueueOfHook() ASSERT_CAPABILITY(kQueueMutex) {
  HookRunner* hooks = RunningHooks();
  return hooks ? hooks->queue() : nullptr;
}

// An omitted URL and one that has no canonical form both come back empty, which the callers answer
// with FAIL.
std::optional<std::string> CanonicalUrlOf(const std::optional<std::string_view>& argument) {
  return argument ? CanonicalUrl(*argument) : std::nullopt;
}

bool SearchArgumentCount(RexxArgs args) { return args.size() == 3 || args.size() == 4; }

}  // namespace

uint32_t QrvRexxGetJobs(RexxArgs args, std::string& answer) {
  if (args.size() != 1) return kRexxIncorrectCall;
  answer = kAnswerFail;
  std::optional<std::string> stem = StemOf(args[0]);
  if (!stem) return 0;
  uint32_t n = 0;
  if (JobQueue* queue = QueueOfHook()) {
    for (JobStatus status : kListingOrder) {
      for (const Job* job = queue->list(status).head(); job; job = job->next) {
        if (!putJobVariables(*job, ++n, *stem)) return 0;
      }
    }
  }
  if (setRexxVariable(CountVariable(*stem), std::to_string(n)) == 0) answer = kAnswerOk;
  return 0;
}

uint32_t QrvRexxSearchJob(RexxArgs args, std::string& answer) {
  if (!SearchArgumentCount(args)) return kRexxIncorrectCall;
  answer = kAnswerFail;
  std::optional<std::string> stem = StemOf(args[0]);
  std::optional<std::string> url = CanonicalUrlOf(args[2]);
  if (!stem || !url) return 0;
  const Job* job = FindJob(QueueOfHook(), args, *url);
  if (job == nullptr) {
    answer = kAnswerNotFound;
  } else if (putJobVariables(*job, 0, *stem)) {
    answer = kAnswerOk;
  }
  return 0;
}

uint32_t QrvRexxSetJobStatus(RexxArgs args, std::string& answer) {
  if (!SearchArgumentCount(args)) return kRexxIncorrectCall;
  answer = kAnswerFail;
  JobCommand command = args[0] ? JobCommandByName(*args[0]) : JobCommand::NotACommand;
  std::optional<std::string> url = CanonicalUrlOf(args[2]);
  if (command == JobCommand::NotACommand || !url) return 0;
  JobQueue* queue = QueueOfHook();
  Job* job = FindJob(queue, args, *url);
  if (job == nullptr) {
    answer = kAnswerNotFound;
    return 0;
  }
  (void)queue->setCommand(*job, command);
  answer = kAnswerOk;
  return 0;
}

uint32_t QrvRexxAddJob(RexxArgs args, std::string& answer) {
  if (args.size() != 1) return kRexxIncorrectCall;
  answer = kAnswerFail;
  std::optional<std::string> stem = StemOf(args[0]);
  if (!stem) return 0;

  // All seven variables must be readable: a job is written whole or not at all.
  constexpr JobKey kKeys[] = {JobKey::User,    JobKey::URL,    JobKey::Path, JobKey::EMail,
                              JobKey::Confirm, JobKey::Action, JobKey::Desc};
  std::string values[std::size(kKeys)];
  for (size_t i = 0; i < std::size(kKeys); ++i) {
    FetchedVariable fetched = fetchRexxVariable(*stem + JobKeyName(kKeys[i]));
    if (fetched.rc != 0 || !fetched.value) return 0;
    values[i] = std::move(*fetched.value);
  }
  if (!CanonicalUrl(values[1])) return 0;

  JobSpec jobSpec;
  jobSpec.User = values[0];
  jobSpec.URL = values[1];
  jobSpec.Path = PathModeByName(values[2]);
  jobSpec.EMail = values[3];
  jobSpec.Confirm = ConfirmModeByName(values[4]);
  jobSpec.Action = JobActionByName(values[5]);
  jobSpec.Desc = values[6];

  // The next scan of the job directory takes the new file in.
  HookRunner* hooks = RunningHooks();
  std::shared_ptr<const Settings> settings = hooks ? hooks->services().settings.current() : nullptr;
  if (!settings) return 0;
  uint32_t sequence = 1;
  Text path = newJobFileName(*settings, std::string(*jobSpec.User), sequence);
  if (!path) return 0;
  const ApiRet rc = jobSpec.writeFile(*path);
  ReportJobFileNotWritten(hooks->services().log, *path, rc);
  if (rc == NO_ERROR) answer = kAnswerOk;
  return 0;
}

uint32_t QrvRexxGetJobCount(RexxArgs, std::string& answer) {
  JobQueue* queue = QueueOfHook();
  answer = std::to_string(queue ? queue->count() : 0);
  return 0;
}

uint32_t QrvRexxGetHotJob(RexxArgs args, std::string& answer) {
  if (args.size() != 1) return kRexxIncorrectCall;
  answer = kAnswerFail;
  std::optional<std::string> stem = StemOf(args[0]);
  JobQueue* queue = QueueOfHook();
  const Job* job = queue ? queue->hotJob() : nullptr;
  if (stem && job && putJobVariables(*job, 0, *stem)) answer = kAnswerOk;
  return 0;
}
