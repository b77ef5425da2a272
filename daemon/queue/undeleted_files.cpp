/*
 * Maps each path whose delete failed to the facts its file had then, and an entry counts only
 * while those facts still match. A failed remove adds entries, and holds drops one that no longer
 * matches. A retry goes through remembered, TryAgain and settle in that order; the middle step
 * works on copies and the disk, not the map.
 */
#include "daemon/queue/undeleted_files.h"

#include "daemon/log/log.h"
#include "daemon/log/log_text.h"
#include "daemon/messages/message_catalog.h"

namespace {

constexpr uint32_t kMsgCannotDelete = 100;
constexpr uint32_t kMsgDeletedAtLast = 101;

// The facts of the file at `path`, looked at without following a link.
FileFacts FactsAt(const std::string& path) {
  File file;
  FileFacts facts;
  (void)file.openPlaced(path, facts);
  return facts;
}

bool Gone(ApiRet rc) { return rc == NO_ERROR || rc == ERROR_FILE_NOT_FOUND || rc == ERROR_PATH_NOT_FOUND; }

}  // namespace

ApiRet UndeletedFiles::remove(const std::string& path) {
  const ApiRet rc = DeleteFile(path);
  if (Gone(rc)) {
    files_.erase(path);
    return NO_ERROR;
  }
  const FileFacts facts = FactsAt(path);
  auto it = files_.find(path);
  // Compared before the entry is overwritten below: a second failure on the same file finds equal
  // facts and logs nothing.
  if (it == files_.end() || !it->second.sameFile(facts)) {
    ReportOsError(log_, rc, MessageText(kMsgCannotDelete), LogSafe(path).c_str());
  }
  files_.insert_or_assign(path, facts);
  return rc;
}

bool UndeletedFiles::holds(const std::string& path, const FileFacts& facts) {
  auto it = files_.find(path);
  if (it == files_.end()) return false;
  if (it->second.sameFile(facts)) return true;
  files_.erase(it);
  return false;
}

std::vector<UndeletedFiles::Retry> UndeletedFiles::remembered() const {
  std::vector<Retry> retries;
  retries.reserve(files_.size());
  for (const auto& [path, facts] : files_) retries.push_back(Retry{path, facts});
  return retries;
}

void UndeletedFiles::TryAgain(std::vector<Retry>& retries) {
  for (Retry& retry : retries) {
    // Compared first, so that a different file now under the old name is left alone.
    retry.changed = !retry.remembered.sameFile(FactsAt(retry.path));
    if (!retry.changed) retry.rc = DeleteFile(retry.path);
  }
}

void UndeletedFiles::settle(const std::vector<Retry>& retries) {
  for (const Retry& retry : retries) {
    auto it = files_.find(retry.path);
    if (it == files_.end() || !it->second.sameFile(retry.remembered)) continue;
    // Tested before rc, which is still NO_ERROR when no delete was tried and would be logged as a
    // deletion.
    if (retry.changed) {
      files_.erase(it);
    } else if (Gone(retry.rc)) {
      WriteLog(log_, 0, MessageText(kMsgDeletedAtLast), LogSafe(retry.path).c_str());
      files_.erase(it);
    }
  }
}
