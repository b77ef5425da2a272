// The embedded REXX interpreter: running a hook script, the external
// functions and the "CMD" command environment offered to scripts, and the
// variables of the script that called a function.
//
// The interpreter keeps everything per thread. RunRexxScript builds the
// calling thread's state on its first run (the process-wide function table
// and the "CMD" handler registered) and keeps it for the runs after, which
// see nothing an earlier run left: every stream a script opened is closed
// when it ends, and a run that leaves lines in the data queue has the state
// discarded. Each run leaves a little memory behind in the state, so it is
// discarded and built again every thousand runs, and it goes with its
// thread. Any thread may run scripts, several at a time, and memory stays
// flat over months of hooks. The variable calls act on the script whose
// external function is running on the calling thread.
// The interpreter sets signal handlers of its own (SIGINT, SIGTERM, SIGHUP)
// and resets SIGPIPE whenever it sets up a thread; every call here puts back
// the dispositions the process had when PrepareRexx ran. PrepareRexx must run
// on the main thread, once the daemon's dispositions are in place, before the
// first interpreter call.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/os_error.h"

// The arguments a script passed to an external function, one per position;
// an argument the script omitted has no text.
using RexxArgs = std::span<const std::optional<std::string_view>>;

// An external function: writes its answer (any length) and returns 0, or
// returns kRexxIncorrectCall when called with the wrong arguments, which
// raises REXX error 40 in the script (the answer is then not used).
using RexxFunction = uint32_t (*)(RexxArgs args, std::string& answer);
constexpr uint32_t kRexxIncorrectCall = 40;

// Result flags of a variable request.
constexpr uint32_t kRexxVarNew = 0x01;            // the variable did not exist
constexpr uint32_t kRexxVarTruncated = 0x04;
constexpr uint32_t kRexxVarBadName = 0x08;
constexpr uint32_t kRexxVarMemoryFailure = 0x10;  // also part of kRexxVarNotAvailable
constexpr uint32_t kRexxVarBadRequest = 0x80;
constexpr uint32_t kRexxVarNotAvailable = 0x90;   // no script is running on this thread

// Takes the process's signal dispositions that every interpreter call puts
// back. Idempotent. (An unknown function name is always REXX error 43, never
// a program searched on PATH: the interpreter's options are set before main.)
void PrepareRexx();

// Adds `function` to the table under `name` (scripts call it in any case) and
// registers it on the calling thread; answers the interpreter's code.
ApiRet RegisterRexxFunction(const char* name, RexxFunction function);
// Removes `name` from the table and deregisters it on the calling thread;
// the last one gone also discards the calling thread's interpreter state.
ApiRet DeregisterRexxFunction(const char* name);
// Discards the calling thread's interpreter state and gives the memory it
// held back to the system; the table stays, and the next run on this thread
// registers it again. Nothing while a script runs on this thread. For a
// thread that will run no script for a long time.
void DiscardRexxThreadState();

struct RexxRunResult {
  // 0 when the script ran; otherwise the interpreter's failure, negative for
  // a REXX error (-3 for a script that cannot be read, -43 for an unknown
  // routine, ...).
  int32_t rc = 0;
  // The value of the script's RETURN or EXIT; none when it gave no value.
  std::optional<std::string> value;
};

// Runs the script file `path` as a function, with one argument string or
// none, "CMD" as its first command environment. Host commands of the script
// run through /bin/sh -c and the run waits for each of them and every process
// it started; RC is the shell's exit code.
RexxRunResult RunRexxScript(const std::string& path, const std::optional<std::string>& argument);

// Sets the calling script's variable `name`, resolved as the script would
// resolve it; answers the raw result flags (kRexxVarNew for a new variable).
uint32_t RexxPoolSet(std::string_view name, std::string_view value);
// Fetches the calling script's variable `name` (resolved the same way):
// answers the raw result flags; `value` is none when the flags have the
// memory-failure bit, else a copy of the interpreter's value (for a variable
// never set, the flags hold kRexxVarNew and the value is its name).
uint32_t RexxPoolFetch(std::string_view name, std::optional<std::string>& value);
