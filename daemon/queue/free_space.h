// A floor of free space on the file systems that downloads go to (the
// Download and UserHome directories): below MinFreeSpace MiB no new download
// starts, so that a stream that fills the disk cannot also starve the log,
// the state and the other users. Going below the floor is reported once, and
// coming back once; downloads then start again by themselves. Without the
// setting (0) nothing is checked. Called with QueueMutex held.
#pragma once

#include <cstdint>
#include <string>

class Logger;
struct Settings;

// One download kept above the floor: the largest file its downloader may
// write into `folder` (the run's folder, which already holds `partBytes` of
// an earlier run) without taking the file system below MinFreeSpace, as a
// limit on the downloader's file size; 0 (no limit) without the setting.
// Any thread.
uint64_t DownloadSizeLimit(const std::string& folder, uint64_t partBytes, const Settings& settings);
// Reports a download that was stopped at that limit: its file reached it.
void ReportDownloadStoppedAtFloor(Logger& log, const std::string& url, const std::string& folder,
                                  const Settings& settings);

class FreeSpaceFloor {
 public:
  explicit FreeSpaceFloor(Logger& log) : log_(log) {}
  // True when new downloads may start now.
  bool allowsStarts(const Settings& settings);

 private:
  // The first of the directories with less than `floorBytes` free, or "".
  static std::string shortDirectory(const Settings& settings, uint64_t floorBytes);

  Logger& log_;
  bool below_ = false;
};
