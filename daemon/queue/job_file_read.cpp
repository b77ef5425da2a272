#include "daemon/queue/job_file_read.h"

JobFileRead JobFileReader::read(const std::string& path) {
  JobFileRead file;
  file.path = path;
  File opened;
  file.openRc = file.rc = opened.openPlaced(path, file.facts);
  if (file.rc == NO_ERROR) file.rc = opened.readCapped(kMaxJobFileBytes, file.text);
  if (file.rc == NO_ERROR) file.owner = owners_.of(path, file.facts);
  return file;
}
