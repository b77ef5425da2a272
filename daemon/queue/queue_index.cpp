#include "daemon/queue/queue_index.h"

#include <functional>

#include "daemon/config/text_helpers.h"
#include "platform/files.h"

namespace {

// Opening and reading one byte tells whether a file that could not be read
// before can be read now, without a report when it still cannot.
bool Readable(const std::string& path) {
  File file;
  if (file.open(path, OpenAction::kExistingOnly, OpenAccess::kRead) != NO_ERROR) return false;
  char byte;
  size_t got = 0;
  return file.read(&byte, 1, got) == NO_ERROR;
}

size_t Hash(const std::string& text) { return std::hash<std::string>{}(text); }

}  // namespace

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

Text JobQueue::Index::textToTakeIn(const std::string& path) {
  const std::string key = FoldCase(path);
  auto it = refused.find(key);
  if (it != refused.end() && it->second.unreadable && !Readable(path)) return std::nullopt;
  Text text = ReadWholeFile(path);
  if (!text) {
    // Another program may still be writing it: it is tried again later.
    refused[key] = Refused{path, true, 0, 0};
    return std::nullopt;
  }
  if (it != refused.end() && !it->second.unreadable && it->second.size == text->size() &&
      it->second.hash == Hash(*text)) {
    return std::nullopt;
  }
  return text;
}

void JobQueue::Index::refuse(const std::string& path, const std::string& text) {
  refused[FoldCase(path)] = Refused{path, false, text.size(), Hash(text)};
}

void JobQueue::Index::forgetVanished() {
  for (auto it = refused.begin(); it != refused.end();) {
    it = QueryPathExists(it->second.path) != NO_ERROR ? refused.erase(it) : std::next(it);
  }
}
