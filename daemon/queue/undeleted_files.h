// Files the daemon is done with but could not delete: the job files of jobs
// that have left the queue, and special job files already converted. While
// such a file stays what it was (the same device, inode, size and times) it is
// never read again, so a job folder that refuses deletes (read-only, full, a
// file system that says no) never makes a finished job run again or a list of
// URLs queue twice. The failed delete is reported once, with the file and the
// reason; later passes try it again and say when it went. A file that changed
// is someone's new file and is forgotten here.
//
// Not thread-safe: each owner guards its own (the queue's under QueueMutex,
// the special job reader on the main thread).
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/os_error.h"

class Logger;

class UndeletedFiles {
 public:
  explicit UndeletedFiles(Logger& log) : log_(log) {}

  // Deletes `path`; a missing file counts as deleted. When the delete fails,
  // remembers the file, reports it once and answers the error.
  ApiRet remove(const std::string& path);
  // Whether `facts`, of the file now at `path`, are those of a remembered
  // file: then it is not to be read. A remembered file that changed is
  // forgotten (and answers false).
  bool holds(const std::string& path, const FileFacts& facts);
  // Tries the remembered deletes again, forgetting files that are gone,
  // changed or deleted now.
  void retry() {
    std::vector<Retry> retries = remembered();
    TryAgain(retries);
    settle(retries);
  }
  // The same in three steps, for an owner whose guard is not to be held
  // while the disk is looked at: what is remembered (guarded), the looks
  // and deletes (unguarded), and what they found (guarded again; a file
  // remembered anew meanwhile waits for the next retry).
  struct Retry {
    std::string path;
    FileFacts remembered;
    bool changed = false;  // or gone: not the remembered file any more
    ApiRet rc = NO_ERROR;  // of the delete
  };
  std::vector<Retry> remembered() const;
  static void TryAgain(std::vector<Retry>& retries);
  void settle(const std::vector<Retry>& retries);
  size_t size() const { return files_.size(); }

 private:
  Logger& log_;
  std::map<std::string, FileFacts> files_;
};
