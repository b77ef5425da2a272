#include "daemon/exec/staging.h"

#include <cstdio>
#include <optional>
#include <vector>

#include "daemon/log/log.h"
#include "daemon/log/log_text.h"
#include "daemon/messages/message_catalog.h"
#include "daemon/queue/hold_store.h"
#include "platform/access_lists.h"
#include "platform/accounts.h"
#include "platform/files.h"

namespace {

constexpr uint32_t kMsgInTheWay = 125;
// The URL for downloaders that read it from a file, and the mail command's
// own name of the file.
constexpr char kUrlConfigName[] = "url.curl";
constexpr char kUrlListName[] = "url.list";
constexpr char kMailFolder[] = "mail";

// A value in double quotes as curl's configuration file reads it.
std::string CurlQuoted(const std::string& text) {
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

// The root whose staging folder takes the run: the root of the job's file.
const Text& StageRoot(const JobSpec& jobSpec, const Settings& settings) {
  return jobSpec.Path == PathMode::None ? settings.Download : settings.UserHome;
}

// The run folder's name: 12 hexadecimal digits of a hash of the job file's
// path, which only one run at a time has. Short, since the downloader's
// command holds its paths twice within 258 characters.
Text RunFolderName(const JobSpec& jobSpec) {
  if (!jobSpec.FileJobName) return std::nullopt;
  uint64_t hash = 14695981039346656037ULL;  // FNV-1a
  for (unsigned char c : *jobSpec.FileJobName) hash = (hash ^ c) * 1099511628211ULL;
  char name[16];
  std::snprintf(name, sizeof name, "%012llx", static_cast<unsigned long long>(hash & 0xFFFFFFFFFFFFULL));
  return std::string(name);
}

// The marker's text: the job file's path and the URL, a line each.
std::string MarkerText(const JobSpec& jobSpec) {
  return jobSpec.FileJobName.value_or("") + "\n" + jobSpec.URL.value_or("") + "\n";
}

constexpr size_t kMarkerCap = 2 * kMaxPath + 16384;

// The marker of the run folder `folder` in `staging`; empty without one.
std::string ReadMarker(const DirHandle& staging, const std::string& folder) {
  std::string text;
  FileFacts facts;
  if (ReadPlacedFile(staging.path() + "/" + folder + "/" + kRunMarker, kMarkerCap, text, facts) != NO_ERROR) return {};
  return text;
}

// The marker of the open run folder; empty without one.
std::string ReadMarker(const DirHandle& runFolder) {
  File file;
  FileFacts facts;
  std::string text;
  if (runFolder.openFile(kRunMarker, file, facts) != NO_ERROR || file.readCapped(kMarkerCap, text) != NO_ERROR) return {};
  return text;
}

// The job file that a marker names; empty without one.
std::string MarkedJobFile(const std::string& marker) {
  const size_t end = marker.find('\n');
  return end == std::string::npos ? std::string() : marker.substr(0, end);
}

// Whether a run folder is this daemon's to clear: its marker names a job
// file of this daemon's job folder that is gone, or it has no marker (a
// run that was killed before it wrote one; nobody can continue it). A
// daemon on another job folder may share the root: its folders are not
// this one's.
bool StaleRunOfThisDaemon(const std::string& marker, const Settings& settings) {
  const std::string jobFile = MarkedJobFile(marker);
  if (jobFile.empty()) return true;
  if (!settings.JobPath) return false;
  const std::string own = *settings.JobPath + "/";
  if (jobFile.compare(0, own.size(), own) != 0 || jobFile.find('/', own.size()) != std::string::npos) return false;
  return QueryPathExists(jobFile) != NO_ERROR;
}

}  // namespace

Text StagedFilePath(const JobSpec& jobSpec, const Settings& settings) {
  const Text& root = StageRoot(jobSpec, settings);
  Text folder = RunFolderName(jobSpec);
  if (!root || !folder || !jobSpec.File) return std::nullopt;
  return *root + "/" + kStagingFolder + "/" + *folder + "/" + std::string(*jobSpec.File);
}

void ReportPlacement(Logger& log, ApiRet rc, const std::string& path) {
  if (rc == ERROR_DIRECTORY) {
    WriteLog(log, rc, MessageText(kMsgInTheWay), LogSafe(path).c_str());
  } else {
    ReportOsError(log, rc, "%s", LogSafe(path).c_str());
  }
}

void ClearStagingFolders(const Settings& settings) {
  for (const Text* root : {&settings.Download, &settings.UserHome}) {
    DirHandle rootFolder, staging;
    if (!*root || rootFolder.openRoot(**root) != NO_ERROR) continue;
    if (rootFolder.openPrivateChild(kStagingFolder, staging) != NO_ERROR) continue;
    std::vector<std::string> names;
    if (staging.listNames(names) != NO_ERROR) continue;
    for (const std::string& name : names) {
      if (name == kHoldsFileName) continue;
      if (!staging.holdsFolder(name)) {
        (void)staging.remove(name);
      } else if (StaleRunOfThisDaemon(ReadMarker(staging, name), settings)) {
        (void)staging.removeTree(name);
      }
    }
  }
}

void RemoveRunFolder(const JobSpec& jobSpec, const Settings& settings) {
  const Text& root = StageRoot(jobSpec, settings);
  Text name = RunFolderName(jobSpec);
  DirHandle rootFolder, staging;
  if (!root || !name || rootFolder.openRoot(*root) != NO_ERROR) return;
  if (rootFolder.openPrivateChild(kStagingFolder, staging) != NO_ERROR || !staging.holdsFolder(*name)) return;
  (void)staging.removeTree(*name);
}

ApiRet OpenFolderIn(const DirHandle& parent, const std::string& name, DirHandle& folder) {
  // The staging folder is nobody's job folder.
  if (name == kStagingFolder) return ERROR_DIRECTORY;
  return parent.openChild(name, true, folder);
}

ApiRet OpenUserFolder(const std::string& user, const Settings& settings, DirHandle& folder) {
  if (!settings.UserHome) return ERROR_PATH_NOT_FOUND;
  DirHandle home;
  if (ApiRet rc = home.openRoot(*settings.UserHome); rc != NO_ERROR) return rc;
  if (ApiRet rc = OpenFolderIn(home, user, folder); rc != NO_ERROR) return rc;
  // A folder the user owns is theirs to share; one without a known user or
  // access lists keeps its mode.
  if (std::optional<uint32_t> uid = UserIdByName(user)) (void)KeepFolderToUser(folder, *uid);
  return NO_ERROR;
}

ApiRet OpenJobDirectory(const JobSpec& jobSpec, const Settings& settings, DirHandle& directory) {
  if (jobSpec.Path == PathMode::None) {
    if (!settings.Download) return ERROR_PATH_NOT_FOUND;
    return directory.openRoot(*settings.Download);
  }
  if (!jobSpec.User) return ERROR_PATH_NOT_FOUND;
  return OpenUserFolder(std::string(*jobSpec.User), settings, directory);
}

ApiRet StagingFolders::open(const std::string& root, std::shared_ptr<const Folder>& folder) {
  const std::string path = root + "/" + kStagingFolder;
  {
    SemLock guard(lock_);
    auto it = kept_.find(root);
    if (it != kept_.end()) folder = it->second;
  }
  // Looked at outside the lock; a folder that is no longer at its path (it
  // was moved, or replaced) is opened and checked anew.
  if (folder && PathIsFolder(path, folder->device, folder->inode)) return NO_ERROR;
  auto opened = std::make_shared<Folder>();
  ApiRet rc = opened->root.openRoot(root);
  if (rc == NO_ERROR) rc = opened->root.openPrivateChild(kStagingFolder, opened->staging);
  if (rc == NO_ERROR) rc = opened->staging.identity(opened->device, opened->inode);
  if (rc != NO_ERROR) return rc;
  folder = opened;
  SemLock guard(lock_);
  // Roots change only with the configuration: a few at most.
  if (kept_.size() >= 8) kept_.clear();
  kept_[root] = folder;
  return NO_ERROR;
}

ApiRet RunStage::create(Logger& log, const JobSpec& jobSpec, const Settings& settings, StagingFolders* kept) {
  const Text& root = StageRoot(jobSpec, settings);
  ApiRet rc = ERROR_PATH_NOT_FOUND;
  if (root && kept) {
    rc = kept->open(*root, folder_);
  } else if (root) {
    StagingFolders once;
    rc = once.open(*root, folder_);
  }
  if (rc != NO_ERROR) {
    ReportPlacement(log, rc, root.value_or("") + "/" + kStagingFolder);
    return rc;
  }
  const DirHandle& staging = folder_->staging;
  Text name = RunFolderName(jobSpec);
  const std::string marker = MarkerText(jobSpec);
  bool made = false;
  if (!name) {
    rc = ERROR_INVALID_PARAMETER;
  } else {
    rc = staging.openPrivateChild(*name, run_, made);
    // A folder of another job (its file had the same name, another URL), or
    // one without a marker: nothing in it belongs to this job. One that is
    // not private goes too, unless its marker names this job.
    const bool foreign = rc == NO_ERROR ? !made && ReadMarker(run_) != marker
                                        : rc == ERROR_ACCESS_DENIED && ReadMarker(staging, *name) != marker;
    if (foreign) {
      rc = staging.makeFreshChild(*name, run_);
      made = true;
    }
    // Nothing to replace in a folder made just now. A marker cut short by a
    // crash names no job: the folder is cleared at the next start.
    if (rc == NO_ERROR && made) rc = writeNewFile(kRunMarker, marker);
  }
  if (rc != NO_ERROR) {
    ReportPlacement(log, rc, staging.path());
    return rc;
  }
  runName_ = *name;
  fresh_ = made;
  file_ = jobSpec.File.value_or("");
  return NO_ERROR;
}

uint64_t RunStage::partBytes() const {
  uint64_t bytes = 0;
  if (fresh_ || run_.fileSize(file_, bytes) != NO_ERROR) return 0;
  return bytes;
}

void RunStage::dropPart() const {
  for (const std::string& name : {file_, std::string(kRunHeaders), std::string(kRunIfRange)}) (void)run_.remove(name);
}

ApiRet RunStage::writeNewFile(const std::string& name, const std::string& text) {
  ApiRet rc = run_.writeNewFile(name, text);
  if (rc == NO_ERROR) made_.push_back(name);
  return rc;
}

ApiRet RunStage::writeFile(const std::string& name, const std::string& text) {
  const std::string fresh = "." + name + ".new";
  if (!fresh_) (void)run_.remove(fresh);
  ApiRet rc = run_.writeNewFile(fresh, text);
  if (rc == NO_ERROR) rc = run_.moveFrom(run_, fresh, name, true);
  if (rc != NO_ERROR) {
    (void)run_.remove(fresh);
    return rc;
  }
  made_.push_back(name);
  return NO_ERROR;
}

std::string RunStage::file() const { return run_.path() + "/" + file_; }

std::string RunStage::log() const { return run_.path() + "/" + kRunLog; }

std::string RunStage::urlConfig() const { return run_.path() + "/" + kUrlConfigName; }

std::string RunStage::urlList() const { return run_.path() + "/" + kUrlListName; }

ApiRet RunStage::writeUrlFiles(const std::string& url, bool wanted) {
  // A line break would end the URL early in either file.
  if (url.find_first_of("\r\n") != std::string::npos) return ERROR_INVALID_PARAMETER;
  if (!wanted) return NO_ERROR;
  ApiRet rc = writeFile(kUrlConfigName, "url = " + CurlQuoted(url) + "\n");
  if (rc == NO_ERROR) rc = writeFile(kUrlListName, url + "\n");
  return rc;
}

ApiRet RunStage::openDownload() { return run_.openFile(file_, download_, downloadFacts_); }

void RunStage::noteLeft(const std::string& name) { made_.push_back(name); }

ApiRet RunStage::keepForMail(std::string& path) {
  DirHandle mail;
  ApiRet rc = run_.makeFreshChild(kMailFolder, mail);
  if (rc == NO_ERROR) mail_ = true;
  if (rc == NO_ERROR) rc = run_.linkTo(file_, mail, file_);
  if (rc == NO_ERROR) path = mail.path() + "/" + file_;
  return rc;
}

void RunStage::placeLog(Logger& logFile, const JobSpec& jobSpec, const Settings& settings, bool written) const {
  // Without a log to place, the log folder only has to be there, as every
  // run leaves it: one that is, with no link on the way, is left alone.
  if (!written && settings.UserHome && jobSpec.User &&
      IsFolderWithoutLinks(*settings.UserHome + "/" + std::string(*jobSpec.User) + "/log")) {
    return;
  }
  DirHandle user, logs;
  ApiRet rc = OpenUserFolder(jobSpec.User.value_or(""), settings, user);
  if (rc == NO_ERROR) rc = user.openChild("log", true, logs);
  if (rc == NO_ERROR && written) rc = logs.moveFrom(run_, kRunLog, file_ + ".wget.log", true);
  // A Path none job's run folder lies beside Download, which may be another
  // file system than the user's folder: there the log is copied.
  if (rc == ERROR_NOT_SAME_DEVICE) rc = logs.copyIn(log(), file_ + ".wget.log");
  // A log that went in the meantime leaves nothing to place.
  if (rc != NO_ERROR && rc != ERROR_FILE_NOT_FOUND) ReportPlacement(logFile, rc, jobSpec.Log.value_or(""));
}

bool RunStage::removeDelivered() {
  if (!run_.isOpen()) return false;
  download_.close();
  auto gone = [](ApiRet rc) { return rc == NO_ERROR || rc == ERROR_PATH_NOT_FOUND; };
  bool removed = false;
  // A folder an earlier run made may hold what only that run knew of.
  if (fresh_) {
    if (mail_) {
      DirHandle mail;
      if (run_.openChild(kMailFolder, false, mail) == NO_ERROR) (void)mail.remove(file_);
      (void)run_.removeEmptyFolder(kMailFolder);
    }
    for (const std::string& name : made_) (void)run_.remove(name);
    removed = gone(folder_->staging.removeEmptyFolder(runName_));
  }
  // What the downloader made besides its file and its log, or a file that
  // stayed.
  if (!removed) removed = gone(folder_->staging.removeTree(runName_));
  run_ = DirHandle();
  return removed;
}
