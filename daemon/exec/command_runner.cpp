/*
 * Turns the words of a command into an argument vector, runs it as a child process and folds its
 * end into one number. A command that cannot be formed or started is logged and its error
 * returned; once the child runs, the outcome is only returned. The job and the optional RunControl
 * learn of the child before the wait begins, and a control that was told of the start is told of
 * the end as well, even when the wait fails.
 */
#include "daemon/exec/command_runner.h"

#include <cstdlib>
#include <string_view>

#include "daemon/config/text_helpers.h"
#include "daemon/log/log.h"
#include "daemon/log/log_text.h"
#include "daemon/queue/job.h"

namespace {

constexpr uint32_t kExitCountsAsSuccess = 255;

// Programs with these extensions, or with none, start directly; anything
// else (a script such as "fetch.cmd") goes through the command processor.
bool StartsDirectly(std::string_view program) {
  // Only the last part of the path counts: "/opt/tools.d/get" is judged as "get", which has no
  // extension.
  size_t slash = program.find_last_of('/');
  std::string_view name = slash == std::string_view::npos ? program : program.substr(slash + 1);
  size_t dot = name.find_last_of('.');
  // A leading dot starts no extension, so ".fetch" is started directly.
  if (dot == std::string_view::npos || dot == 0) return true;
  std::string_view extension = name.substr(dot);
  return EqualNoCase(extension, ".exe") || EqualNoCase(extension, ".com");
}

}  // namespace

ApiRet CommandArguments(const CommandWords& command, std::vector<std::string>& argv) {
  // Cleared first so that a failure leaves no words behind; `argv` must therefore not be the same
  // object as `command`.
  argv.clear();
  if (command.empty() || command.front().empty()) return ERROR_INVALID_PARAMETER;
  if (StartsDirectly(command.front())) {
    argv = command;
    return NO_ERROR;
  }
  const char* comspec = std::getenv("COMSPEC");
  if (comspec == nullptr || *comspec == '\0') return ERROR_FILE_NOT_FOUND;
  argv.reserve(command.size() + 1);
  argv.emplace_back(comspec);
  argv.insert(argv.end(), command.begin(), command.end());
  return NO_ERROR;
}

uint32_t runCommand(Logger& log, const CommandWords& command, Job& job, RunControl* control, uint64_t fileSizeLimit) {
  // A program that starts directly is given the command's own words.
  std::vector<std::string> throughProcessor;
  // The emptiness tests must come first, as front() needs a word. An empty command goes to
  // CommandArguments instead, which refuses it.
  const bool direct = !command.empty() && !command.front().empty() && StartsDirectly(command.front());
  ApiRet rc = direct ? NO_ERROR : CommandArguments(command, throughProcessor);
  const std::vector<std::string>& argv = direct ? command : throughProcessor;
  if (rc != NO_ERROR) {
    ReportOsError(log, rc, "%s",
                  rc == ERROR_FILE_NOT_FOUND ? "COMSPEC" : LogSafeUrl(CommandText(command)).c_str());
    return rc;
  }
  ChildProcess child;
  rc = child.start(argv, fileSizeLimit);
  if (rc != NO_ERROR) {
    ReportOsError(log, rc, "%s", LogSafe(argv.front()).c_str());
    return rc;
  }
  job.PID.store(child.pid());
  if (control) control->started(child);

  ChildResult result;
  ApiRet waitRc = child.waitEnd(result);
  // Told before the reaping: until then the system cannot give the child's id to another process,
  // so a signal cannot hit a stranger.
  if (control) control->exited(child);
  (void)child.reap();
  if (control) control->ended(child);
  if (waitRc != NO_ERROR) return waitRc;
  // The exit code counts only after a normal exit: 22 stays 22 and 255 becomes 0, while a child
  // ended by a signal yields its termination code.
  if (result.termination != TC_EXIT) return result.termination;
  return result.exitCode == kExitCountsAsSuccess ? 0 : result.exitCode;
}
