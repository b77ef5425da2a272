// Process information: the executable's full name and the identity of the
// process and the calling thread. Re-entrant.
#pragma once

#include <cstdint>
#include <string>

#include "platform/os_error.h"

// Full name of the running executable (links resolved by the kernel).
[[nodiscard]] ApiRet QueryModuleName(std::string& path);

struct ProcessInfo {
  uint32_t pid = 0;
  uint32_t ppid = 0;
  uint32_t status = 0;  // process status flags
  uint32_t type = 0;    // process type
};

struct ThreadInfo {
  uint32_t ordinal = 0;   // small number of the thread inside the process
  uint32_t tid = 0;       // the system's thread id
  uint32_t priority = 0;  // scheduling class and level in one number
};

ProcessInfo QueryProcessInfo();
ThreadInfo QueryThreadInfo();
