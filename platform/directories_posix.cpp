#include "platform/directories.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <string_view>

namespace {

bool EqualNoCaseAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x += 'a' - 'A';
    if (y >= 'A' && y <= 'Z') y += 'a' - 'A';
    if (x != y) return false;
  }
  return true;
}

}  // namespace

// The open directory and the two halves of the name pattern around its `*`
// (a pattern without `*` names one file).
struct DirSearch::State {
  DIR* dir = nullptr;
  std::string head;
  std::string tail;
  bool star = false;
  std::vector<std::string> links;

  ~State() {
    if (dir) ::closedir(dir);
  }

  bool matches(std::string_view name) const {
    if (!star) return EqualNoCaseAscii(name, head);
    if (name.size() < head.size() + tail.size()) return false;
    return EqualNoCaseAscii(name.substr(0, head.size()), head) &&
           EqualNoCaseAscii(name.substr(name.size() - tail.size()), tail);
  }

  // Regular files only: symbolic links are not followed, so a link is never
  // handed out (neither to a file nor to a directory); it is noted.
  bool isRegularFile(const dirent* entry) {
    if (entry->d_type == DT_REG) return true;
    bool link = entry->d_type == DT_LNK;
    bool regular = false;
    if (entry->d_type == DT_UNKNOWN) {
      struct stat st;
      if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
      link = S_ISLNK(st.st_mode);
      regular = S_ISREG(st.st_mode);
    }
    if (link) links.emplace_back(entry->d_name);
    return regular;
  }
};

DirSearch::DirSearch() = default;

DirSearch::~DirSearch() = default;

void DirSearch::close() { state_.reset(); }

const std::vector<std::string>& DirSearch::skippedLinks() const {
  static const std::vector<std::string> kNone;
  return state_ ? state_->links : kNone;
}

ApiRet DirSearch::findFirst(const std::string& pattern, Names& names, size_t& count) {
  close();
  count = 0;
  if (pattern.find('\0') != std::string::npos) return ERROR_INVALID_PARAMETER;
  size_t slash = pattern.find_last_of("/\\");
  std::string directory;
  std::string name;
  if (slash == std::string::npos) {
    directory = ".";
    name = pattern;
  } else {
    directory = slash == 0 ? std::string("/") : pattern.substr(0, slash);
    name = pattern.substr(slash + 1);
  }
  for (char& c : directory) {
    if (c == '\\') c = '/';
  }
  auto state = std::make_unique<State>();
  size_t star = name.find('*');
  if (star != std::string::npos) {
    if (name.find('*', star + 1) != std::string::npos) return ERROR_INVALID_PARAMETER;
    state->star = true;
    state->head = name.substr(0, star);
    state->tail = name.substr(star + 1);
  } else {
    state->head = name;
  }
  if (name.empty()) return ERROR_INVALID_PARAMETER;

  state->dir = ::opendir(directory.c_str());
  if (!state->dir) {
    int err = errno;
    // The directory is the path part of the pattern.
    return err == ENOENT || err == ENOTDIR ? ERROR_PATH_NOT_FOUND : MapErrno(err);
  }
  state_ = std::move(state);
  return findNext(names, count);
}

ApiRet DirSearch::findNext(Names& names, size_t& count) {
  count = 0;
  if (!state_) return ERROR_INVALID_HANDLE;
  state_->links.clear();
  while (count < kNamesPerCall) {
    errno = 0;
    const dirent* entry = ::readdir(state_->dir);
    if (!entry) {
      if (errno != 0 && count == 0) return MapErrno(errno);
      break;
    }
    if (entry->d_name[0] == '.') continue;  // hidden, and the . and .. entries
    if (!state_->matches(entry->d_name) || !state_->isRegularFile(entry)) continue;
    names[count++] = entry->d_name;
  }
  return count == 0 ? ERROR_NO_MORE_FILES : NO_ERROR;
}
