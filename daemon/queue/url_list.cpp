// Special job files: every line a URL, every URL a job file made from the
// DefaultJob template.
//
// A conversion is all or nothing: when a job file cannot be named or written,
// the job files already made from the special file are removed again and the
// special file stays for the next scan, so that no URL is lost and none is
// queued twice. Job files reach the disk before the special file goes.
#include "daemon/queue/url_list.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/config/settings.h"
#include "daemon/config/text_helpers.h"
#include "daemon/config/url.h"
#include "daemon/log/log.h"
#include "daemon/log/log_text.h"
#include "daemon/messages/message_catalog.h"
#include "daemon/queue/intake.h"
#include "daemon/queue/job.h"
#include "daemon/queue/problem_lines.h"
#include "platform/files.h"

namespace {

constexpr uint32_t kMsgUrlSyntax = 41;
constexpr uint32_t kMsgJobFileError = 66;
constexpr uint32_t kMsgDefaultUser = 80;
constexpr uint32_t kMsgSchemeRefused = 121;

// The record of one line: the template's values (read afresh, so a change
// to it counts from the next line on) and the line as the URL.
JobSpec JobForLine(Logger& log, const Settings& settings, std::string_view line) {
  JobSpec jobSpec;
  if (settings.DefaultJob) {
    JobFileProblems problems;
    jobSpec = JobSpec::readFile(*settings.DefaultJob, settings, problems);
    ReportJobFileProblems(log, *settings.DefaultJob, problems);
  }
  if (!jobSpec.User) jobSpec.User = MessageText(kMsgDefaultUser);
  jobSpec.URL = std::string(line);
  return jobSpec;
}

// A name for the job file of `jobSpec`, or none after reporting why there is none.
Text NameFor(Logger& log, const Settings& settings, const JobSpec& jobSpec, uint32_t& sequence,
             const std::string& specialPath) {
  Text name = newJobFileName(settings, std::string(*jobSpec.User), sequence);
  if (name) return name;
  if (!IsSafePathComponent(jobSpec.User)) {
    WriteLog(log, 0, MessageText(kMsgJobFileError), (std::string(JobKeyName(JobKey::User)) + " " + LogSafe(*jobSpec.User)).c_str());
    WriteLog(log, 0, "%s", LogSafe(specialPath).c_str());
  } else {
    ReportOsError(log, ERROR_FILENAME_EXCED_RANGE, "%s", LogSafe(specialPath).c_str());
  }
  return std::nullopt;
}

// Whether the job of a line would be refused at intake, told for the first
// few lines of a file: such a line writes no job file, which would only lie
// in the job folder, refused, for good.
bool RefusedLine(Logger& log, const Settings& settings, const JobSpec& jobSpec, ProblemLines& problems) {
  const std::string url(*jobSpec.URL);
  if (!SchemeAllowed(url, settings.Schemes)) {
    if (problems.tell()) WriteLog(log, 0, MessageText(kMsgSchemeRefused), LogSafeUrl(url).c_str());
    return true;
  }
  JobSpec probe = jobSpec;
  probe.File = Url::fileName(std::string_view(url));
  if (probe.valueFault() == JobFault::UnsafeFile) {
    if (problems.tell()) WriteLog(log, 0, "%s", MessageText(kMsgUrlSyntax));
    return true;
  }
  return false;
}

}  // namespace

bool SpecialJobReader::readOne(const std::string& path, SpecialJobFile& file) {
  File opened;
  ApiRet rc = opened.openPlaced(path, file.facts);
  if (converted_.holds(path, file.facts)) return false;
  auto it = refused_.find(path);
  if (it != refused_.end() && it->second.facts.sameFile(file.facts) && (rc == NO_ERROR || rc == it->second.rc)) {
    return false;
  }
  if (rc == NO_ERROR) rc = opened.readCapped(kMaxSpecialFileBytes, file.text);
  if (rc != NO_ERROR) {
    // An unreadable file stays; it is reported again only once it changed.
    ReportPlacedFileRefused(log_, path, rc, file.facts, kMaxSpecialFileBytes);
    refused_[path] = Refused{rc, file.facts};
    return false;
  }
  if (it != refused_.end()) refused_.erase(it);
  file.path = path;
  return true;
}

void SpecialJobReader::forgetVanished() {
  for (auto it = refused_.begin(); it != refused_.end();) {
    bool present = std::find(seen_.begin(), seen_.end(), it->first) != seen_.end();
    it = present ? std::next(it) : refused_.erase(it);
  }
}

ApiRet convertSpecialJobFile(Logger& log, const Settings& settings, const std::string& path) {
  SpecialJobFile file;
  file.path = path;
  ApiRet rc = ReadPlacedFile(path, kMaxSpecialFileBytes, file.text, file.facts);
  if (rc != NO_ERROR) {
    ReportPlacedFileRefused(log, path, rc, file.facts, kMaxSpecialFileBytes);
    return rc;
  }
  return convertSpecialJobText(log, settings, file);
}

ApiRet SpecialJobReader::convert(const SpecialJobFile& file, const Settings& settings, std::vector<std::string>* made) {
  return convertSpecialJobText(log_, settings, file, &converted_, made);
}

ApiRet convertSpecialJobText(Logger& log, const Settings& settings, const SpecialJobFile& file,
                             UndeletedFiles* undeleted, std::vector<std::string>* made) {
  const std::string& path = file.path;
  std::vector<std::string> written;
  ApiRet failure = NO_ERROR;
  uint32_t sequence = 1;
  ProblemLines refused;
  std::string_view rest = file.text;
  std::string_view line;
  while (failure == NO_ERROR && NextLine(rest, line, "")) {
    JobSpec jobSpec = JobForLine(log, settings, line);
    if (!Url(std::string_view(*jobSpec.URL)).valid) {
      if (refused.tell()) WriteLog(log, 0, "%s", MessageText(kMsgUrlSyntax));
    } else if (RefusedLine(log, settings, jobSpec, refused)) {
      // told, and no job file
    } else if (Text name = NameFor(log, settings, jobSpec, sequence, path)) {
      failure = jobSpec.writeFile(*name, true);
      ReportJobFileNotWritten(log, *name, failure);
      if (failure == NO_ERROR) written.push_back(std::move(*name));
    } else {
      failure = ERROR_INVALID_PARAMETER;
    }
    ++sequence;
  }
  if (refused.count() > 0) WriteLog(log, 0, "%s", LogSafe(path).c_str());
  refused.finish(log, path);
  if (failure != NO_ERROR) {
    for (const std::string& name : written) (void)DeleteFile(name);
    return failure;
  }
  // A file put in its place since it was read is left for the next scan.
  File now;
  FileFacts facts;
  (void)now.openPlaced(path, facts);
  if (made) made->insert(made->end(), written.begin(), written.end());
  if (!facts.sameFile(file.facts)) return ERROR_ACCESS_DENIED;
  return undeleted ? undeleted->remove(path) : DeleteFile(path);
}
