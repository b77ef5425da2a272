// Paths derived from a job's values. Re-entrant.
#pragma once

#include "daemon/queue/job.h"

// UserHome/User/log/File, or none when a part is missing or unsafe or the
// path would not fit kMaxPath.
Text FormJobLogPath(const Text& userHome, const Text& user, const Text& file);
