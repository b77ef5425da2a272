// Logged-in browsers: a session per login, known by a random id that the
// cookie carries, with the CSRF token its changes must show. A session ends
// at logout or after an idle time; a new login always gets a new id.
// Thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct Session {
  std::string id;
  std::string csrf;
  std::string user;
  int64_t lastSeenMs = 0;
};

class SessionStore {
 public:
  SessionStore(int64_t idleMs, size_t maxSessions = 10000) : idleMs_(idleMs), maxSessions_(maxSessions) {}

  Session create(const std::string& user, int64_t nowMs);
  // The live session of this id, its idle time started again when `touch`.
  std::optional<Session> find(const std::string& id, int64_t nowMs, bool touch = true);
  void end(const std::string& id);

 private:
  void dropIdle(int64_t nowMs);  // with mutex_ held

  int64_t idleMs_;
  size_t maxSessions_;
  std::mutex mutex_;
  std::map<std::string, Session> sessions_;
};

// Failed logins of the last minute, by login name and by address: each one
// makes the next answer wait longer, and after five for a name or an address
// logins of it are refused until the minute has passed. Thread-safe.
class LoginLimiter {
 public:
  static constexpr int kMaxFailures = 5;
  static constexpr int64_t kWindowMs = 60000;

  // Whether a login of this name from this address may be tried now.
  bool allowed(const std::string& name, const std::string& address, int64_t nowMs);
  // Counts a failure; answers how long to wait before answering it.
  int64_t failed(const std::string& name, const std::string& address, int64_t nowMs);

 private:
  int recent(const std::string& key, int64_t nowMs);  // with mutex_ held

  std::mutex mutex_;
  std::map<std::string, std::vector<int64_t>> failures_;
};
