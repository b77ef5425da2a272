/*
 * Pairs the name of each external REXX function with its handler; HookRunner registers the entries
 * in this order and deregisters them in reverse.
 */
#include "daemon/rexx/rexx_functions.h"

// Surplus entries would not compile, but missing ones would leave empty entries at the end.
const RexxFunctionEntry kRexxFunctionTable[kRexxFunctionCount] = {
    {"QrvRexxGetConfig", QrvRexxGetConfig},
    {"QrvRexxGetConfigVar", QrvRexxGetConfigVar},
    {"QrvRexxSetConfigVar", QrvRexxSetConfigVar},
    {"QrvRexxGetJobs", QrvRexxGetJobs},
    {"QrvRexxSearchJob", QrvRexxSearchJob},
    {"QrvRexxSetJobStatus", QrvRexxSetJobStatus},
    {"QrvRexxAddJob", QrvRexxAddJob},
    {"QrvRexxGetJobCount", QrvRexxGetJobCount},
    {"QrvRexxGetHotJob", QrvRexxGetHotJob},
    {"QrvRexxExit", QrvRexxExit},
    {"QrvRexxGetVersion", QrvRexxGetVersion},
    {"QrvRexxGetPipeName", QrvRexxGetPipeName},
    {"QrvRexxGetSystemInfo", QrvRexxGetSystemInfo},
    {"QrvRexxRefreshFileQueue", QrvRexxRefreshFileQueue},
    {"QrvRexxGetHookName", QrvRexxGetHookName},
};
