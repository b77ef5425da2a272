// Where a run's download is written before it is delivered, and the safe
// way to the folders it is delivered to.
//
// Every destination root (Download, UserHome) has a staging folder
// ".staging" that only the daemon may enter. Each job gets a run folder of
// its own in the staging folder of the root its file goes to (named after a
// hash of the job file's path: a job runs once at a time), so that the
// downloader never writes into a folder another user owns and the delivery
// is a rename on one file system. The run folder outlives its runs: a run
// that is held, stopped, killed or lost with the daemon leaves its part of
// the file there for the next run to continue, and the folder goes only when
// the job leaves the queue for good. A small file "job" in it names the job
// file and the URL it belongs to. Folders below the roots (the user's
// folder, its log folder, a dated folder) are opened one at a time without
// following links. Runner threads; one RunStage per run.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "daemon/config/settings.h"
#include "daemon/queue/job.h"
#include "daemon/queue/job_paths.h"
#include "platform/directories.h"
#include "platform/files.h"
#include "platform/semaphores.h"
#include "platform/thread_annotations.h"

// Opens the job's own directory: Download for Path none, else UserHome/User
// (created when missing). Answers ERROR_DIRECTORY when a link is in the way.
[[nodiscard]] ApiRet OpenJobDirectory(const JobSpec& jobSpec, const Settings& settings, DirHandle& directory);

// The file the job's downloader writes while it runs, in the job's run
// folder; none when the job cannot form it.
Text StagedFilePath(const JobSpec& jobSpec, const Settings& settings);

// The folder `name` in `parent`, created when missing, never through a link.
[[nodiscard]] ApiRet OpenFolderIn(const DirHandle& parent, const std::string& name, DirHandle& folder);

// The user's folder UserHome/<user>, created when missing. One that the
// daemon owns is kept to that user (an access-list entry lets the user in,
// nothing for the group or others, also for what is made in it later), when
// the system knows the user and the file system keeps access lists.
[[nodiscard]] ApiRet OpenUserFolder(const std::string& user, const Settings& settings, DirHandle& folder);

class Logger;

// The staging folders of the destination roots, opened and checked once and
// kept open for the runs while they are what their paths lead to: a run
// looks once whether its root's ".staging" is still the folder kept (the
// downloader is given its path) instead of opening and checking it anew.
// Thread-safe; the runner keeps one for its runs.
class StagingFolders {
 public:
  struct Folder {
    DirHandle root;
    DirHandle staging;
    uint64_t device = 0;
    uint64_t inode = 0;
  };
  // The staging folder of the configured `root`, made when missing (0700),
  // refused unless the daemon owns it and nobody else may use it.
  [[nodiscard]] ApiRet open(const std::string& root, std::shared_ptr<const Folder>& folder);

 private:
  MutexSem lock_;
  std::map<std::string, std::shared_ptr<const Folder>> kept_ GUARDED_BY(lock_);
};

class RunStage {
 public:
  RunStage() = default;
  RunStage(const RunStage&) = delete;
  RunStage& operator=(const RunStage&) = delete;

  // Opens the job's run folder, created when missing; what an earlier run of
  // the job left stays, unless the folder was another job's (another URL):
  // then it starts empty. Reports a failure into the log.
  // Takes the staging folder from `kept` when given.
  [[nodiscard]] ApiRet create(Logger& log, const JobSpec& jobSpec, const Settings& settings,
                              StagingFolders* kept = nullptr);
  // The root whose staging folder holds the run (Download for Path none,
  // else UserHome), open.
  const DirHandle& root() const { return folder_->root; }
  // Whether the run folder was made for this run: nothing of an earlier run
  // is in it.
  bool fresh() const { return fresh_; }
  // The size of the part of the file that an earlier run left (0: none).
  uint64_t partBytes() const;
  // Removes the part and what the downloader told of it, so that the next
  // command starts from the first byte.
  void dropPart() const;
  // Writes `text` as the run folder's file `name` (a new file renamed over
  // the old one).
  [[nodiscard]] ApiRet writeFile(const std::string& name, const std::string& text);
  // Creates the run folder's file `name`, which must not exist yet.
  [[nodiscard]] ApiRet writeNewFile(const std::string& name, const std::string& text);
  // What the downloader is given: the run's folder (%D), the file to write
  // (%F, the folder and File) and its log (%L, the folder and "log").
  std::string directory() const { return run_.path(); }
  std::string file() const;
  std::string log() const;
  // The downloaded file's name in the run folder (File).
  const std::string& fileName() const { return file_; }
  // Writes the URL into the run's folder for a downloader that reads it
  // from a file: as a curl configuration line (%C, "url = \"...\"") and
  // alone on a line for wget's --input-file (%W). Only the daemon can read
  // them, so a password in the URL never shows in the process list. A URL
  // with a line break is refused whether or not the files are `wanted`
  // (none is written unless they are).
  [[nodiscard]] ApiRet writeUrlFiles(const std::string& url, bool wanted = true);
  std::string urlConfig() const;
  std::string urlList() const;
  // Opens the downloaded file once its downloader is done, so that its
  // size, mode, access list and checksum are all taken through one
  // descriptor: ERROR_FILE_NOT_FOUND when the downloader made none.
  [[nodiscard]] ApiRet openDownload();
  bool downloadOpen() const { return download_.isOpen(); }
  File& download() { return download_; }
  const FileFacts& downloadFacts() const { return downloadFacts_; }
  // Notes a file the downloader wrote beside the download (its log, its
  // header dump), to go with the run folder.
  void noteLeft(const std::string& name);
  // A second name of the downloaded file in the run's folder (mail/<file>),
  // made before the file leaves it: the mail command reads that file,
  // whatever the user lays at the file's place in their folder. `path`
  // names it.
  [[nodiscard]] ApiRet keepForMail(std::string& path);
  // Moves the downloader's log, when it `written` one, into
  // UserHome/User/log (made when missing, also without a log), where it
  // replaces the log of an earlier run.
  void placeLog(Logger& log, const JobSpec& jobSpec, const Settings& settings, bool written) const;
  // Removes the run folder once its download has been delivered: the files
  // this run made there go by name through the folder it holds, and then
  // the folder; a folder that still holds something else (or that an
  // earlier run made) goes with everything in it. True when it is gone.
  bool removeDelivered();
  const DirHandle& folder() const { return run_; }

 private:
  std::shared_ptr<const StagingFolders::Folder> folder_;
  DirHandle run_;
  std::string runName_;
  std::string file_;
  bool fresh_ = false;
  bool mail_ = false;  // keepForMail made the folder "mail"
  std::vector<std::string> made_;  // the run folder's files made in this run
  File download_;
  FileFacts downloadFacts_;
};

// Removes what runs of an earlier life of the daemon left in the staging
// folders for jobs whose job files are gone (a daemon that was killed
// removes nothing); the run folders of job files still there stay for their
// jobs to continue, and so do those of another daemon's job folder that
// shares a root (each run folder names its job file). At start-up, before
// any run.
void ClearStagingFolders(const Settings& settings);

// Removes the job's run folder with everything in it: the job has left the
// queue for good.
void RemoveRunFolder(const JobSpec& jobSpec, const Settings& settings);

// The files of a run folder besides the download.
constexpr char kRunLog[] = "log";            // the downloader's log (%L)
constexpr char kRunHeaders[] = "headers";    // the downloader's dump of the response headers
constexpr char kRunIfRange[] = "if-range";   // the request header that keeps a part valid
constexpr char kRunMarker[] = "job";         // the job file and URL the folder belongs to

// Reports a delivery step that failed: a link in the way names the path
// (message 125), any other failure goes with the path's system text.
void ReportPlacement(Logger& log, ApiRet rc, const std::string& path);
