// Reading and writing job files, and building a queue entry from one.
//
// A job file is lines of a key and a value; ";" starts a comment anywhere, so
// a value never holds one. The writer puts one key per line, a tab between key
// and value, and CR LF.
#include <string>
#include <string_view>

#include "daemon/config/settings.h"
#include "daemon/config/text_helpers.h"
#include "daemon/config/url.h"
#include "daemon/log/log.h"
#include "daemon/log/log_text.h"
#include "daemon/messages/message_catalog.h"
#include "daemon/queue/intake.h"
#include "daemon/queue/job.h"
#include "daemon/queue/job_paths.h"
#include "daemon/queue/problem_lines.h"
#include "platform/clock.h"
#include "platform/files.h"

namespace {

constexpr uint32_t kMsgJobFileError = 66;

void Assign(JobSpec& jobSpec, JobKey key, std::string_view value) {
  switch (key) {
    case JobKey::User: jobSpec.User = std::string(value); break;
    case JobKey::URL: jobSpec.URL = std::string(value); break;
    case JobKey::EMail: jobSpec.EMail = std::string(value); break;
    case JobKey::Desc: jobSpec.Desc = std::string(value); break;
    case JobKey::SHA256: jobSpec.SHA256 = std::string(value); break;
    case JobKey::Path: jobSpec.Path = PathModeByName(value); break;
    case JobKey::Confirm: jobSpec.Confirm = ConfirmModeByName(value); break;
    case JobKey::Action: jobSpec.Action = JobActionByName(value); break;
    case JobKey::NotAKey: break;
  }
}

// Takes one line into the record; false for a line whose key is unknown.
bool ReadLine(JobSpec& jobSpec, std::string_view line) {
  std::string_view key;
  if (!NextWord(line, 1, key)) return true;
  const JobKey id = JobKeyByName(key);
  if (id == JobKey::NotAKey) return false;
  const size_t keyEnd = static_cast<size_t>(key.data() - line.data()) + key.size();
  if (keyEnd >= line.size()) return true;  // a key without a value
  // Only a last line that kept its blanks can end here: its value is empty.
  const size_t at = line.find_first_not_of(" \t", keyEnd);
  Assign(jobSpec, id, at == std::string_view::npos ? std::string_view() : line.substr(at));
  return true;
}

void DeriveFields(JobSpec& jobSpec, const Settings& settings) {
  if (jobSpec.URL) {
    std::string file;
    std::optional<std::string> canonical = CanonicalUrl(std::string_view(*jobSpec.URL), file);
    jobSpec.File = std::move(file);
    if (canonical) jobSpec.URL = std::move(*canonical);
  }
  if (!jobSpec.EMail) jobSpec.EMail = jobSpec.User;
  jobSpec.Log = FormJobLogPath(settings.UserHome, jobSpec.User, jobSpec.File);
}

bool HasLineBreak(const Text& value) {
  return value && value->find_first_of("\r\n") != std::string::npos;
}

void AppendLine(std::string& out, JobKey key, std::string_view value) {
  out += JobKeyName(key);
  out += '\t';
  out += value;
  out += "\r\n";
}

void AppendText(std::string& out, JobKey key, const Text& value) {
  if (value && !value->empty()) AppendLine(out, key, *value);
}

std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

void ReportJobFileProblems(Logger& log, const std::string& path, const JobFileProblems& problems) {
  if (!problems.readable()) {
    ReportPlacedFileRefused(log, path, problems.readError, problems.facts, kMaxJobFileBytes);
    return;
  }
  for (const std::string& line : problems.lines) {
    WriteLog(log, 0, MessageText(kMsgJobFileError), LogSafeUrl(line).c_str());
  }
  ProblemLines::ReportUntold(log, problems.lineCount, path);
}

void ReportJobFileNotWritten(Logger& log, const std::string& path, ApiRet rc) {
  if (rc != NO_ERROR && rc != 1) ReportOsError(log, rc, "%s", LogSafe(path).c_str());
}

JobSpec JobSpec::readFile(const std::string& path, const Settings& settings, JobFileProblems& problems) {
  // Someone else may have placed the file: no link is followed, no FIFO
  // blocks the read, and no file larger than a job file is read.
  Text text;
  std::string bytes;
  problems.readError = ReadPlacedFile(path, kMaxJobFileBytes, bytes, problems.facts);
  if (problems.readable()) text = std::move(bytes);
  return fromText(path, text, settings, problems);
}

JobSpec JobSpec::fromText(const std::string& path, const Text& text, const Settings& settings,
                          JobFileProblems& problems) {
  JobSpec jobSpec;
  jobSpec.FileJobName = path;
  if (!text) return jobSpec;
  std::string_view rest = *text;
  std::string_view line;
  while (NextLine(rest, line, ";")) {
    if (ReadLine(jobSpec, line)) continue;
    if (++problems.lineCount <= ProblemLines::kShown) problems.lines.emplace_back(line);
  }
  // A file with an error line keeps what it says as written.
  if (problems.lineCount == 0) DeriveFields(jobSpec, settings);
  return jobSpec;
}

std::string JobSpec::fileText() const {
  std::string text;
  AppendText(text, JobKey::User, User);
  AppendText(text, JobKey::URL, URL);
  AppendLine(text, JobKey::Path, PathModeName(Path));
  AppendText(text, JobKey::EMail, EMail);
  AppendLine(text, JobKey::Confirm, ConfirmModeName(Confirm));
  AppendLine(text, JobKey::Action, JobActionName(Action));
  AppendText(text, JobKey::Desc, Desc);
  AppendText(text, JobKey::SHA256, SHA256);
  return text;
}

ApiRet JobSpec::writeFile(const std::string& path, bool durable) const {
  if (!User || User->empty() || !URL || URL->empty() || path.empty()) return 1;
  // A line break inside a value would start another key in the file.
  if (HasLineBreak(User) || HasLineBreak(URL) || HasLineBreak(EMail) || HasLineBreak(Desc) || HasLineBreak(SHA256)) {
    return ERROR_INVALID_PARAMETER;
  }
  const std::string text = fileText();

  ::File file;  // the platform file; File alone names the field
  ApiRet rc = file.open(path, OpenAction::kCreateNew, OpenAccess::kWrite);
  if (rc != NO_ERROR) return rc;
  // Marked before it holds anything: the daemon takes it for the service's
  // own, wherever it lies.
  rc = file.addStickyBit();
  if (rc == NO_ERROR) rc = file.write(text.data(), text.size());
  if (rc == NO_ERROR && durable) rc = file.sync();
  file.close();
  if (rc == NO_ERROR && durable) rc = SyncDirectory(DirectoryOf(path));
  if (rc != NO_ERROR) {
    (void)DeleteFile(path);
    return rc;
  }
  return NO_ERROR;
}

const JobRunState Job::kNoRun{};

std::unique_ptr<Job> Job::fromSpec(JobSpec jobSpec) {
  auto job = std::make_unique<Job>();
  job->jobSpec = std::move(jobSpec);
  job->BeginTime = job->EndTime = CalendarTime();
  return job;
}

std::unique_ptr<Job> Job::fromFile(const std::string& path, const Settings& settings, JobFileProblems& problems) {
  return fromSpec(JobSpec::readFile(path, settings, problems));
}
