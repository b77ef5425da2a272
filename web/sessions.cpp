/*
 * Keeps login sessions and recent login failures in memory, the two classes each under a mutex of
 * their own. Callers pass in the time in milliseconds, so calls on one object must all use the
 * same clock. No timer runs: expired entries go when a later call comes across them.
 */
#include "web/sessions.h"

#include <algorithm>
#include <vector>

#include "web/user_book.h"

Session SessionStore::create(const std::string& user, int64_t nowMs) {
  Session session{RandomSecret(), RandomSecret(), user, nowMs};
  std::lock_guard<std::mutex> lock(mutex_);
  // Idle sessions go first, so a live one is pushed out only when live ones alone fill the store.
  dropIdle(nowMs);
  // A flood of logins pushes out the sessions that were idle longest.
  while (sessions_.size() >= maxSessions_) {
    auto oldest = std::min_element(sessions_.begin(), sessions_.end(), [](const auto& a, const auto& b) {
      return a.second.lastSeenMs < b.second.lastSeenMs;
    });
    sessions_.erase(oldest);
  }
  sessions_[session.id] = session;
  return session;
}

std::optional<Session> SessionStore::find(const std::string& id, int64_t nowMs, bool touch) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = sessions_.find(id);
  if (it == sessions_.end()) return std::nullopt;
  // A session idle for exactly idleMs_ still lives; one millisecond more and it is erased here.
  if (nowMs - it->second.lastSeenMs > idleMs_) {
    sessions_.erase(it);
    return std::nullopt;
  }
  if (touch) it->second.lastSeenMs = nowMs;
  return it->second;
}

void SessionStore::end(const std::string& id) {
  std::lock_guard<std::mutex> lock(mutex_);
  sessions_.erase(id);
}

void SessionStore::dropIdle(int64_t nowMs) {
  std::erase_if(sessions_, [&](const auto& entry) { return nowMs - entry.second.lastSeenMs > idleMs_; });
}

int LoginLimiter::recent(const std::string& key, int64_t nowMs) {
  auto it = failures_.find(key);
  if (it == failures_.end()) return 0;
  // A failure at 1000 still counts at 60999 and is dropped at 61000.
  std::erase_if(it->second, [&](int64_t at) { return nowMs - at >= kWindowMs; });
  if (it->second.empty()) {
    failures_.erase(it);
    return 0;
  }
  return static_cast<int>(it->second.size());
}

bool LoginLimiter::allowed(const std::string& name, const std::string& address, int64_t nowMs) {
  std::lock_guard<std::mutex> lock(mutex_);
  return recent("n:" + name, nowMs) < kMaxFailures && recent("a:" + address, nowMs) < kMaxFailures;
}

int64_t LoginLimiter::failed(const std::string& name, const std::string& address, int64_t nowMs) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (failures_.size() > 100000) failures_.clear();  // a flood of names must not eat the memory
  // The prefixes keep a name and an address with the same text apart in the one map.
  failures_["n:" + name].push_back(nowMs);
  failures_["a:" + address].push_back(nowMs);
  // The worse count decides: 3 failures for the name and 4 for the address give 800 ms, and from 5
  // on it stays at 1000.
  const int count = std::max(recent("n:" + name, nowMs), recent("a:" + address, nowMs));
  return std::min<int64_t>(200 * count, 1000);
}
