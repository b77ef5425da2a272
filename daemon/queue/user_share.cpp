/*
 * Tallies running downloads under each folded user name; jobs without a user share the empty name.
 */
#include "daemon/queue/user_share.h"

#include "daemon/queue/queue_index.h"

UserShare::UserShare(uint16_t limit, const Job* active) : limit_(limit) {
  if (limit_ == 0) return;
  for (const Job* job = active; job; job = job->next) started(*job);
}

bool UserShare::allows(const Job& job) const {
  if (limit_ == 0) return true;
  auto it = running_.find(FoldCase(job.jobSpec.User.value_or("")));
  // With a limit of 2, a count of 1 allows another.
  return it == running_.end() || it->second < limit_;
}

void UserShare::started(const Job& job) {
  if (limit_ != 0) ++running_[FoldCase(job.jobSpec.User.value_or(""))];
}
