// Errors that would otherwise be logged at every pass, such as a job folder
// or a special job folder that is missing or cannot be read: each is
// reported once while it lasts, again when its code changes, and once when
// it clears, like the free-space floor. Keyed by what failed (a path). Not
// thread-safe: one owner (the main thread's scan cycles).
#pragma once

#include <map>
#include <string>

#include "platform/os_error.h"

class Logger;

class RepeatedErrors {
 public:
  explicit RepeatedErrors(Logger& log) : log_(log) {}

  // `key` failed with `rc` in this pass; `shown` is the log's text for it.
  void failed(const std::string& key, ApiRet rc, const std::string& shown);
  // `key` worked in this pass; when it had failed, says that it works again.
  void worked(const std::string& key, const std::string& shown);

 private:
  Logger& log_;
  std::map<std::string, ApiRet> failing_;
};
