// Stream entries become job files (written as daemon/queue/job_request.h
// writes them). An entry is checked as the daemon checks
// a job file (its URL parser, its test of a user name as a path component,
// the schemes it runs), so that what the daemon would refuse goes to the
// dead-letter stream instead of into the job folder. A job file is written
// under a hidden name, flushed, and renamed, never replacing a file, to a
// name made of the entry's id alone: an entry delivered again finds its job
// file in place and never becomes a second job. The job folder is open to
// submitters, so the hidden name holds a random part nobody can take first,
// and the final name found taken for an entry delivered the first time was
// taken by someone else. Re-entrant.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/queue/job.h"
#include "feeder/feed_metrics.h"
#include "feeder/stream_client.h"

// Why an entry cannot become a job file: the kind (for the metrics) and the
// text its dead letter carries.
struct Refusal {
  DeadReason kind;
  std::string text;
};

// The job an entry asks for (fields user, url, and optionally path, email,
// confirm, action, desc; names in any letter case, other fields ignored), or
// why it cannot be one: every test the daemon makes of a job file's text
// (its size cap, its reader, its tests of the user and the file name, its
// schemes) is made here first, so that what the daemon would not run goes to
// the dead letters instead of into the job folder. What depends on the
// daemon's folders (paths too long for them) only the daemon can tell.
// `schemes` is written as the daemon's Schemes setting.
std::optional<Refusal> JobFromEntry(const Fields& fields, const std::optional<std::string>& schemes,
                                    JobSpec& jobSpec);

// Whether a job file can be made in the job folder now: a small hidden file
// is created, flushed and removed. The reason for the failure in `rc`.
[[nodiscard]] ApiRet ProbeJobFolder(const std::string& jobPath);

// "feed.<entry id>.job", and back; none for a name that no entry gives.
std::string JobFileName(std::string_view entryId);
std::optional<std::string> EntryIdOfJob(std::string_view jobName);

enum class JobWrite {
  kWritten,
  kAlreadyThere,  // the entry came again and its job file is in place
  kNameTaken,     // an entry delivered the first time finds its name taken
  kFailed,
};

// Writes the entry's job file into `jobPath`, its data flushed before the
// rename. `deliveredBefore`: the entry may have been taken by this feeder
// before (its own unacknowledged entries), so a job file of its name is its
// own. The folder's entry of the final name is not flushed here: call
// SyncDirectory once for the jobs of a batch. `rc` tells why it failed.
JobWrite WriteJobFile(const std::string& jobPath, const std::string& entryId, const JobSpec& jobSpec,
                      bool deliveredBefore, ApiRet& rc);
