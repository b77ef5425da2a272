/*
 * Guards the reserve of free space at two points: allowsStarts decides whether new downloads may
 * begin, and DownloadSizeLimit bounds the file of a single one. Both query the file system at each
 * call unless the setting is 0; below_ keeps the last answer so that only a change is logged.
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
constexpr uint32_t kMsgStoppedAtFloor = 119;
constexpr uint64_t kMiB = 1024 * 1024;
}  // namespace

// The free space no longer includes partBytes, so they are added back to limit the whole file.
// With a floor of 100 MiB, 150 MiB free and 10 MiB present, the limit is 60 MiB plus one byte. A
// failed query gives 0, no limit.
uint64_t DownloadSizeLimit(const std::string& folder, uint64_t partBytes, const Settings& settings) {
  uint64_t free = 0;
  if (settings.MinFreeSpace == 0 || QueryFreeSpace(folder, free) != NO_ERROR) return 0;
  const uint64_t floor = settings.MinFreeSpace * kMiB;
  // Never 0, which would mean no limit: a download with no room writes nothing.
  return partBytes + (free > floor ? free - floor : 0) + 1;
}

void ReportDownloadStoppedAtFloor(Logger& log, const std::string& url, const std::string& folder,
                                  const Settings& settings) {
  WriteLog(log, ERROR_DISK_FULL, MessageText(kMsgStoppedAtFloor), LogSafeUrl(url).c_str(),
           LogSafe(folder).c_str(), static_cast<unsigned>(settings.MinFreeSpace));
}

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
    // Forgets a shortage without logging its end; if the setting returns while space is still
    // short, that is reported anew.
    below_ = false;
    return true;
  }
  const std::string full = shortDirectory(settings, settings.MinFreeSpace * kMiB);
  if (!full.empty() && !below_) {
    WriteLog(log_, ERROR_DISK_FULL, MessageText(kMsgBelowFloor), LogSafe(full).c_str(),
             static_cast<unsigned>(settings.MinFreeSpace));
  } else if (full.empty() && below_) {
    WriteLog(log_, 0, "%s", MessageText(kMsgAboveFloor));
  }
  below_ = !full.empty();
  return !below_;
}
