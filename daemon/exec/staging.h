// Where a run's download is written before it is delivered, and the safe
// way to the folders it is delivered to.
//
// Every destination root (Download, UserHome) has a staging folder
// ".staging" that only the daemon may enter. Each run gets a folder of its
// own in the staging folder of the root its file goes to (named after a hash
// of the job file's path: a job runs once at a time), so that the
// downloader never writes into a folder another user owns and the delivery
// is a rename on one file system. Folders below the roots (the user's
// folder, its log folder, a dated folder) are opened one at a time without
// following links. Runner threads; one RunStage per run.
#pragma once

#include <string>

#include "daemon/config/settings.h"
#include "daemon/queue/job.h"
#include "platform/directories.h"

constexpr char kStagingFolder[] = ".staging";

// Opens the job's own directory: Download for Path none, else UserHome/User
// (created when missing). Answers ERROR_DIRECTORY when a link is in the way.
[[nodiscard]] ApiRet OpenJobDirectory(const JobSpec& jobSpec, const Settings& settings, DirHandle& directory);

// The file the job's downloader writes while it runs, in the job's run
// folder; none when the job cannot form it.
Text StagedFilePath(const JobSpec& jobSpec, const Settings& settings);

// The folder `name` in `parent`, created when missing, never through a link.
[[nodiscard]] ApiRet OpenFolderIn(const DirHandle& parent, const std::string& name, DirHandle& folder);

class RunStage {
 public:
  RunStage() = default;
  // Removes the run's folder with everything still in it, so a failed or
  // killed download leaves nothing behind.
  ~RunStage();
  RunStage(const RunStage&) = delete;
  RunStage& operator=(const RunStage&) = delete;

  // Creates the run's folder for the job; reports a failure into the log.
  [[nodiscard]] ApiRet create(const JobSpec& jobSpec, const Settings& settings);
  // What the downloader is given: the run's folder (%D), the file to write
  // (%F, the folder and File) and its log (%L, the folder and "log").
  std::string directory() const { return run_.path(); }
  std::string file() const;
  std::string log() const;
  // Moves the downloader's log into UserHome/User/log, where it replaces
  // the log of an earlier run.
  void placeLog(const JobSpec& jobSpec, const Settings& settings) const;
  const DirHandle& folder() const { return run_; }

 private:
  DirHandle staging_;
  DirHandle run_;
  std::string name_;
  std::string file_;
};

// Removes what runs of an earlier life of the daemon left in the staging
// folders (a daemon that was killed removes nothing). At start-up, before
// any run.
void ClearStagingFolders(const Settings& settings);

// Reports a delivery step that failed: a link in the way names the path
// (message 125), any other failure goes with the path's system text.
void ReportPlacement(const std::string& log, ApiRet rc, const std::string& path);
