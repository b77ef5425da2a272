/*
 * Asks Linux directly for the host name, the executable's path, the process ids and the calling
 * thread's identity. The two string queries return an error code and leave their output untouched
 * on failure, while the info structs are filled without an error path. The ordinal counter is the
 * one state shared between threads.
 */
#include "platform/module_info.h"

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <vector>

namespace {

// Thread ordinals: the main thread is 1, the others are numbered in the order
// in which they first ask.
std::atomic<uint32_t> nextOrdinal{2};
thread_local uint32_t threadOrdinal = 0;

uint32_t Ordinal() {
  if (threadOrdinal == 0) {
    threadOrdinal = ::gettid() == ::getpid() ? 1 : nextOrdinal.fetch_add(1);
  }
  return threadOrdinal;
}

uint32_t Priority() {
  int policy = ::sched_getscheduler(0);
  if (policy == SCHED_FIFO || policy == SCHED_RR) {
    struct sched_param param{};
    ::sched_getparam(0, &param);
    return (kPriorityClassTimeCritical << 8) |
           static_cast<uint32_t>(std::clamp(param.sched_priority, 0, 31));
  }
  if (policy == SCHED_IDLE) return kPriorityClassIdle << 8;
  // -1 is also a valid nice value, so only errno, cleared beforehand, tells it from a failure.
  errno = 0;
  int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
  if (nice == -1 && errno != 0) nice = 0;
  if (nice <= 0) return (kPriorityClassRegular << 8) | static_cast<uint32_t>(std::min(-nice, 31));
  // Nice 5 gives (1 << 8) | 15 = 271; nice -5 gives 517 in the line above.
  return (kPriorityClassIdle << 8) | static_cast<uint32_t>(std::max(20 - nice, 0));
}

}  // namespace

ApiRet QueryHostName(std::string& name) {
  char buffer[256] = {};
  if (::gethostname(buffer, sizeof buffer - 1) != 0) return MapErrno(errno);
  name = buffer;
  return NO_ERROR;
}

ApiRet QueryModuleName(std::string& path) {
  std::vector<char> buffer(256);
  for (;;) {
    ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return MapErrno(errno);
    // readlink cuts a long path without an error, so a completely filled buffer may be incomplete
    // and is doubled, from 256 up to 65536 bytes.
    if (static_cast<size_t>(n) < buffer.size()) {
      path.assign(buffer.data(), static_cast<size_t>(n));
      return NO_ERROR;
    }
    if (buffer.size() >= 65536) return ERROR_FILENAME_EXCED_RANGE;
    buffer.resize(buffer.size() * 2);
  }
}

ProcessInfo QueryProcessInfo() {
  ProcessInfo info;
  info.pid = static_cast<uint32_t>(::getpid());
  info.ppid = static_cast<uint32_t>(::getppid());
  info.status = kProcessStatusRunning;
  info.type = ::isatty(STDIN_FILENO) ? kProcessTypeWindowedText : kProcessTypeDetached;
  return info;
}

ThreadInfo QueryThreadInfo() {
  ThreadInfo info;
  info.ordinal = Ordinal();
  info.tid = static_cast<uint32_t>(::gettid());
  info.priority = Priority();
  return info;
}
