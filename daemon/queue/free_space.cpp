/*
 * Measures the free space anew whenever a floor is set and keeps just one thing between calls,
 * whether the last answer was below it. A log line is written where that answer changes.
 */
#include "daemon/queue/free_space.h"

#include "daemon/config/settings.h"
#include "daemon/log/log.h"
#include "daemon/log/log_text.h"
#include "daemon/messages/message_catalog.h"
#include "platform/files.h"

namespace {
constexpr uint32_t kMsgBelowFloor = 87;
constexpr uint32_t kMsgAboveFloor = 88;
constexpr uint64_t kMiB = 1024 * 1024;
}  // namespace

std::string FreeSpaceFloor::shortDirectory(const Settings& settings, uint64_t floorBytes) {
  for (const Text* directory : {&settings.Download, &settings.UserHome}) {
    uint64_t free = 0;
    // A directory that cannot be asked (gone for the moment) stops nothing:
    // the download itself will report it.
    if (*directory && QueryFreeSpace(**directory, free) == NO_ERROR && free < floorBytes) return **directory;
  }
  return {};
}

bool FreeSpaceFloor::allowsStarts(const Settings& settings) {
  if (settings.MinFreeSpace == 0) {
    // Switching the floor off forgets the state without a log line; a floor set later starts as if
    // there had been room.
    below_ = false;
    return true;
  }
  // A setting of 100 gives 104857600 bytes; exactly that much free still lets jobs start.
  const std::string full = shortDirectory(settings, settings.MinFreeSpace * kMiB);
  if (!full.empty() && !below_) {
    WriteLog(CurrentLogFile(), ERROR_DISK_FULL, MessageText(kMsgBelowFloor), LogSafe(full).c_str(),
             static_cast<unsigned>(settings.MinFreeSpace));
  } else if (full.empty() && below_) {
    WriteLog(CurrentLogFile(), 0, "%s", MessageText(kMsgAboveFloor));
  }
  below_ = !full.empty();
  return !below_;
}
