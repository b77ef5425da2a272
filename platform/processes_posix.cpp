#include "platform/processes.h"

#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace {

// Owns the attributes and file actions of one spawn.
class SpawnSetup {
 public:
  SpawnSetup() {
    attrOk_ = ::posix_spawnattr_init(&attr_) == 0;
    actionsOk_ = ::posix_spawn_file_actions_init(&actions_) == 0;
  }
  ~SpawnSetup() {
    if (attrOk_) ::posix_spawnattr_destroy(&attr_);
    if (actionsOk_) ::posix_spawn_file_actions_destroy(&actions_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  // The child gets an empty signal mask, every signal at its default action
  // (the daemon blocks its termination signals and ignores SIGPIPE), a
  // process group of its own, and none of the daemon's descriptors beyond
  // the standard three.
  int prepare() {
    if (!attrOk_ || !actionsOk_) return ENOMEM;
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    int err = ::posix_spawnattr_setsigmask(&attr_, &none);
    if (err == 0) err = ::posix_spawnattr_setsigdefault(&attr_, &all);
    if (err == 0) err = ::posix_spawnattr_setpgroup(&attr_, 0);
    if (err == 0) {
      err = ::posix_spawnattr_setflags(
          &attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
    }
    if (err == 0) err = ::posix_spawn_file_actions_addclosefrom_np(&actions_, 3);
    return err;
  }

  const posix_spawnattr_t* attr() const { return &attr_; }
  const posix_spawn_file_actions_t* actions() const { return &actions_; }

 private:
  posix_spawnattr_t attr_;
  posix_spawn_file_actions_t actions_;
  bool attrOk_ = false;
  bool actionsOk_ = false;
};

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

ApiRet StartProcess(const std::vector<std::string>& argv, uint32_t& pid) {
  pid = 0;
  if (argv.empty() || argv[0].empty()) return ERROR_INVALID_PARAMETER;
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  SpawnSetup setup;
  int err = setup.prepare();
  if (err != 0) return MapErrno(err);
  pid_t child = 0;
  // A failed exec (missing program, no permission, bad format) comes back
  // here as the spawn's error, so a start either fails or yields a child.
  err = ::posix_spawnp(&child, args[0], setup.actions(), setup.attr(), args.data(), environ);
  if (err != 0) return MapErrno(err);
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
