// The checks a job file passes before it is queued, beyond what the file
// itself says: whether its name is fit for the log and the terminal, whether
// its owner may name its user (JobOwner) and whether its URL's scheme may be
// fetched (Schemes); and the reports of files that are not taken in because
// of what they are (a link, a FIFO, too large).
//
// Pure functions of the settings and the file's facts; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

#include "daemon/config/settings.h"
#include "daemon/queue/job.h"
#include "platform/accounts.h"
#include "platform/files.h"

// The largest job file the daemon reads.
constexpr size_t kMaxJobFileBytes = 64 * 1024;

// The mark of a job file that the service wrote itself (the daemon, its
// feeder, its web page: JobSpec::writeFile gives it at creation). Only the
// file's owner can give it, and the daemon delivers no file with it, so a
// delivered file moved into a job folder never passes for the service's own.
constexpr uint32_t kServiceJobMark = kStickyBit;

// What the owner checks need to know of a job file's owner, looked up
// before the queue is locked (a look-up may read the account data base).
struct FileOwner {
  uint32_t uid = 0;
  // The login name of an owner other than root and the daemon's account.
  std::optional<std::string> name;
  // A file of the daemon's account without the service's mark, in a folder
  // that someone else may write: anyone may have moved it there.
  bool notPlaced = false;
};

// The owner look-ups of one scan cycle: every owner's name and every
// folder's rights are looked up once. One thread.
class OwnerLookups {
 public:
  // `facts` are those of the job file's open descriptor.
  FileOwner of(const std::string& path, const FileFacts& facts);

 private:
  const uint32_t daemonUser_ = DaemonUserId();
  std::unordered_map<uint32_t, std::optional<std::string>> names_;
  // The folder of the last file looked at: a cycle's files share one.
  std::string folder_;
  bool folderKnown_ = false;
  bool folderOpen_ = false;
};

// UnsafeName, NotPlaced, NotOwner or SchemeRefused when the job may not be
// queued, else None.
JobFault IntakeFault(const JobSpec& jobSpec, const FileOwner& owner, const Settings& settings);
// The same, looking the owner of the file of `facts` up now.
JobFault IntakeFault(const JobSpec& jobSpec, const FileFacts& facts, const Settings& settings);
// Says why, for the faults of IntakeFault.
void ReportIntakeFault(Logger& log, JobFault fault, const JobSpec& jobSpec, const FileOwner& owner);

// Whether the name after the last "/" of `path` holds a control byte.
bool HasControlBytes(const std::string& path);

// Whether the schemes setting lets `url` be fetched. A URL that begins with
// "-" never may: a downloader would read it as an option.
bool SchemeAllowed(const std::string& url, const Text& schemes);

// Reports once why a file someone placed was not read: `rc` and `facts` as
// File::openPlaced or ReadPlacedFile answered them, `cap` the size limit.
void ReportPlacedFileRefused(Logger& log, const std::string& path, ApiRet rc, const FileFacts& facts, size_t cap);
