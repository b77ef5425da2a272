// Special job files: plain lists of URLs in SpecJobPath, each line becoming a
// job file in JobPath made from the DefaultJob template.
//
// A scan cycle reads the special files through a SpecialJobReader and
// converts them, without QueueMutex (a large or slow file, the template read
// for every line and the flush of every job file never hold up the queue).
// Main thread.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "daemon/queue/undeleted_files.h"
#include "platform/files.h"
#include "platform/os_error.h"

class Logger;
struct Settings;

// The largest special job file the daemon reads, and how much it reads in
// one scan cycle (further files wait for the next cycle).
constexpr size_t kMaxSpecialFileBytes = 1024 * 1024;
constexpr size_t kSpecialBytesPerCycle = 8 * 1024 * 1024;

// One special job file as it was read.
struct SpecialJobFile {
  std::string path;
  std::string text;
  FileFacts facts;
};

// Reads the special job files of a directory, each opened without following
// links or blocking and at most kMaxSpecialFileBytes long. A file that cannot
// be read (a link swapped in, a FIFO, too large, no access) is reported once
// and not read again while it stays unchanged; so is a file converted before
// that could not be deleted (its delete is tried again at every read).
class SpecialJobReader {
 public:
  explicit SpecialJobReader(Logger& log) : log_(log), converted_(log) {}

  // `scan` lists the directory, calling its argument with every file's path;
  // with `whole` false it names only some of the files (those that arrived),
  // and what is remembered of the others stays.
  template <typename Scan>
  std::vector<SpecialJobFile> read(Scan scan, bool whole = true) {
    std::vector<SpecialJobFile> files;
    size_t bytes = 0;
    if (whole) {
      seen_.clear();
      converted_.retry();
    }
    scan([&](const std::string& path) {
      if (whole) seen_.push_back(path);
      if (bytes >= kSpecialBytesPerCycle) return;
      SpecialJobFile file;
      if (!readOne(path, file)) return;
      bytes += file.text.size();
      files.push_back(std::move(file));
    });
    if (whole) forgetVanished();
    return files;
  }
  // Converts a file that read() answered (convertSpecialJobText); a file
  // that cannot be deleted afterwards is not converted again.
  ApiRet convert(const SpecialJobFile& file, const Settings& settings, std::vector<std::string>* made = nullptr);

 private:
  struct Refused {
    ApiRet rc = NO_ERROR;
    FileFacts facts;
  };
  bool readOne(const std::string& path, SpecialJobFile& file);
  void forgetVanished();

  Logger& log_;
  std::map<std::string, Refused> refused_;
  UndeletedFiles converted_;
  std::vector<std::string> seen_;
};

// Converts a special job file read by SpecialJobReader and removes it once
// every job file made from it is on the disk, unless the file at its path is
// no longer the one that was read (then the new one waits for the next scan).
// Answers the result of the removal, made through `undeleted` when given;
// `made` receives the paths of the job files written.
ApiRet convertSpecialJobText(Logger& log, const Settings& settings, const SpecialJobFile& file,
                             UndeletedFiles* undeleted = nullptr, std::vector<std::string>* made = nullptr);
// Reads and converts the file at `path` in one step.
ApiRet convertSpecialJobFile(Logger& log, const Settings& settings, const std::string& path);
