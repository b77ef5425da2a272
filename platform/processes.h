// Child processes: start without a shell, wait for a child and every process
// it started, signal its whole process group.
//
// A child starts in a process group of its own with the default signal mask
// and dispositions; its descendants that outlive it are handed to the daemon
// (it is their subreaper) and are reaped by the wait of the child they came
// from; those that left the group are reaped by ReapStrayChildren. Re-entrant:
// several runner threads start and wait at the same time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/os_error.h"

// Termination codes of a child that did not end normally.
constexpr uint32_t TC_EXIT = 0;
constexpr uint32_t TC_HARDERROR = 1;
constexpr uint32_t TC_TRAP = 2;
constexpr uint32_t TC_KILLPROCESS = 3;
constexpr uint32_t TC_EXCEPTION = 4;

struct ChildResult {
  uint32_t termination = TC_EXIT;  // TC_* code
  uint32_t exitCode = 0;           // valid when termination is TC_EXIT
};

// Makes this process the subreaper of its descendants; call once at start-up.
void BecomeSubreaper();

// A program word without a `/` is searched on PATH once; what was found
// serves every later start of that word while PATH keeps its value, and is
// searched again when its file fails to start (gone, no longer executable).
// This drops all of it, so that the next starts search PATH again: call it
// when the settings are read again.
void ForgetResolvedPrograms();

// A started child and the process group it leads; copies share one state.
// Signals reach the group only while some member of it is left unreaped, so
// never a group that a later process has got the same number for.
// Thread-safe: one thread waits and reaps while others signal.
class ChildProcess {
 public:
  ChildProcess() = default;

  // Starts argv[0] (searched on PATH when it holds no `/`; what the search
  // found is kept, see ForgetResolvedPrograms) with `argv`.
  // Answers 0, or the mapped error of a start that failed (and no child).
  // `fileSizeLimit` (0: none) is the largest file the child and what it
  // starts may write (RLIMIT_FSIZE): a write past it ends the writer.
  [[nodiscard]] ApiRet start(const std::vector<std::string>& argv, uint64_t fileSizeLimit = 0);

  uint32_t pid() const;  // the child's id, which is the group's; 0 for none

  // Blocks until the child has ended, without reaping it yet, and fills
  // `result`.
  [[nodiscard]] ApiRet waitEnd(ChildResult& result) const;

  // Blocks until the child has ended, reaps it and then waits for and reaps
  // every member of its group that comes back to this process (its
  // descendants; their parents ended). Members whose parents are still alive
  // outside the group are left to them. Afterwards the group gets no signal.
  ApiRet reap() const;

  // SIGTERM, or SIGKILL, to every process of the group (and to the child
  // itself while it is unreaped, should it have left the group); nothing
  // once the group has been reaped.
  ApiRet terminate() const;
  ApiRet kill() const;

 private:
  struct State;
  ApiRet startProgram(const std::string& program, const std::vector<std::string>& argv, uint64_t fileSizeLimit);
  ApiRet reapGroup() const;
  ApiRet signal(int number) const;
  std::shared_ptr<State> state_;
};

// Reaps the ended children of this process that no started child's group
// holds: descendants that left their download's group (setsid, a helper
// that made itself a daemon) and came back to this process as their
// subreaper. Children in this process's own group (the interpreter's) and
// in the group of any child not yet reaped are never touched, since someone
// may wait for them. Call it when a child has ended (SIGCHLD); each reap
// calls it too, for a stray whose end came while a run's child stood before
// it. Cheap when there is nothing to reap.
void ReapStrayChildren();

// Whether `pid` is a child that a ChildProcess started and has not yet
// reaped. The end of such a child needs no sweep of its own: its reap runs
// ReapStrayChildren afterwards, which finds every child that had ended by
// then. Safe in a signal handler.
bool IsAwaitedChild(int pid);
