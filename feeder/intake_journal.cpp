/*
 * Keeps a set of ids in memory, backed by a file with one id a line. load() fills the set, add()
 * appends to the file before the set learns the ids, and forget() drops ids from the set at once,
 * while their lines stay until compact() or a truncation removes them. lines_ follows the file's
 * length and so decides when a rewrite pays.
 */
#include "feeder/intake_journal.h"

#include "platform/files.h"

ApiRet IntakeJournal::load() {
  ids_.clear();
  ::File file;
  ApiRet rc = file.open(path_, OpenAction::kExistingOnly, OpenAccess::kRead);
  if (rc == ERROR_FILE_NOT_FOUND) return NO_ERROR;
  if (rc != NO_ERROR) return rc;
  std::string text;
  char buffer[4096];
  size_t got = 0;
  while ((rc = file.read(buffer, sizeof buffer, got)) == NO_ERROR && got > 0) text.append(buffer, got);
  if (rc != NO_ERROR) return rc;
  // A last line without its line break was cut by a crash: its entry was not
  // acknowledged either, so it is written again.
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    if (end > start) ids_.insert(text.substr(start, end - start)), ++lines_;
  return NO_ERROR;
}

ApiRet IntakeJournal::add(const std::vector<std::string>& ids) {
  if (ids.empty()) return NO_ERROR;
  std::string text;
  for (const std::string& id : ids) text += id + "\n";
  ::File file;
  ApiRet rc = file.open(path_, OpenAction::kCreateOrOpen, OpenAccess::kAppend);
  if (rc == NO_ERROR) rc = file.write(text.data(), text.size());
  if (rc == NO_ERROR) rc = file.sync();
  if (rc != NO_ERROR) return rc;
  // Reached only after the sync, so holds() does not vouch for an id whose flush failed.
  ids_.insert(ids.begin(), ids.end());
  lines_ += ids.size();
  return NO_ERROR;
}

ApiRet IntakeJournal::compact() {
  std::string text;
  for (const std::string& id : ids_) text += id + "\n";
  const std::string temporary = path_ + ".tmp";
  (void)DeleteFile(temporary);
  ::File file;
  ApiRet rc = file.open(temporary, OpenAction::kCreateNew, OpenAccess::kWrite);
  if (rc == NO_ERROR) rc = file.write(text.data(), text.size());
  if (rc == NO_ERROR) rc = file.sync();
  file.close();
  // The new text is flushed before it takes the old file's name, so a crash does not leave a
  // half-written journal under that name.
  if (rc == NO_ERROR) rc = ReplaceFile(temporary, path_);
  if (rc == NO_ERROR) rc = SyncDirectory(path_.substr(0, path_.rfind('/') + 1));
  if (rc != NO_ERROR) (void)DeleteFile(temporary);
  else lines_ = ids_.size();
  return rc;
}

void IntakeJournal::forget(const std::vector<std::string>& ids) {
  for (const std::string& id : ids) ids_.erase(id);
  if (!ids_.empty()) {
    // With 10 live ids the 85th line brings on the rewrite (2 * 10 + 64 = 84). A failed one leaves
    // lines_ high, so a later call tries again.
    if (lines_ > 2 * ids_.size() + 64) (void)compact();
    return;
  }
  ::File file;
  if (file.open(path_, OpenAction::kExistingOnly, OpenAccess::kWrite) == NO_ERROR && file.truncate(0) == NO_ERROR)
    lines_ = 0;
}
