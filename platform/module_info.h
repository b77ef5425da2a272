// Process information: the executable's full name and the identity of the
// process and the calling thread. Re-entrant.
//
// The numbers keep their classic meaning for scripts that read them:
// - process status: 0 for a process that runs normally (the only state a
//   running daemon can observe of itself);
// - process type: 4 (detached) when standard input is not a terminal, else 2
//   (a text session);
// - thread priority: class in the high byte, level (0 to 31) in the low byte.
//   Real-time scheduling is class 3 with the real-time priority as level; the
//   normal scheduler is class 2 with level -nice for nice 0 and below, and
//   class 1 (idle) with level 20 - nice for positive nice values; the idle
//   scheduler is class 1, level 0;
// - thread ordinal: 1 for the main thread, the other threads numbered from 2
//   in the order in which they first ask.
#pragma once

#include <cstdint>
#include <string>

#include "platform/os_error.h"

// Full name of the running executable (links resolved by the kernel).
[[nodiscard]] ApiRet QueryModuleName(std::string& path);
// The machine's host name.
[[nodiscard]] ApiRet QueryHostName(std::string& name);

constexpr uint32_t kProcessStatusRunning = 0;
constexpr uint32_t kProcessTypeWindowedText = 2;
constexpr uint32_t kProcessTypeDetached = 4;
constexpr uint32_t kPriorityClassIdle = 1;
constexpr uint32_t kPriorityClassRegular = 2;
constexpr uint32_t kPriorityClassTimeCritical = 3;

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
