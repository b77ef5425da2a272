// A job file read for intake before the queue is locked: opened as a file
// someone else placed (no link followed, no blocking, fstat on the open
// descriptor, at most kMaxJobFileBytes read), its owner looked up for the
// intake checks and its text made into a job. Nothing is reported here:
// JobQueue::addJobFile reports what it finds, with the queue locked, in the
// order the files are taken in, so the log reads as it would if each file
// were read where it is taken in.
#pragma once

#include <memory>
#include <string>

#include "daemon/queue/intake.h"
#include "daemon/queue/job.h"
#include "platform/directories.h"
#include "platform/files.h"
#include "platform/os_error.h"

struct Settings;

struct JobFileRead {
  std::string path;
  ApiRet openRc = NO_ERROR;  // of the open
  ApiRet rc = NO_ERROR;      // of the open or else of the read
  FileFacts facts;           // of the open descriptor
  FileOwner owner;
  // When rc is 0: what the file says (JobSpec::fromText), and what was
  // wrong with its lines.
  JobSpec jobSpec;
  JobFileProblems problems;
};

// Reads the job files of one scan cycle under the settings in force when it
// began. The owners' look-ups are kept for the cycle, and so is the folder
// of the files, opened once: each file is opened inside it rather than by
// walking its whole path again. One thread.
class JobFileReader {
 public:
  explicit JobFileReader(std::shared_ptr<const Settings> settings) : settings_(std::move(settings)) {}

  JobFileRead read(const std::string& path);

 private:
  // The folder of `path` open (folder_), when it can be opened.
  bool openFolderOf(const std::string& path, size_t slash);

  std::shared_ptr<const Settings> settings_;
  OwnerLookups owners_;
  DirHandle folder_;
  std::string folderPath_;
  bool folderTried_ = false;
};
