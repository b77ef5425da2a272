#include "daemon/core/directory_scan.h"

#include <string_view>

#include "daemon/config/text_helpers.h"
#include "daemon/core/skipped_links.h"
#include "daemon/log/log.h"
#include "daemon/log/log_text.h"
#include "daemon/log/repeated_errors.h"
#include "platform/directories.h"
#include "platform/files.h"

namespace {

// A path the daemon could not hold is passed over with a report rather than
// cut to a name that would mean another file.
bool Holdable(Logger& log, const std::string& path) {
  if (path.size() <= kMaxPath) return true;
  ReportOsError(log, ERROR_FILENAME_EXCED_RANGE, "%s", LogSafe(path).c_str());
  return false;
}

// Whether a name that the search would list matches "*" and `suffix`.
bool Listed(const std::string& name, const std::string& suffix) {
  if (name.empty() || name[0] == '.' || name.find('/') != std::string::npos) return false;
  return name.size() >= suffix.size() && EqualNoCase(std::string_view(name).substr(name.size() - suffix.size()), suffix);
}

}  // namespace

void ScanDirectory(Logger& log, const std::string& directory, const std::string& suffix,
                   const std::function<void(const std::string& path)>& handle, SkippedLinks* links,
                   RepeatedErrors* errors) {
  const std::string pattern = directory + "/*" + suffix;
  DirSearch search;
  DirSearch::Names names;
  size_t count = 0;
  ApiRet rc = search.findFirst(pattern, names, count);
  if (rc != NO_ERROR && rc != ERROR_NO_MORE_FILES) {
    if (errors) {
      errors->failed(pattern, rc, LogSafe(pattern));
    } else {
      ReportOsError(log, rc, "%s", LogSafe(pattern).c_str());
    }
    return;
  }
  if (errors) errors->worked(pattern, LogSafe(pattern));
  // One path for the whole scan: only its name part changes.
  std::string path = directory + "/";
  const size_t nameAt = path.size();
  while (rc == NO_ERROR || (rc == ERROR_NO_MORE_FILES && !search.skippedLinks().empty())) {
    if (links) {
      for (const std::string& name : search.skippedLinks()) links->seen(path.substr(0, nameAt) + name);
    }
    for (size_t i = 0; i < count; ++i) {
      path.resize(nameAt);
      path += names[i];
      if (Holdable(log, path)) handle(path);
    }
    if (count < DirSearch::kNamesPerCall) break;
    rc = search.findNext(names, count);
  }
}

void ScanNamed(Logger& log, const std::string& directory, const std::string& name, const std::string& suffix,
               const std::function<void(const std::string& path)>& handle, SkippedLinks* links) {
  if (!Listed(name, suffix)) return;
  const std::string path = directory + "/" + name;
  switch (QueryPathKind(path)) {
    case FileFacts::Kind::kRegular:
      if (Holdable(log, path)) handle(path);
      break;
    case FileFacts::Kind::kLink:
      if (links) links->seen(path);
      break;
    default:
      break;  // gone again, or no file
  }
}
