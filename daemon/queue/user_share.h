// A share of the running downloads per user (LimitUser; 0: no limit): a user
// whose jobs already run LimitUser downloads starts no other one, so that
// jobs of one user that never end cannot hold every LimitProcess slot while
// other users wait; that user's waiting jobs keep their places. Users are
// compared without regard to case. Lives for one passive pass, with
// QueueMutex held.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

#include "daemon/queue/job.h"

class UserShare {
 public:
  // Counts the downloads of each user among the jobs from `active` on.
  UserShare(uint16_t limit, const Job* active);
  // True when the user of `job` may start one more download.
  bool allows(const Job& job) const;
  // Counts a download of the user of `job` that has just started.
  void started(const Job& job);

 private:
  uint16_t limit_;
  std::unordered_map<std::string, uint32_t> running_;  // by folded user name
};
