#include "daemon/queue/queue_index.h"

#include "daemon/config/text_helpers.h"

std::string FoldCase(std::string_view text) {
  // CompareNoCase reads an ended text as NUL, so trailing NULs do not count.
  while (!text.empty() && text.back() == '\0') text.remove_suffix(1);
  std::string folded(text);
  for (char& c : folded) c = static_cast<char>(LowerCase866(static_cast<unsigned char>(c)));
  return folded;
}

std::string JobQueue::Index::UserUrlKey(std::string_view user, std::string_view url) {
  std::string key = FoldCase(user);
  key += '\0';
  key += FoldCase(url);
  return key;
}

void JobQueue::Index::add(Job& job) {
  const JobSpec& spec = job.spec;
  if (spec.FileJobName) ++files[FoldCase(*spec.FileJobName)];
  if (spec.User && spec.URL) byUserUrl.emplace(UserUrlKey(*spec.User, *spec.URL), &job);
}

void JobQueue::Index::remove(Job& job) {
  const JobSpec& spec = job.spec;
  if (spec.FileJobName) {
    auto it = files.find(FoldCase(*spec.FileJobName));
    if (it != files.end() && --it->second == 0) files.erase(it);
  }
  if (spec.User && spec.URL) {
    auto [first, last] = byUserUrl.equal_range(UserUrlKey(*spec.User, *spec.URL));
    for (auto it = first; it != last; ++it) {
      if (it->second == &job) {
        byUserUrl.erase(it);
        break;
      }
    }
  }
}

bool JobQueue::Index::holdsFile(const std::string& path) const { return files.count(FoldCase(path)) != 0; }
