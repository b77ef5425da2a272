// The ids of entries whose job files are written but whose acknowledgement
// the server has not confirmed yet, kept in a file of the feeder's own. When
// such an entry comes back (the feeder restarted, or the connection broke
// before the acknowledgement), its job may already have run and its file
// gone: the journal tells that it was taken, so it is acknowledged and never
// written a second time. When jobs are acknowledged only as they finish, the
// journal holds the entries whose jobs are in the daemon's queue. The file
// is emptied whenever nothing is left unconfirmed, and written afresh when
// it holds many more forgotten ids than live ones. One thread uses a journal.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "platform/os_error.h"

class IntakeJournal {
 public:
  explicit IntakeJournal(std::string path) : path_(std::move(path)) {}

  // Reads the ids the file holds (none when it is missing).
  [[nodiscard]] ApiRet load();
  bool holds(const std::string& id) const { return ids_.count(id) > 0; }
  // Appends the ids and flushes the file before answering.
  [[nodiscard]] ApiRet add(const std::vector<std::string>& ids);
  // The acknowledgement of these ids is confirmed.
  void forget(const std::vector<std::string>& ids);
  size_t size() const { return ids_.size(); }
  const std::set<std::string>& ids() const { return ids_; }

 private:
  // Writes the file afresh with the ids it must still hold.
  ApiRet compact();

  std::string path_;
  std::set<std::string> ids_;
  size_t lines_ = 0;  // ids the file holds, forgotten ones among them
};
