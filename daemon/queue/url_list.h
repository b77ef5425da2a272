// Special job files: plain lists of URLs in SpecJobPath, each line becoming a
// job file in JobPath made from the DefaultJob template. Runs on the main
// thread within a scan cycle, with QueueMutex held.
#pragma once

#include <string>

#include "platform/os_error.h"

// Converts the file and removes it once every job file made from it is on the
// disk; answers the result of the removal.
ApiRet convertSpecialJobFile(const std::string& path);
