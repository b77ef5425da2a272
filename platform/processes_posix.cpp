#include "platform/processes.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>

extern char** environ;

// The C library's own clone, under the name that a race checker's wrapper
// of clone (which takes every clone for a fork) leaves alone.
extern "C" int __clone(int (*body)(void*), void* stack, int flags, void* arg, ...);

namespace {

// The program a word names: itself when it holds a "/", else the first
// executable regular file of that name in `dirs` (a PATH value). Searched
// before the child exists, since the child may only make system calls.
int SearchPath(const std::string& word, const std::string& dirs, std::string& program) {
  int err = ENOENT;
  size_t start = 0;
  for (;;) {
    size_t colon = dirs.find(':', start);
    std::string dir = dirs.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + word;
    struct stat info;
    if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
      if (::access(candidate.c_str(), X_OK) == 0) {
        program = candidate;
        return 0;
      }
      err = EACCES;
    }
    if (colon == std::string::npos) return err;
    start = colon + 1;
  }
}

// What the PATH search found, kept while PATH keeps its value: the same
// downloader starts for every job. Dropped as a whole by
// ForgetResolvedPrograms and when PATH changes; an entry whose file no longer
// starts is searched again. The process has one PATH, so there is one.
struct ResolvedPrograms {
  std::mutex lock;
  std::string path;  // the PATH value the entries were found on
  std::map<std::string, std::string> programs;
};

ResolvedPrograms& Resolved() {
  static ResolvedPrograms* resolved = new ResolvedPrograms;  // never destroyed: detached threads start children
  return *resolved;
}

const char* SearchedPath() {
  const char* path = ::getenv("PATH");
  return path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
}

// Resolves `word` as SearchPath does, from what was found before when it can;
// `cached` tells whether the answer came from there.
int ResolveProgram(const std::string& word, std::string& program, bool& cached) {
  cached = false;
  if (word.find('/') != std::string::npos) {
    program = word;
    return 0;
  }
  const char* dirs = SearchedPath();
  ResolvedPrograms& resolved = Resolved();
  {
    std::lock_guard<std::mutex> hold(resolved.lock);
    if (resolved.path != dirs) {
      resolved.programs.clear();
      resolved.path = dirs;
    }
    auto found = resolved.programs.find(word);
    if (found != resolved.programs.end()) {
      program = found->second;
      cached = true;
      return 0;
    }
  }
  if (int err = SearchPath(word, dirs, program); err != 0) return err;
  std::lock_guard<std::mutex> hold(resolved.lock);
  if (resolved.path == dirs) resolved.programs[word] = program;
  return 0;
}

// Drops what was found for `word`, after its file failed to start.
void ForgetProgram(const std::string& word) {
  ResolvedPrograms& resolved = Resolved();
  std::lock_guard<std::mutex> hold(resolved.lock);
  resolved.programs.erase(word);
}

// What the child of a start needs, on the starting thread's stack, which the
// child shares until its exec; the starting thread is suspended meanwhile.
struct ChildStart {
  const char* program;
  char* const* argv;
  pid_t parent;
  int firstRealTime;
  uint64_t fileSizeLimit;  // 0: none
  int execError = 0;       // set by the child when its exec failed
};

// The kernel's own form of a signal action; the child resets actions
// through the system call itself.
struct KernelSignalAction {
  void (*handler)(int) = SIG_DFL;
  unsigned long flags = 0;
  void (*restorer)() = nullptr;
  uint64_t mask = 0;
};

// The child until its exec. It runs on the starter's memory with the
// starter's thread-local data, so it makes raw system calls and nothing
// else: no library function that keeps state (a checker's wrappers do).
// It gets every signal at its default action (signals 32 and 33 belong to
// the thread library) and an empty mask (the daemon blocks its termination
// signals and ignores SIGPIPE), a process group of its own, none of the
// daemon's descriptors beyond the standard three, and it is killed when the
// thread that started it goes: a daemon killed outright leaves no download
// running beside the one its next start makes for the same job.
__attribute__((no_sanitize("address", "thread", "undefined"))) int RunChild(void* argument) {
  ChildStart& start = *static_cast<ChildStart*>(argument);
  const KernelSignalAction byDefault;
  constexpr size_t kMaskBytes = sizeof(uint64_t);
  for (int signal = 1; signal < NSIG; ++signal) {
    if (signal == SIGKILL || signal == SIGSTOP || (signal >= 32 && signal < start.firstRealTime)) continue;
    ::syscall(SYS_rt_sigaction, signal, &byDefault, nullptr, kMaskBytes);
  }
  ::syscall(SYS_setpgid, 0, 0);
  ::syscall(SYS_prctl, PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
  if (::syscall(SYS_getppid) != start.parent) ::syscall(SYS_exit_group, 127);
  ::syscall(SYS_close_range, 3U, ~0U, 0U);
  const struct rlimit sizeLimit = {static_cast<rlim_t>(start.fileSizeLimit), static_cast<rlim_t>(start.fileSizeLimit)};
  if (start.fileSizeLimit != 0 && ::syscall(SYS_prlimit64, 0, RLIMIT_FSIZE, &sizeLimit, nullptr) != 0) {
    ::syscall(SYS_exit_group, 127);
  }
  const uint64_t none = 0;
  ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &none, nullptr, kMaskBytes);
  ::syscall(SYS_execve, start.program, start.argv, environ);
  start.execError = errno;
  ::syscall(SYS_exit_group, 127);
  return 127;
}

// Room for RunChild's few frames.
constexpr size_t kChildStackBytes = 16 * 1024;

// This process's id, asked once; a forked copy asks again.
std::atomic<pid_t> ownPid{0};

pid_t OwnPid() {
  pid_t pid = ownPid.load(std::memory_order_relaxed);
  if (pid != 0) return pid;
  static const bool registered = ::pthread_atfork(nullptr, nullptr, [] { ownPid.store(0); }) == 0;
  pid = ::getpid();
  if (registered) ownPid.store(pid, std::memory_order_relaxed);
  return pid;
}

// The started children not yet reaped, where the SIGCHLD handler looks
// without a lock; a child that finds no free slot is simply not in it. The
// process has one set of children, so there is one.
struct AwaitedChildren {
  static constexpr int kSlots = 64;
  std::atomic<pid_t> slots[kSlots] = {};
};
static_assert(std::atomic<pid_t>::is_always_lock_free, "read in a signal handler");

AwaitedChildren awaitedChildren;

// The slot that now holds `pid`, or -1.
int Await(pid_t pid) {
  for (int slot = 0; slot < AwaitedChildren::kSlots; ++slot) {
    pid_t free = 0;
    if (awaitedChildren.slots[slot].compare_exchange_strong(free, pid)) return slot;
  }
  return -1;
}

void Unawait(int& slot) {
  if (slot >= 0) awaitedChildren.slots[slot].store(0);
  slot = -1;
}

uint32_t TerminationOf(int signal) {
  switch (signal) {
    case SIGTERM:
    case SIGKILL:
      return TC_KILLPROCESS;
    case SIGSEGV:
    case SIGBUS:
    case SIGILL:
    case SIGFPE:
      return TC_TRAP;
    default:
      return TC_EXCEPTION;
  }
}

// How often the wait for what a child left of its group looks again.
constexpr unsigned kGroupPollMs = 20;

// Every started child whose group has members left unreaped, by group id.
// Starting, reaping and signalling hold its lock, so a group is known here
// exactly while its number cannot belong to another group. The process has
// one set of children, so there is one table; it lives until the process ends.
// A child is in no group of the table from its start until its number is
// known: the stray sweep is put off meanwhile and run by the last start.
struct Children {
  std::mutex lock;
  std::set<pid_t> groups;
  unsigned starting = 0;      // starts whose child is not yet in `groups`
  bool sweepWanted = false;   // a sweep was put off for them
};

Children& Table() {
  static Children* table = new Children;  // never destroyed: detached threads may still signal
  return *table;
}

// The process group of our child `pid`, read from /proc; -1 when unknown.
pid_t GroupOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // pid (comm) state ppid pgrp ...; comm may hold blanks and parentheses.
  size_t close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(text.substr(close + 1));
  std::string state;
  long ppid = 0, pgrp = -1;
  if (!(fields >> state >> ppid >> pgrp)) return -1;
  return static_cast<pid_t>(pgrp);
}

// The ids of this process's children, from every thread's list.
std::vector<pid_t> OwnChildren() {
  std::vector<pid_t> children;
  DIR* tasks = ::opendir("/proc/self/task");
  if (tasks == nullptr) return children;
  while (struct dirent* entry = ::readdir(tasks)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream in(std::string("/proc/self/task/") + entry->d_name + "/children");
    long child;
    while (in >> child) children.push_back(static_cast<pid_t>(child));
  }
  ::closedir(tasks);
  return children;
}

}  // namespace

struct ChildProcess::State {
  pid_t pid = 0;
  int awaited = -1;  // the child's slot in awaitedChildren until it is reaped
  std::atomic<bool> endSeen{false};  // waitEnd has seen the child end
  bool leaderReaped = false;
  bool gone = false;  // no member left that this process could reach
  ~State() { Unawait(awaited); }
};

bool IsAwaitedChild(int pid) {
  if (pid <= 0) return false;
  for (const std::atomic<pid_t>& slot : awaitedChildren.slots) {
    if (slot.load() == pid) return true;
  }
  return false;
}

void BecomeSubreaper() { ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0); }

void ForgetResolvedPrograms() {
  ResolvedPrograms& resolved = Resolved();
  std::lock_guard<std::mutex> hold(resolved.lock);
  resolved.programs.clear();
}

ApiRet ChildProcess::start(const std::vector<std::string>& argv, uint64_t fileSizeLimit) {
  state_.reset();
  if (argv.empty() || argv[0].empty()) return ERROR_INVALID_PARAMETER;
  std::string program;
  bool cached = false;
  if (int err = ResolveProgram(argv[0], program, cached); err != 0) return MapErrno(err);
  ApiRet rc = startProgram(program, argv, fileSizeLimit);
  // The file found before may be gone or changed: search again, once.
  if (rc != NO_ERROR && cached) {
    ForgetProgram(argv[0]);
    if (int err = ResolveProgram(argv[0], program, cached); err != 0) return MapErrno(err);
    rc = startProgram(program, argv, fileSizeLimit);
  }
  return rc;
}

ApiRet ChildProcess::startProgram(const std::string& program, const std::vector<std::string>& argv,
                                  uint64_t fileSizeLimit) {
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  ChildStart request{program.c_str(), args.data(), OwnPid(), SIGRTMIN, fileSizeLimit};

  Children& table = Table();
  {
    std::lock_guard<std::mutex> hold(table.lock);
    ++table.starting;
  }
  // This thread waits until the child has made its exec or ended (CLONE_VFORK),
  // so a failed exec has left its errno in `request` by then.
  alignas(16) char stack[kChildStackBytes];
  const pid_t child = __clone(RunChild, stack + sizeof stack, CLONE_VM | CLONE_VFORK | SIGCHLD, &request);
  const int startErrno = errno;
  const bool started = child > 0 && request.execError == 0;
  std::shared_ptr<State> state;
  if (started) {
    state = std::make_shared<State>();
    state->pid = child;
    state->awaited = Await(child);
  } else if (child > 0) {
    while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  bool sweep = false;
  {
    std::lock_guard<std::mutex> hold(table.lock);
    if (started) table.groups.insert(child);
    sweep = --table.starting == 0 && std::exchange(table.sweepWanted, false);
  }
  if (sweep) ReapStrayChildren();
  if (child < 0) return MapErrno(startErrno);
  if (!started) return MapErrno(request.execError);
  state_ = std::move(state);
  return NO_ERROR;
}

uint32_t ChildProcess::pid() const { return state_ ? static_cast<uint32_t>(state_->pid) : 0; }

ApiRet ChildProcess::waitEnd(ChildResult& result) const {
  result = ChildResult{};
  if (!state_) return ERROR_INVALID_PARAMETER;
  siginfo_t info{};
  int rc;
  do {
    rc = ::waitid(P_PID, static_cast<id_t>(state_->pid), &info, WEXITED | WNOWAIT);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return MapErrno(errno);
  state_->endSeen.store(true, std::memory_order_relaxed);
  if (info.si_code == CLD_EXITED) {
    result.termination = TC_EXIT;
    result.exitCode = static_cast<uint32_t>(info.si_status);
  } else {
    result.termination = TerminationOf(info.si_status);
  }
  return NO_ERROR;
}

ApiRet ChildProcess::reap() const {
  const ApiRet rc = reapGroup();
  // A stray that ended while this group's member stood first in the wait's
  // answer was passed over; it is seen now.
  ReapStrayChildren();
  return rc;
}

ApiRet ChildProcess::reapGroup() const {
  ChildResult ignored;
  Children& table = Table();
  ApiRet rc = state_ ? NO_ERROR : ERROR_INVALID_PARAMETER;
  if (rc == NO_ERROR && !state_->endSeen.load(std::memory_order_relaxed)) rc = waitEnd(ignored);
  if (rc != NO_ERROR) {
    // Not ours to wait for (any more): it is signalled no longer either.
    if (state_) {
      std::lock_guard<std::mutex> hold(table.lock);
      state_->gone = true;
      table.groups.erase(state_->pid);
      Unawait(state_->awaited);
    }
    return rc;
  }
  const pid_t group = state_->pid;
  // Each member is reaped only once it has ended, under the table's lock,
  // and the group is given up in the same step once nothing of it is left:
  // a signal can never reach a number that has been freed. Members whose
  // parents ended come to this process, its subreaper, one after the other.
  pid_t ended = group;
  for (;;) {
    {
      std::lock_guard<std::mutex> hold(table.lock);
      while (::waitpid(ended, nullptr, 0) < 0 && errno == EINTR) {
      }
      if (ended == group) {
        state_->leaderReaped = true;
        Unawait(state_->awaited);  // before the sweep that follows the reap
      }
      if (::kill(-group, 0) != 0) {  // no member left, not even a zombie
        state_->gone = true;
        table.groups.erase(group);
        return NO_ERROR;
      }
    }
    // Polled: a blocking wait for the group would not wake when a member
    // that has left it ends, and then nothing else might ever wake it.
    siginfo_t info{};
    int waited;
    for (;;) {
      info.si_pid = 0;
      waited = ::waitid(P_PGID, static_cast<id_t>(group), &info, WEXITED | WNOHANG | WNOWAIT);
      if (waited != 0 && errno == EINTR) continue;
      if (waited != 0 || info.si_pid > 0) break;
      ::usleep(kGroupPollMs * 1000);
    }
    if (waited != 0) {
      // Members are left, but none of them is a child of ours: they are
      // their living parents' to wait for.
      std::lock_guard<std::mutex> hold(table.lock);
      state_->gone = true;
      table.groups.erase(group);
      return NO_ERROR;
    }
    ended = info.si_pid;
  }
}

ApiRet ChildProcess::signal(int number) const {
  if (!state_) return ERROR_INVALID_PARAMETER;
  std::lock_guard<std::mutex> hold(Table().lock);
  if (state_->gone) return NO_ERROR;
  if (::kill(-state_->pid, number) == 0) return NO_ERROR;
  // The child may have left its group (its own session); it is still ours.
  if (!state_->leaderReaped && ::kill(state_->pid, number) == 0) return NO_ERROR;
  return MapErrno(errno);
}

ApiRet ChildProcess::terminate() const { return signal(SIGTERM); }

ApiRet ChildProcess::kill() const { return signal(SIGKILL); }

namespace {

// Reaps, from every thread's list of children, the ended ones that no known
// group holds and that are not of the process's own group.
void ReapListedStrays(const Children& table, pid_t own) {
  for (pid_t child : OwnChildren()) {
    if (table.groups.count(child) != 0) continue;
    const pid_t group = GroupOf(child);
    if (group < 0 || group == own || table.groups.count(group) != 0) continue;
    (void)::waitpid(child, nullptr, WNOHANG);  // a child still running stays
  }
}

}  // namespace

// Most of the time no child has ended, or the one that has is a run's, and
// its reap looks again once done: one wait that reaps nothing tells both.
// Only a child of the own group, which may stand before strays in the
// kernel's answer, needs the look at every thread's list.
void ReapStrayChildren() {
  Children& table = Table();
  std::lock_guard<std::mutex> hold(table.lock);
  // A child that a start has just made is not known here yet: it, or what
  // it started, would be taken for a stray.
  if (table.starting != 0) {
    table.sweepWanted = true;
    return;
  }
  pid_t own = -1;
  for (;;) {
    siginfo_t info{};
    info.si_pid = 0;
    if (::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == 0) return;
    const pid_t ended = info.si_pid;
    if (table.groups.count(ended) != 0) return;  // a run's child: its reap looks again
    const pid_t group = ::getpgid(ended);
    if (group >= 0 && table.groups.count(group) != 0) return;  // of a run's group: the same
    if (own < 0) own = ::getpgrp();
    if (group < 0 || group == own) {
      ReapListedStrays(table, own);
      return;
    }
    (void)::waitpid(ended, nullptr, WNOHANG);
  }
}
