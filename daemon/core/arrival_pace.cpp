#include "daemon/core/arrival_pace.h"

#include <algorithm>
#include <utility>

namespace {

constexpr char kJobs = 'j';
constexpr char kSpecial = 's';

}  // namespace

void ArrivalPace::pace(FolderArrivals& seen, uint64_t nowMs) {
  forgetOld(nowMs);
  paceFolder(kJobs, seen.jobs, nowMs);
  paceFolder(kSpecial, seen.special, nowMs);
  if (dueAt_ == 0 || nowMs < dueAt_) return;
  // The time of the earliest has come: all go, and are seen as gone now.
  for (const std::string& key : waiting_) {
    seen_[key] = Seen{nowMs, false};
    (key[0] == kJobs ? seen.jobs : seen.special).push_back(key.substr(1));
  }
  waiting_.clear();
  dueAt_ = 0;
}

void ArrivalPace::paceFolder(char folder, std::vector<std::string>& names, uint64_t nowMs) {
  std::erase_if(names, [&](const std::string& name) {
    std::string key = folder + name;
    auto [it, fresh] = seen_.try_emplace(key, Seen{nowMs, false});
    Seen& last = it->second;
    if (last.waiting) return true;
    if (fresh || nowMs - last.wentAt >= gapMs_) {
      last.wentAt = nowMs;
      return false;
    }
    last.waiting = true;
    waiting_.push_back(std::move(key));
    const uint64_t due = last.wentAt + gapMs_;
    dueAt_ = dueAt_ == 0 ? due : std::min(dueAt_, due);
    return true;
  });
}

void ArrivalPace::forgetOld(uint64_t nowMs) {
  // Once a gap: what went longer ago than that is new again anyway.
  if (nowMs - forgotAt_ < gapMs_) return;
  forgotAt_ = nowMs;
  std::erase_if(seen_, [&](const auto& entry) { return !entry.second.waiting && nowMs - entry.second.wentAt >= gapMs_; });
}
