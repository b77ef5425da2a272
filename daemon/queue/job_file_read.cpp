#include "daemon/queue/job_file_read.h"

#include <string_view>

bool JobFileReader::openFolderOf(const std::string& path, size_t slash) {
  const std::string_view folder = slash == 0 ? std::string_view("/") : std::string_view(path).substr(0, slash);
  if (!folderTried_ || folder != folderPath_) {
    folderPath_.assign(folder);
    folderTried_ = true;
    // Reached as the open of the whole path reaches it; one that cannot be
    // opened leaves the open of the whole path to say why.
    if (folder_.openRoot(folderPath_) != NO_ERROR) folder_ = DirHandle();
  }
  return folder_.isOpen();
}

JobFileRead JobFileReader::read(const std::string& path) {
  JobFileRead file;
  file.path = path;
  File opened;
  const size_t slash = path.find_last_of('/');
  if (slash != std::string::npos && slash + 1 < path.size() && openFolderOf(path, slash)) {
    file.openRc = folder_.openFile(path.substr(slash + 1), opened, file.facts);
    // Gone since the listing: the whole path tells a missing folder from a
    // missing file, as its report has always told them.
    if (file.openRc == ERROR_FILE_NOT_FOUND) file.openRc = opened.openPlaced(path, file.facts);
  } else {
    file.openRc = opened.openPlaced(path, file.facts);
  }
  file.rc = file.openRc;
  Text text;
  if (file.rc == NO_ERROR) file.rc = opened.readCapped(kMaxJobFileBytes, text.emplace());
  opened.close();
  if (file.rc != NO_ERROR) return file;
  file.owner = owners_.of(path, file.facts);
  file.jobSpec = JobSpec::fromText(path, text, *settings_, file.problems);
  return file;
}
