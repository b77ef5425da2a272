// QrvRexxExit, QrvRexxGetVersion, QrvRexxGetPipeName, QrvRexxGetSystemInfo,
// QrvRexxRefreshFileQueue and QrvRexxGetHookName.
#include "daemon/config/text_helpers.h"
#include "daemon/messages/version.h"
#include "daemon/messages/message_catalog.h"
#include "daemon/rexx/hook_runner.h"
#include "daemon/rexx/rexx_functions.h"
#include "daemon/rexx/rexx_variables.h"
#include "platform/module_info.h"
#include "platform/semaphores.h"

namespace {

// QrvRexxGetPipeName looks this number up in the message catalog on each call, so the text a
// script gets is whatever the catalog holds for it.
constexpr uint32_t kPipeNameMessage = 84;
constexpr const char* kExitWord = "QarvelD";

}  // namespace

uint32_t QrvRexxExit(RexxArgs args, std::string& answer) {
  if (args.size() != 1) return kRexxIncorrectCall;
  // The daemon stops once the script is over and its caller goes on.
  HookRunner* hooks = RunningHooks();
  // An omitted argument, another word or a thread with no hook running gives FAIL rather than a
  // REXX error; only a wrong argument count does that. Case does not matter, so 'qarveld' is
  // accepted.
  bool stop = args[0] && EqualNoCase(*args[0], kExitWord) && hooks != nullptr;
  // The result of the post is dropped, so OK says that the stop was asked for, not that the event
  // took it.
  if (stop) (void)hooks->services().stopEvent.Post();
  answer = stop ? kAnswerOk : kAnswerFail;
  return 0;
}

uint32_t QrvRexxGetVersion(RexxArgs, std::string& answer) {
  answer = kVersionText;
  return 0;
}

uint32_t QrvRexxGetPipeName(RexxArgs, std::string& answer) {
  answer = MessageText(kPipeNameMessage);
  return 0;
}

uint32_t QrvRexxGetSystemInfo(RexxArgs args, std::string& answer) {
  if (args.size() != 1) return kRexxIncorrectCall;
  // Set first, so that each early return below reports failure without setting the answer again.
  answer = kAnswerFail;
  std::optional<std::string> stem = StemOf(args[0]);
  if (!stem) return 0;
  std::string exeName;
  // A failed name lookup leaves ExeName empty but does not fail the call; the other seven values
  // are still handed over.
  if (QueryModuleName(exeName) != NO_ERROR) exeName.clear();
  ProcessInfo process = QueryProcessInfo();
  ThreadInfo thread = QueryThreadInfo();  // the thread that runs the script
  const std::pair<const char*, std::string> variables[] = {
      {"ExeName", exeName},
      {"TIDOrdinal", std::to_string(thread.ordinal)},
      {"TID", std::to_string(thread.tid)},
      {"Priority", std::to_string(thread.priority)},
      {"PID", std::to_string(process.pid)},
      {"PPID", std::to_string(process.ppid)},
      {"Status", std::to_string(process.status)},
      {"Type", std::to_string(process.type)},
  };
  // Index 0 selects the single-item form of the names: for the argument 'SYS' the stem is "SYS."
  // and the thread id goes to "SYS._TID". The first variable that cannot be stored ends the loop
  // with FAIL, and those stored before it keep their new values.
  for (const auto& [name, value] : variables) {
    if (setRexxVariable(ItemVariable(*stem, 0, name), value) != 0) return 0;
  }
  answer = kAnswerOk;
  return 0;
}

uint32_t QrvRexxRefreshFileQueue(RexxArgs, std::string& answer) {
  // With no hook running there is no event to post, and the answer is OK all the same.
  if (HookRunner* hooks = RunningHooks()) (void)hooks->services().rescanEvent.Post();
  answer = kAnswerOk;
  return 0;
}

uint32_t QrvRexxGetHookName(RexxArgs, std::string& answer) {
  HookRunner* hooks = RunningHooks();
  // Two cases end in FAIL: no runner bound to this thread, and a runner that has no current hook.
  const char* hook = hooks ? hooks->currentHook() : nullptr;
  answer = hook ? hook : kAnswerFail;
  return 0;
}
