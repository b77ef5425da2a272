// The queue's look-up tables beside its lists: queued jobs by job file name
// and by user and URL, and the job files that were not taken in.
//
// The tables only narrow a search; every answer is checked against the job
// itself and ordered as a walk of the lists would order it. A job is in the
// tables exactly while it is in a list. Guarded by QueueMutex.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>

#include "daemon/queue/queshed.h"

// Case folded as CompareNoCase compares: equal keys for texts it finds equal.
std::string FoldCase(std::string_view text);

struct JobQueue::Index {
  // A job file that was not taken in, and the text it had then.
  struct Refused {
    std::string path;
    bool unreadable = false;
    size_t size = 0;
    size_t hash = 0;
  };

  void add(Job& job);
  void remove(Job& job);
  bool holdsFile(const std::string& path) const;

  // The text of a job file that is not queued, or none when it cannot be read
  // (reported the first time only) or is what was refused before.
  Text textToTakeIn(const std::string& path);
  void refuse(const std::string& path, const std::string& text);
  void accept(const std::string& path) { refused.erase(FoldCase(path)); }
  // Forgets refused files that are gone, so that a new file of the same name
  // is reported again.
  void forgetVanished();

  // Calls `visit` for every queued job whose user and URL fold to these.
  template <typename Visit>
  void forEachNamed(const std::string& user, const std::string& url, Visit visit) const {
    auto [first, last] = byUserUrl.equal_range(UserUrlKey(user, url));
    for (auto it = first; it != last; ++it) visit(it->second);
  }

  static std::string UserUrlKey(std::string_view user, std::string_view url);

  std::unordered_multimap<std::string, Job*> byUserUrl;
  std::unordered_map<std::string, uint32_t> files;  // folded job file name: jobs
  std::unordered_map<std::string, Refused> refused;  // by folded path
};
