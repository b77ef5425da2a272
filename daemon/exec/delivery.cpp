#include "daemon/exec/delivery.h"

#include <algorithm>
#include <cstdint>

#include "daemon/config/text_helpers.h"
#include "daemon/exec/command_template.h"
#include "daemon/log/history_file.h"
#include "daemon/log/log.h"
#include "daemon/log/log_text.h"
#include "daemon/messages/message_catalog.h"
#include "daemon/queue/job.h"
#include "platform/access_lists.h"
#include "platform/accounts.h"
#include "platform/files.h"
#include "platform/semaphores.h"

namespace {

constexpr uint32_t kMissingTemplate = 255;
// The most of a confirmation file that is handed to the answer command.
constexpr size_t kMaxConfirmationBytes = 1024 * 1024;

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
constexpr uint32_t kMsgAnotherUsersFile = 126;

std::string ValueOrNone(const Text& value) { return value ? *value : std::string("none"); }

void Report(Logger& log, uint32_t code, uint32_t message) {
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

// The place the file was delivered to: its folder (`owned`, or one the run
// holds), name and path.
struct Place {
  DirHandle owned;
  const DirHandle* folder = nullptr;
  std::string name;
  std::string path;
};

uint32_t MailFile(Logger& log, Job& job, const Settings& settings, const MacroPaths& paths, RunControl* control) {
  if (!HasCommandTemplate(settings.EMailSendFile)) {
    Report(log, kMissingTemplate, kMsgNoEMailSendFile);
    return kMissingTemplate;
  }
  CommandWords command;
  uint32_t rc = expandSettingTemplate(log, SettingKey::EMailSendFile, job.jobSpec, settings, command, &paths);
  if (rc == NO_ERROR) rc = runCommand(log, command, job, control);
  if (rc != NO_ERROR) Report(log, rc, kMsgEMailFailed);
  return rc;
}

// The confirmation file lies in the user's folder, which the user may own:
// it is opened there without following a link, appended to, and what it
// then holds is copied into the run's staging folder for the answer command.
ApiRet AppendConfirmation(const DirHandle& userFolder, const std::string& name, const std::string& text,
                          RunStage& stage, std::string& copy) {
  File file;
  ApiRet rc = userFolder.openAppend(name, file);
  if (rc == NO_ERROR) rc = file.write(text.data(), text.size());
  // What it holds now, read through the same descriptor.
  std::string whole;
  if (rc == NO_ERROR) rc = file.seekTo(0);
  if (rc == NO_ERROR) rc = file.readCapped(kMaxConfirmationBytes, whole);
  if (rc != NO_ERROR) return rc;
  copy = stage.folder().path() + "/" + name;
  return stage.writeNewFile(name, whole);
}

std::string DefaultConfirmation(Logger& log, const JobSpec& jobSpec) {
  WriteLog(log, 0, "%s", MessageText(kMsgNoConfirmTemplate));
  std::string text = FormatLogLine(0, ValueOrNone(jobSpec.User)) + FormatLogLine(0, MessageText(kMsgFileReceived)) +
                     FormatLogLine(0, MaskUrlPasswords(ValueOrNone(jobSpec.URL)));
  if (jobSpec.Desc) text += FormatLogLine(0, std::string(*jobSpec.Desc));
  return text;
}

// Writes the confirmation file and sends it; never changes the delivery result.
void SendConfirmation(Logger& log, Job& job, const Settings& settings, const std::string& dateDir, RunStage& stage,
                      MacroPaths paths, RunControl* control) {
  const JobSpec& jobSpec = job.jobSpec;
  if (!HasCommandTemplate(settings.EMailSendAnswer)) {
    Report(log, kMissingTemplate, kMsgNoEMailSendAnswer);
    return;
  }
  Text path = ConfirmationFilePath(jobSpec, settings);
  DirHandle userFolder;
  ApiRet rc = path ? OpenUserFolder(std::string(*jobSpec.User), settings, userFolder) : ERROR_INVALID_PARAMETER;
  std::optional<std::string> tmpl;
  if (settings.ConfirmTemplate) {
    ApiRet read = NO_ERROR;
    tmpl = ReadWholeFile(*settings.ConfirmTemplate, read);
    if (!tmpl) ReportOsError(log, read, "%s", LogSafe(*settings.ConfirmTemplate).c_str());
  }
  const std::string text = tmpl && !tmpl->empty() ? ExpandConfirmation(*tmpl, jobSpec, settings, dateDir)
                                                  : DefaultConfirmation(log, jobSpec);
  const std::string name = std::string(*jobSpec.File) + ".confirm";
  std::string copy;
  if (rc == NO_ERROR) rc = AppendConfirmation(userFolder, name, text, stage, copy);
  if (rc != NO_ERROR) {
    ReportPlacement(log, rc, path.value_or(""));
    Report(log, rc, kMsgConfirmationNotSaved);
    return;
  }
  paths.confirmation = copy;
  CommandWords command;
  rc = expandSettingTemplate(log, SettingKey::EMailSendAnswer, jobSpec, settings, command, &paths);
  if (rc == NO_ERROR) rc = runCommand(log, command, job, control);
  if (rc != NO_ERROR) {
    Report(log, rc, kMsgAnswerFailed);  // the confirmation file stays for the next attempt
  } else {
    (void)userFolder.remove(name);
  }
}

// In the common download folder (Path none) a file of the job's name that
// was delivered for another user is theirs: it is never replaced.
bool AnotherUsersFile(const DirHandle& folder, const JobSpec& jobSpec) {
  if (jobSpec.Path != PathMode::None) return false;
  std::optional<uint32_t> keptTo = UserFileIsKeptTo(folder, std::string(*jobSpec.File));
  return keptTo && keptTo != UserIdByName(jobSpec.User.value_or(""));
}

// Renames the staged file to `name` in `folder` (which outlives `place`).
ApiRet PlaceIn(const DirHandle& folder, const std::string& name, bool replace, const RunStage& stage, Place& place) {
  ApiRet rc = folder.moveFrom(stage.folder(), stage.fileName(), name, replace);
  if (rc != NO_ERROR) return rc;
  place.path = folder.path() + "/" + name;
  place.name = name;
  place.folder = &folder;
  return NO_ERROR;
}

// The Move or MoveDate destination, as the job asks; `dateDir` is the dated
// folder's name.
ApiRet PlaceMoved(const JobSpec& jobSpec, const Settings& settings, const std::string& dateDir,
                  const RunStage& stage, Place& place) {
  DirHandle& folder = place.owned;
  ApiRet rc;
  if (jobSpec.Action == JobAction::Move) {
    rc = settings.Download ? folder.openRoot(*settings.Download) : ERROR_PATH_NOT_FOUND;
  } else {
    DirHandle jobFolder;
    rc = OpenJobDirectory(jobSpec, settings, jobFolder);
    if (rc == NO_ERROR) rc = OpenFolderIn(jobFolder, dateDir, folder);
  }
  if (rc == NO_ERROR && folder.path().size() + 1 + jobSpec.File->size() > kMaxPath) rc = ERROR_FILENAME_EXCED_RANGE;
  if (rc == NO_ERROR) rc = PlaceIn(folder, std::string(*jobSpec.File), false, stage, place);
  return rc;
}

// A delivered download gets the mode the configuration names, whatever mode
// its downloader gave it, and never a special bit: the sticky bit would pass
// it for one of the service's job files. One that the downloader did not
// leave is no fault of this step.
void ApplyFileMode(Logger& log, RunStage& stage, const Settings& settings) {
  if (!stage.downloadOpen()) return;
  uint32_t mode = 0;
  const bool named = settings.FileMode && ParseFileMode(*settings.FileMode, mode);
  const uint32_t now = stage.downloadFacts().mode;
  const uint32_t wanted = named ? mode & 0777 : now & ~07000u;
  if (wanted == now) return;
  if (ApiRet rc = stage.download().setAccess(wanted, std::nullopt); rc != NO_ERROR) {
    ReportOsError(log, rc, "%s", LogSafe(stage.file()).c_str());
  }
}

// A download is its user's alone: whatever its mode lets the group and
// others do, an access list lets its user read it and them nothing (the
// group of the common download folder is every submitter). A user the
// system does not know, or a file system without access lists, leaves the
// mode as it is.
void KeepToItsUser(Logger& log, RunStage& stage, const JobSpec& jobSpec) {
  if (!stage.downloadOpen()) return;
  std::optional<uint32_t> uid = UserIdByName(jobSpec.User.value_or(""));
  if (!uid) return;
  ApiRet rc = KeepOpenFileToUser(stage.download(), *uid);
  if (rc != NO_ERROR && rc != ERROR_NOT_SUPPORTED) ReportOsError(log, rc, "%s", LogSafe(stage.file()).c_str());
}

#if QARVEL_BINLOG
void StoreTotalLen(MutexSem& queueMutex, Job& job, uint32_t size) {
  SemLock lock(queueMutex);  // scripts read the history record under the queue's lock
  QueueMutexHeld(queueMutex);
  job.run().history.TotalLen = size;
}
#endif

}  // namespace

std::string ExpandConfirmation(std::string_view tmpl, const JobSpec& jobSpec,
                               const Settings& settings, const std::string& dateDir) {
  auto value = [&](char letter) -> std::optional<std::string> {
    switch (letter) {
      case 'N': return MaskUrlPasswords(ValueOrNone(jobSpec.URL));  // the text is mailed and kept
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

uint32_t deliverJob(Logger& log, MutexSem& queueMutex, Job& job, const Settings& settings, RunStage& stage,
                    RunControl* control) {
  const JobSpec& jobSpec = job.jobSpec;
  if (!JobFilePath(jobSpec, settings) || !jobSpec.jobDirectory(settings)) {
    ReportOsError(log, ERROR_INVALID_PARAMETER, "%s", LogSafe(jobSpec.FileJobName.value_or("")).c_str());
    return ERROR_INVALID_PARAMETER;
  }
  // Measured, given its mode and kept to its user through one descriptor,
  // while the file is still the daemon's alone; the mail command gets a
  // name of it in the run's folder.
  if (!stage.downloadOpen()) (void)stage.openDownload();
#if QARVEL_BINLOG
  // The record has 32 bits for the length; a bigger file reads as the largest.
  uint32_t size = stage.downloadOpen() ? static_cast<uint32_t>(std::min<uint64_t>(stage.downloadFacts().size, UINT32_MAX)) : 0;
#endif
  ApplyFileMode(log, stage, settings);
  KeepToItsUser(log, stage, jobSpec);
  std::string mailed;
  if (jobSpec.Path == PathMode::EMail) {
    if (ApiRet rc = stage.keepForMail(mailed); rc != NO_ERROR) {
      ReportPlacement(log, rc, stage.folder().path());
      return rc;
    }
  }

  // The file goes to its final place first, so that every command after the
  // download names it there. A move that cannot be made leaves it in the
  // job's directory, as a failed move always did.
  std::string dateDir;
  if (jobSpec.Action == JobAction::MoveDate) {
    ApiRet rc = NO_ERROR;
    dateDir = DateDirName(settings.FormatDirDate, rc);
    if (rc != NO_ERROR) ReportOsError(log, rc, "%s", LogSafe(*settings.FormatDirDate).c_str());
  }
  Place place;
  uint32_t moved = NO_ERROR;
  if (jobSpec.Action == JobAction::Move || jobSpec.Action == JobAction::MoveDate) {
    moved = PlaceMoved(jobSpec, settings, dateDir, stage, place);
    if (moved != NO_ERROR) {
      const std::string folder = jobSpec.Action == JobAction::Move ? settings.Download.value_or("")
                                                                   : *jobSpec.jobDirectory(settings) + "/" + dateDir;
      ReportPlacement(log, moved, folder + "/" + std::string(*jobSpec.File));
      Report(log, moved, jobSpec.Action == JobAction::Move ? kMsgMoveFailed : kMsgMoveDateFailed);
    }
  }
  if (!place.folder) {
    // Download, a Path none job's directory, is the root the run holds open.
    const bool common = jobSpec.Path == PathMode::None;
    ApiRet rc = common ? NO_ERROR : OpenJobDirectory(jobSpec, settings, place.owned);
    const DirHandle& jobFolder = common ? stage.root() : place.owned;
    if (rc == NO_ERROR && AnotherUsersFile(jobFolder, jobSpec)) {
      WriteLog(log, ERROR_ACCESS_DENIED, MessageText(kMsgAnotherUsersFile), LogSafe(*JobFilePath(jobSpec, settings)).c_str());
      return ERROR_ACCESS_DENIED;
    }
    if (rc == NO_ERROR) rc = PlaceIn(jobFolder, std::string(*jobSpec.File), true, stage, place);
    if (rc != NO_ERROR) {
      ReportPlacement(log, rc, *JobFilePath(jobSpec, settings));
      return rc;
    }
  }
  MacroPaths paths;
  paths.file = place.path;
  paths.directory = Forward(place.folder->path());

  uint32_t result = NO_ERROR;
  if (jobSpec.Path == PathMode::EMail) {
    MacroPaths mail = paths;
    mail.file = mailed;
    result = MailFile(log, job, settings, mail, control);
  }
  if (jobSpec.Confirm != ConfirmMode::None) SendConfirmation(log, job, settings, dateDir, stage, paths, control);

  switch (jobSpec.Action) {
    case JobAction::None:
      break;
    case JobAction::Delete:
      if (result == NO_ERROR) {
        (void)place.folder->remove(place.name);
#if QARVEL_BINLOG
        size = 0;
#endif
      }
      break;
    case JobAction::Move:
    case JobAction::MoveDate:
      result = moved;
      break;
  }
#if QARVEL_BINLOG
  StoreTotalLen(queueMutex, job, size);
#endif
  return result;
}
