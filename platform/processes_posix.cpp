#include "platform/processes.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <mutex>
#include <sstream>
#include <string>

extern char** environ;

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

std::string SearchedPath() {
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
  const std::string dirs = SearchedPath();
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

// Signals 32 and 33 belong to the thread library and keep their actions.
bool ResettableSignal(int signal, int firstRealTime) {
  return signal != SIGKILL && signal != SIGSTOP && (signal < 32 || signal >= firstRealTime);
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
struct Children {
  std::mutex lock;
  std::set<pid_t> groups;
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
  bool leaderReaped = false;
  bool gone = false;  // no member left that this process could reach
};

void BecomeSubreaper() { ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0); }

void ForgetResolvedPrograms() {
  ResolvedPrograms& resolved = Resolved();
  std::lock_guard<std::mutex> hold(resolved.lock);
  resolved.programs.clear();
}

// The child runs on the starting thread's memory until its exec (vfork), so
// it makes system calls only. It gets every signal at its default action and
// an empty mask (the daemon blocks its termination signals and ignores
// SIGPIPE), a process group of its own, none of the daemon's descriptors
// beyond the standard three, and it is killed when the thread that started it
// goes: a daemon killed outright leaves no download running beside the one
// its next start makes for the same job.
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

  struct sigaction byDefault {};
  byDefault.sa_handler = SIG_DFL;
  sigset_t none;
  sigemptyset(&none);
  const pid_t parent = ::getpid();
  const int firstRealTime = SIGRTMIN;
  const struct rlimit sizeLimit = {static_cast<rlim_t>(fileSizeLimit), static_cast<rlim_t>(fileSizeLimit)};
  // A failed exec sends its errno down this pipe; a successful one closes it.
  int errors[2];
  if (::pipe2(errors, O_CLOEXEC) != 0) return MapErrno(errno);
  // The stray children's reaper must not see the child before it is known.
  Children& table = Table();
  std::lock_guard<std::mutex> hold(table.lock);
  pid_t child = ::vfork();
  if (child == 0) {
    for (int signal = 1; signal < NSIG; ++signal) {
      if (ResettableSignal(signal, firstRealTime)) ::sigaction(signal, &byDefault, nullptr);
    }
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
    if (::getppid() != parent) ::_exit(127);
    // Every descriptor from 3 on goes but the error pipe, which the exec closes.
    const unsigned pipeEnd = static_cast<unsigned>(errors[1]);
    if (pipeEnd < 3) {
      ::syscall(SYS_close_range, 3U, ~0U, 0U);
    } else {
      if (pipeEnd > 3) ::syscall(SYS_close_range, 3U, pipeEnd - 1, 0U);
      ::syscall(SYS_close_range, pipeEnd + 1, ~0U, 0U);
    }
    if (fileSizeLimit != 0 && ::setrlimit(RLIMIT_FSIZE, &sizeLimit) != 0) ::_exit(127);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(program.c_str(), args.data(), environ);
    int err = errno;
    (void)!::write(errors[1], &err, sizeof err);
    ::_exit(127);
  }
  const int startErrno = errno;
  ::close(errors[1]);
  if (child < 0) {
    ::close(errors[0]);
    return MapErrno(startErrno);
  }
  // A failed exec (no permission, bad format) comes back here as the
  // start's error, so a start either fails or yields a child.
  int execError = 0;
  ssize_t got;
  do {
    got = ::read(errors[0], &execError, sizeof execError);
  } while (got < 0 && errno == EINTR);
  ::close(errors[0]);
  if (got == static_cast<ssize_t>(sizeof execError)) {
    ::waitpid(child, nullptr, 0);
    return MapErrno(execError);
  }
  auto state = std::make_shared<State>();
  state->pid = child;
  table.groups.insert(child);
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
  if (ApiRet rc = waitEnd(ignored); rc != NO_ERROR) {
    // Not ours to wait for (any more): it is signalled no longer either.
    if (state_) {
      std::lock_guard<std::mutex> hold(table.lock);
      state_->gone = true;
      table.groups.erase(state_->pid);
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
      if (ended == group) state_->leaderReaped = true;
      if (::kill(-group, 0) != 0) {  // no member left, not even a zombie
        state_->gone = true;
        table.groups.erase(group);
        return NO_ERROR;
      }
    }
    // Polled: a blocking wait for the group would not wake when a member
    // that has left it ends, and then nothing else might ever wake it.
    siginfo_t info{};
    int rc;
    for (;;) {
      info.si_pid = 0;
      rc = ::waitid(P_PGID, static_cast<id_t>(group), &info, WEXITED | WNOHANG | WNOWAIT);
      if (rc != 0 && errno == EINTR) continue;
      if (rc != 0 || info.si_pid > 0) break;
      ::usleep(kGroupPollMs * 1000);
    }
    if (rc != 0) {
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
  const pid_t own = ::getpgrp();
  std::lock_guard<std::mutex> hold(table.lock);
  for (;;) {
    siginfo_t info{};
    info.si_pid = 0;
    if (::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == 0) return;
    const pid_t ended = info.si_pid;
    if (table.groups.count(ended) != 0) return;  // a run's child: its reap looks again
    const pid_t group = ::getpgid(ended);
    if (group >= 0 && table.groups.count(group) != 0) return;  // of a run's group: the same
    if (group < 0 || group == own) {
      ReapListedStrays(table, own);
      return;
    }
    (void)::waitpid(ended, nullptr, WNOHANG);
  }
}
