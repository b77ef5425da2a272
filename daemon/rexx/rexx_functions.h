// The fifteen external functions offered to hook scripts, and their table in
// the order of registration.
//
// Each runs on the thread of the script that called it and takes no lock: the
// queue is guarded by QueueMutex, which the hook's caller holds (every hook but
// HookOnLoad and HookOnShutdown); the settings are replaced by publishing a
// changed copy. Answers are "OK", "FAIL", "NOT_FOUND", a number or a value; a
// wrong argument count is REXX error 40.
#pragma once

#include <cstddef>

#include "platform/rexx.h"

struct RexxFunctionEntry {
  const char* name;
  RexxFunction function;
};

constexpr size_t kRexxFunctionCount = 15;
// QrvRexxGetConfig first, QrvRexxGetHookName last.
extern const RexxFunctionEntry kRexxFunctionTable[kRexxFunctionCount];

// Configuration.
uint32_t QrvRexxGetConfig(RexxArgs args, std::string& answer);
uint32_t QrvRexxGetConfigVar(RexxArgs args, std::string& answer);
uint32_t QrvRexxSetConfigVar(RexxArgs args, std::string& answer);
// Jobs and the queue.
uint32_t QrvRexxGetJobs(RexxArgs args, std::string& answer);
uint32_t QrvRexxSearchJob(RexxArgs args, std::string& answer);
uint32_t QrvRexxSetJobStatus(RexxArgs args, std::string& answer);
uint32_t QrvRexxAddJob(RexxArgs args, std::string& answer);
uint32_t QrvRexxGetJobCount(RexxArgs args, std::string& answer);
uint32_t QrvRexxGetHotJob(RexxArgs args, std::string& answer);
// The daemon and its process.
uint32_t QrvRexxExit(RexxArgs args, std::string& answer);
uint32_t QrvRexxGetVersion(RexxArgs args, std::string& answer);
uint32_t QrvRexxGetPipeName(RexxArgs args, std::string& answer);
uint32_t QrvRexxGetSystemInfo(RexxArgs args, std::string& answer);
uint32_t QrvRexxRefreshFileQueue(RexxArgs args, std::string& answer);
uint32_t QrvRexxGetHookName(RexxArgs args, std::string& answer);

// Answer texts shared by the functions.
inline constexpr const char* kAnswerOk = "OK";
inline constexpr const char* kAnswerFail = "FAIL";
inline constexpr const char* kAnswerNotFound = "NOT_FOUND";
