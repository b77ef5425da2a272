/*
 * Mirrors a map of job paths and hold times in a state file. The public methods call load before
 * they touch the map, because save writes the whole map and would otherwise drop the holds of an
 * earlier run. File errors are not returned to callers, who go on with the map in memory.
 */
#include "daemon/queue/hold_store.h"

#include <cstdlib>

#include "daemon/config/settings_source.h"
#include "daemon/log/log.h"
#include "daemon/queue/job_paths.h"
#include "platform/directories.h"
#include "platform/files.h"

namespace {

// Holds of a large queue fit; a larger file is not the daemon's.
constexpr size_t kHoldsCap = 16 * 1024 * 1024;

}  // namespace

// Worked out from the current settings at each call; an empty result makes load and save do
// nothing with the file.
std::string HoldStore::filePath() const {
  std::shared_ptr<const Settings> settings = settings_.current();
  DirHandle root, staging;
  // The staging folder is made (private) when it is missing.
  if (!settings || !settings->Download || root.openRoot(*settings->Download) != NO_ERROR ||
      root.openPrivateChild(kStagingFolder, staging) != NO_ERROR) {
    return {};
  }
  return staging.path() + "/" + kHoldsFileName;
}

void HoldStore::load() {
  if (loaded_) return;
  // Set before reading, so a failed read is not tried again.
  loaded_ = true;
  const std::string path = filePath();
  std::string text;
  FileFacts facts;
  if (path.empty() || ReadPlacedFile(path, kHoldsCap, text, facts) != NO_ERROR) return;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    // Only the first blank separates, so a path may contain blanks: "900 /q/my a.job" gives 900
    // and "/q/my a.job".
    const size_t blank = line.find(' ');
    if (blank == std::string::npos || blank == 0 || blank + 1 >= line.size()) continue;
    char* stop = nullptr;
    const long long since = std::strtoll(line.c_str(), &stop, 10);
    // The number must reach exactly to the blank; a line starting "12x " is skipped.
    if (stop != line.c_str() + blank) continue;
    holds_[line.substr(blank + 1)] = since;
  }
}

void HoldStore::save() const {
  const std::string path = filePath();
  if (path.empty()) return;
  std::string text;
  for (const auto& [job, since] : holds_) text += std::to_string(since) + " " + job + "\n";
  // Written in full under another name first, so a failed write leaves the previous file in place.
  const std::string fresh = path + ".new";
  (void)DeleteFile(fresh);
  File out;
  ApiRet rc = out.open(fresh, OpenAction::kCreateNew, OpenAccess::kWrite);
  if (rc == NO_ERROR) rc = out.write(text.data(), text.size());
  out.close();
  if (rc == NO_ERROR) rc = ReplaceFile(fresh, path);
  if (rc != NO_ERROR) {
    (void)DeleteFile(fresh);
    ReportOsError(log_, rc, "%s", path.c_str());
  }
}

void HoldStore::remember(const std::string& path, int64_t since) {
  load();
  auto it = holds_.find(path);
  // An unchanged hold costs no rewrite of the file.
  if (it != holds_.end() && it->second == since) return;
  holds_[path] = since;
  save();
}

void HoldStore::forget(const std::string& path) {
  load();
  if (holds_.erase(path) != 0) save();
}

std::optional<int64_t> HoldStore::heldSince(const std::string& path) {
  load();
  auto it = holds_.find(path);
  if (it == holds_.end()) return std::nullopt;
  return it->second;
}
