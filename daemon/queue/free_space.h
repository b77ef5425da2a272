// A floor of free space on the file systems that downloads go to (the
// Download and UserHome directories): below MinFreeSpace MiB no new download
// starts, so that a stream that fills the disk cannot also starve the log,
// the state and the other users. Going below the floor is reported once, and
// coming back once; downloads then start again by themselves. Without the
// setting (0) nothing is checked. Called with QueueMutex held.
#pragma once

#include <cstdint>
#include <string>

struct Settings;

class FreeSpaceFloor {
 public:
  // True when new downloads may start now.
  bool allowsStarts(const Settings& settings);

 private:
  // The first of the directories with less than `floorBytes` free, or "".
  static std::string shortDirectory(const Settings& settings, uint64_t floorBytes);

  bool below_ = false;
};
