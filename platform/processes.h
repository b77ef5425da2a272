// Child processes: start without a shell, wait for a child and every process
// it started, kill one process.
//
// A child starts in a process group of its own with the default signal mask
// and dispositions; its descendants that outlive it are handed to the daemon
// (it is their subreaper) and are reaped by the wait of the child they came
// from, never by anyone else. Re-entrant: several runner threads start and wait
// at the same time.
#pragma once

#include <cstdint>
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

// Starts argv[0] (searched on PATH when it holds no `/`) with `argv`.
// Answers 0 and the child's id, or the mapped error of a start that failed.
[[nodiscard]] ApiRet StartProcess(const std::vector<std::string>& argv, uint32_t& pid);

// Blocks until the child `pid` has ended, without reaping it yet, and fills
// `result`: the id stays valid (no other process can get it) until
// `ReapProcessTree`.
[[nodiscard]] ApiRet WaitProcessEnd(uint32_t pid, ChildResult& result);

// Reaps the ended child and then waits for and reaps every remaining process
// of its group (its descendants).
[[nodiscard]] ApiRet ReapProcessTree(uint32_t pid);

// Sends SIGTERM to that one process.
[[nodiscard]] ApiRet KillProcess(uint32_t pid);

// Sends SIGKILL to every process of the group of the child `pid` (the last
// resort at shut-down); only while `pid` has not been reaped.
[[nodiscard]] ApiRet KillProcessTree(uint32_t pid);
