// A job file read for intake before the queue is locked: opened as a file
// someone else placed (no link followed, no blocking, fstat on the open
// descriptor, at most kMaxJobFileBytes read) and its owner looked up for the
// intake checks. Nothing is reported here: JobQueue::addJobFile reports what
// it finds, with the queue locked, in the order the files are taken in, so
// the log reads as it would if each file were read where it is taken in.
#pragma once

#include <string>

#include "daemon/queue/intake.h"
#include "platform/files.h"
#include "platform/os_error.h"

struct JobFileRead {
  std::string path;
  ApiRet openRc = NO_ERROR;  // of the open
  ApiRet rc = NO_ERROR;      // of the open or else of the read
  FileFacts facts;           // of the open descriptor
  std::string text;          // when rc is 0
  FileOwner owner;
};

// Reads the job files of one scan cycle (the owners' look-ups are kept for
// the cycle). One thread.
class JobFileReader {
 public:
  JobFileRead read(const std::string& path);

 private:
  OwnerLookups owners_;
};
