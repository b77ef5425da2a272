// The pace at which arrived names are handed on to scan cycles. A name not
// seen for a while goes at once; a name that comes again within the gap (a
// file renamed to and fro, written twice) waits until the gap since it last
// went has passed, and everything that waits then goes together. So a new
// file is picked up the moment it lands, while a storm of renames costs a
// cycle or two a second, not one after every rename. The watcher's thread
// alone uses it; times are monotonic milliseconds.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "daemon/core/job_path_watcher.h"

class ArrivalPace {
 public:
  explicit ArrivalPace(uint64_t gapMs) : gapMs_(gapMs) {}

  // Takes the names of `seen` that arrived by `nowMs`: leaves in it those
  // that may go now, adding the waiting ones whose time has come.
  void pace(FolderArrivals& seen, uint64_t nowMs);
  // When waiting names are due; 0 when none wait.
  uint64_t dueAt() const { return dueAt_; }

 private:
  void paceFolder(char folder, std::vector<std::string>& names, uint64_t nowMs);
  void forgetOld(uint64_t nowMs);

  uint64_t gapMs_;
  struct Seen {
    uint64_t wentAt = 0;  // when it last went on
    bool waiting = false;
  };
  // By the folder's letter and the name.
  std::unordered_map<std::string, Seen> seen_;
  std::vector<std::string> waiting_;  // keys, in the order they came
  uint64_t dueAt_ = 0;
  uint64_t forgotAt_ = 0;
};
