// Running one command of a job: the downloader or a mail command, started
// without a shell, waited for together with every process it started.
//
// Called on a job's runner thread; several runners run commands at once.
// The run publishes its process through a RunControl so that the queue can
// stop exactly that process and no other.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "daemon/exec/command_template.h"
#include "platform/os_error.h"
#include "platform/processes.h"

class Logger;
struct Job;

// The link between a command that runs and whoever may have to stop it.
class RunControl {
 public:
  virtual ~RunControl() = default;
  // The child exists; called before the wait begins. Signals to `child`
  // reach its whole process group until that has been reaped.
  virtual void started(const ChildProcess& child) = 0;
  // The child itself has ended (its result is known, it is not yet reaped);
  // the rest of its group may still be running.
  virtual void exited(const ChildProcess& child) {}
  // The child and every process of its group that this process could wait
  // for have ended and been reaped.
  virtual void ended(const ChildProcess& child) = 0;
  // True once the run has been asked to stop (held, deleted, cleared or
  // abandoned); a stopped run delivers nothing.
  virtual bool stopped() = 0;
  // True when the stop came before the latest command's child had ended by
  // itself: a command that had already exited when it came was not stopped.
  virtual bool stoppedBeforeExit() { return stopped(); }
};

// The program and arguments that start `command`: its words when the program
// word has the extension ".exe" or ".com" or none, else COMSPEC followed by
// the words. ERROR_FILE_NOT_FOUND when COMSPEC is needed and not set,
// ERROR_INVALID_PARAMETER for a command without words.
[[nodiscard]] ApiRet CommandArguments(const CommandWords& command, std::vector<std::string>& argv);

// Starts the command, stores the child's id in job.PID (and tells `control`),
// waits for the child and its descendants and answers the result: the exit
// code with 255 counted as 0, TC_KILLPROCESS for a child ended by SIGTERM or
// SIGKILL, TC_TRAP for a fault signal, TC_EXCEPTION for another signal, or the
// error of a start that failed (reported into the log). `fileSizeLimit` as
// ChildProcess::start takes it.
uint32_t runCommand(Logger& log, const CommandWords& command, Job& job, RunControl* control = nullptr,
                    uint64_t fileSizeLimit = 0);
