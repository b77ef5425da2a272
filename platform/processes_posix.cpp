#include "platform/processes.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

extern char** environ;

namespace {

// The program a word names: itself when it holds a "/", else the first
// executable regular file of that name in PATH. Searched before the child
// exists, since the child may only make system calls.
int ResolveProgram(const std::string& word, std::string& program) {
  if (word.find('/') != std::string::npos) {
    program = word;
    return 0;
  }
  const char* path = ::getenv("PATH");
  std::string dirs = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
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

}  // namespace

void BecomeSubreaper() { ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0); }

// The child runs on the starting thread's memory until its exec (vfork), so
// it makes system calls only. It gets every signal at its default action and
// an empty mask (the daemon blocks its termination signals and ignores
// SIGPIPE), a process group of its own, none of the daemon's descriptors
// beyond the standard three, and it is killed when the thread that started it
// goes: a daemon killed outright leaves no download running beside the one
// its next start makes for the same job.
ApiRet StartProcess(const std::vector<std::string>& argv, uint32_t& pid) {
  pid = 0;
  if (argv.empty() || argv[0].empty()) return ERROR_INVALID_PARAMETER;
  std::string program;
  if (int err = ResolveProgram(argv[0], program); err != 0) return MapErrno(err);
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
  // A failed exec sends its errno down this pipe; a successful one closes it.
  int errors[2];
  if (::pipe2(errors, O_CLOEXEC) != 0) return MapErrno(errno);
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
  pid = static_cast<uint32_t>(child);
  return NO_ERROR;
}

ApiRet WaitProcessEnd(uint32_t pid, ChildResult& result) {
  result = ChildResult{};
  siginfo_t info{};
  int rc;
  do {
    rc = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);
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

ApiRet ReapProcessTree(uint32_t pid) {
  int status = 0;
  pid_t got;
  do {
    got = ::waitpid(static_cast<pid_t>(pid), &status, 0);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return MapErrno(errno);
  // The group keeps the child's id as long as one member lives, so no other
  // process can take it meanwhile. Members whose parents ended have been
  // handed to this process as their subreaper; each one reaped can have left
  // further members to it in the same way, until none is left.
  for (;;) {
    got = ::waitpid(-static_cast<pid_t>(pid), &status, 0);
    if (got > 0) continue;
    if (errno == EINTR) continue;
    break;  // ECHILD: nothing of the group is left among our children
  }
  return NO_ERROR;
}

ApiRet KillProcess(uint32_t pid) {
  if (pid == 0) return ERROR_INVALID_PARAMETER;
  if (::kill(static_cast<pid_t>(pid), SIGTERM) != 0) return MapErrno(errno);
  return NO_ERROR;
}

ApiRet KillProcessTree(uint32_t pid) {
  if (pid == 0) return ERROR_INVALID_PARAMETER;
  if (::kill(-static_cast<pid_t>(pid), SIGKILL) != 0) return MapErrno(errno);
  return NO_ERROR;
}
