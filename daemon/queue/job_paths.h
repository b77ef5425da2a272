// Paths derived from a job's values. Re-entrant.
#pragma once

#include "daemon/queue/job.h"

// The folder of every destination root (Download, UserHome) that only the
// daemon may enter: the runs' folders (daemon/exec/staging.h) and the kept
// holds (daemon/queue/hold_store.h).
constexpr char kStagingFolder[] = ".staging";

// UserHome/User/log/File, or none when a part is missing or unsafe or the
// path would not fit kMaxPath.
Text FormJobLogPath(const Text& userHome, const Text& user, const Text& file);
