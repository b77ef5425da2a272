#include "daemon/exec/delivery.h"

#include "daemon/config/text_helpers.h"
#include "daemon/core/globals.h"
#include "daemon/log/history_file.h"
#include "daemon/log/log.h"
#include "daemon/log/log_text.h"
#include "daemon/messages/message_catalog.h"
#include "daemon/queue/job.h"
#include "platform/files.h"
#include "platform/semaphores.h"

namespace {

constexpr uint32_t kMissingTemplate = 255;

// Message numbers of the delivery's texts.
constexpr uint32_t kMsgSentByEMail = 3;
constexpr uint32_t kMsgFileReceived = 11;
constexpr uint32_t kMsgNoConfirmTemplate = 16;
constexpr uint32_t kMsgNoEMailSendFile = 26;
constexpr uint32_t kMsgNoEMailSendAnswer = 27;
constexpr uint32_t kMsgConfirmationNotSaved = 34;
constexpr uint32_t kMsgEMailFailed = 35;
constexpr uint32_t kMsgAnswerFailed = 36;
constexpr uint32_t kMsgMoveFailed = 37;
constexpr uint32_t kMsgMoveDateFailed = 40;

std::string ValueOrNone(const Text& value) { return value ? *value : std::string("none"); }

void Report(const std::string& log, uint32_t code, uint32_t message) {
  ReportOsError(log, code, "%s", MessageText(message));
}

std::string Forward(std::string path) {
  SlashesForward(path);
  return path;
}

// Where the user finds the file once it has been delivered.
std::string WhereToFind(const JobSpec& jobSpec, const Settings& settings, const std::string& dateDir) {
  if (jobSpec.Path == PathMode::EMail) {
    return std::string(MessageText(kMsgSentByEMail)) + ValueOrNone(jobSpec.EMail);
  }
  std::string file = jobSpec.File.value_or("");
  // A moved file lies in the common download directory, whoever's it was.
  if (jobSpec.Action == JobAction::Move) return Forward(settings.DownloadURL.value_or("") + "/" + file);
  std::string tail = jobSpec.Action == JobAction::MoveDate ? dateDir + "/" + file : file;
  if (jobSpec.Path == PathMode::User) {
    return Forward(settings.UserHomeURL.value_or("") + "/" + jobSpec.User.value_or("") + "/" + tail);
  }
  return Forward(settings.DownloadURL.value_or("") + "/" + tail);
}

uint32_t MailFile(Job& job, const Settings& settings, RunControl* control) {
  const std::string log = settings.Log.value_or("");
  if (!HasCommandTemplate(settings.EMailSendFile)) {
    Report(log, kMissingTemplate, kMsgNoEMailSendFile);
    return kMissingTemplate;
  }
  CommandWords command;
  uint32_t rc = expandSettingTemplate(SettingKey::EMailSendFile, job.jobSpec, settings, command);
  if (rc == NO_ERROR) rc = runCommand(command, job, control);
  if (rc != NO_ERROR) Report(log, rc, kMsgEMailFailed);
  return rc;
}

void AppendConfirmation(const std::string& log, const std::string& path, const std::string& text) {
  File file;
  ApiRet rc = file.open(path, OpenAction::kCreateOrOpen, OpenAccess::kWrite);
  if (rc != NO_ERROR) {
    ReportOsError(log, rc, "%s", LogSafe(path).c_str());
  } else {
    rc = file.seekEnd();
    if (rc == NO_ERROR) rc = file.write(text.data(), text.size());
    file.close();
  }
  if (rc != NO_ERROR) Report(log, rc, kMsgConfirmationNotSaved);
}

void WriteDefaultConfirmation(const std::string& log, const std::string& path, const JobSpec& jobSpec) {
  WriteLog(log, 0, "%s", MessageText(kMsgNoConfirmTemplate));
  WriteLog(path, 0, "%s", ValueOrNone(jobSpec.User).c_str());
  WriteLog(path, 0, "%s", MessageText(kMsgFileReceived));
  WriteLog(path, 0, "%s", ValueOrNone(jobSpec.URL).c_str());
  if (jobSpec.Desc) WriteLog(path, 0, "%s", jobSpec.Desc->c_str());
}

// Writes the confirmation file and sends it; never changes the delivery result.
void SendConfirmation(Job& job, const Settings& settings, const std::string& dateDir,
                      RunControl* control) {
  const JobSpec& jobSpec = job.jobSpec;
  const std::string log = settings.Log.value_or("");
  if (!HasCommandTemplate(settings.EMailSendAnswer)) {
    Report(log, kMissingTemplate, kMsgNoEMailSendAnswer);
    return;
  }
  CommandWords command;
  ApiRet rc = expandSettingTemplate(SettingKey::EMailSendAnswer, jobSpec, settings, command);
  Text path = ConfirmationFilePath(jobSpec, settings);
  if (!path) {
    Report(log, ERROR_INVALID_PARAMETER, kMsgConfirmationNotSaved);
    return;
  }
  std::optional<std::string> tmpl;
  if (settings.ConfirmTemplate) tmpl = ReadWholeFile(*settings.ConfirmTemplate);
  if (tmpl && !tmpl->empty()) {
    AppendConfirmation(log, *path, ExpandConfirmation(*tmpl, jobSpec, settings, dateDir));
  } else {
    WriteDefaultConfirmation(log, *path, jobSpec);
  }
  if (rc == NO_ERROR) rc = runCommand(command, job, control);
  if (rc != NO_ERROR) {
    Report(log, rc, kMsgAnswerFailed);  // the confirmation file stays for the next attempt
  } else {
    (void)DeleteFile(*path);
  }
}

bool SamePath(const std::string& a, const std::string& b) {
  std::string fullA, fullB;
  if (FullPathName(a, fullA) != NO_ERROR || FullPathName(b, fullB) != NO_ERROR) return a == b;
  return fullA == fullB;
}

// Moves the file, never replacing one; a file already at its destination
// counts as moved.
ApiRet MoveInto(const std::string& from, const std::string& to) {
  if (to.empty()) return ERROR_PATH_NOT_FOUND;
  if (to.size() > kMaxPath) return ERROR_FILENAME_EXCED_RANGE;
  if (SamePath(from, to)) return NO_ERROR;
  return MoveFile(from, to);
}

// A delivered download gets the mode the configuration names, whatever mode
// its downloader gave it; one that the downloader did not leave is no fault of
// this step.
void ApplyFileMode(const std::string& log, const std::string& path, const Settings& settings) {
  uint32_t mode = 0;
  if (!settings.FileMode || !ParseFileMode(*settings.FileMode, mode)) return;
  ApiRet rc = SetFileMode(path, mode);
  if (rc != NO_ERROR && rc != ERROR_FILE_NOT_FOUND) ReportOsError(log, rc, "%s", path.c_str());
}

#if QARVEL_BINLOG
void StoreTotalLen(Job& job, uint32_t size) {
  if (QueueMutex == nullptr) {
    job.history.TotalLen = size;
    return;
  }
  SemLock lock(*QueueMutex);  // scripts read the history record under the queue's lock
  job.history.TotalLen = size;
}
#endif

}  // namespace

std::string ExpandConfirmation(std::string_view tmpl, const JobSpec& jobSpec,
                               const Settings& settings, const std::string& dateDir) {
  auto value = [&](char letter) -> std::optional<std::string> {
    switch (letter) {
      case 'N': return ValueOrNone(jobSpec.URL);
      case 'F': return ValueOrNone(jobSpec.File);
      case 'U': return ValueOrNone(jobSpec.User);
      case 'E': return ValueOrNone(jobSpec.EMail);
      case 'A': return std::string(JobActionName(jobSpec.Action));
      case 'I': return ValueOrNone(settings.DownloadURL);
      default: return WhereToFind(jobSpec, settings, dateDir);  // 'D'
    }
  };
  std::string out;
  (void)ReplaceMacros(tmpl, "NFUEAID", value, out);
  return out;
}

uint32_t deliverJob(Job& job, const Settings& settings, RunControl* control) {
  const JobSpec& jobSpec = job.jobSpec;
  const std::string log = settings.Log.value_or("");
  Text filePath = JobFilePath(jobSpec);
  Text jobDir = jobSpec.jobDirectory();
  if (!filePath || !jobDir) {
    ReportOsError(log, ERROR_INVALID_PARAMETER, "%s", LogSafe(jobSpec.FileJobName.value_or("")).c_str());
    return ERROR_INVALID_PARAMETER;
  }
  SlashesForward(*jobDir);
  ApplyFileMode(log, *filePath, settings);

  uint32_t result = NO_ERROR;
  if (jobSpec.Path == PathMode::EMail) result = MailFile(job, settings, control);

  std::string dateDir;
  std::string destination;
  if (jobSpec.Action == JobAction::Move) {
    if (settings.Download) destination = Forward(*settings.Download) + "/" + *jobSpec.File;
  } else if (jobSpec.Action == JobAction::MoveDate) {
    dateDir = DateDirName();
    destination = *jobDir + "/" + dateDir + "/" + *jobSpec.File;
  }

  if (jobSpec.Confirm != ConfirmMode::None) SendConfirmation(job, settings, dateDir, control);

#if QARVEL_BINLOG
  uint32_t size = historyFileSize(*filePath);
#endif
  switch (jobSpec.Action) {
    case JobAction::None:
      break;
    case JobAction::Delete:
      if (result == NO_ERROR) {
        (void)DeleteFile(*filePath);
#if QARVEL_BINLOG
        size = 0;
#endif
      }
      break;
    case JobAction::Move:
      result = MoveInto(*filePath, destination);
      if (result != NO_ERROR) Report(log, result, kMsgMoveFailed);
      break;
    case JobAction::MoveDate:
      (void)MakeDirs(destination, false);
      result = MoveInto(*filePath, destination);
      if (result != NO_ERROR) Report(log, result, kMsgMoveDateFailed);
      break;
  }
#if QARVEL_BINLOG
  StoreTotalLen(job, size);
#endif
  return result;
}
