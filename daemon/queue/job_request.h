// Job files written by the programs beside the daemon (the feeder, the web
// service) for the people they serve. A request is checked as the daemon
// checks a job file (its size cap, its reader, its tests of the user and of
// the file name, the schemes it runs), so that what the daemon would refuse
// is refused with a reason before it reaches the job folder. A job file is
// written under a hidden name that holds a random part nobody can take
// first, flushed through the descriptor that wrote it, and renamed to its
// final name, never replacing a file: the daemon lists no hidden file, so a
// half-written one is never read. Re-entrant.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "daemon/queue/job.h"

// Field names and values of a request, as they came.
using JobFields = std::vector<std::pair<std::string, std::string>>;

// What kind of refusal a reason is: a job the daemon would not run, or a
// job file larger than the daemon reads.
enum class JobRefusal { kInvalid, kTooLarge };

// The job a request asks for (fields user, url, and optionally path, email,
// confirm, action, desc; names in any letter case, other fields ignored), or
// the reason why it cannot be one (its kind in `kind` when given). Every test
// the daemon makes of a job file's text is made here first: the text as it
// will be written against the daemon's size cap, then read back through the
// daemon's own reader and its tests of the user and of the file name, and
// the URL against its scheme rule. What depends on the daemon's folders
// (paths too long for them) only the daemon can tell. `schemes` is written
// as the daemon's Schemes setting (none: its default).
std::optional<std::string> JobFromFields(const JobFields& fields, const std::optional<std::string>& schemes,
                                         JobSpec& jobSpec, JobRefusal* kind = nullptr);

// 64 random bits in hexadecimal, for names nobody can guess.
std::string RandomHex64();

enum class JobPlacement {
  kWritten,
  kNameTaken,  // a file of the final name is there already
  kFailed,
};

// Writes the job file `name` into `jobPath`, its data flushed before the
// rename. The folder's entry of the final name is not flushed here: call
// SyncDirectory for it. `rc` tells why it failed.
JobPlacement PlaceJobFile(const std::string& jobPath, const std::string& name, const JobSpec& jobSpec,
                          ApiRet& rc);
