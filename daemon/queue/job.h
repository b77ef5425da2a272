// Job records: what a job file says (JobSpec), one queue entry with its run
// state (Job), the enumerations with their name tables, the job file reader
// and writer, the naming of new job files and the paths derived from a job.
//
// A JobSpec belongs to one thread until it is queued; a queued Job is guarded
// by QueueMutex (kQueueMutex to the checked lock rules) except for the
// fields its runner touches without the lock: the texts of its jobSpec,
// which do not change while it is queued, and its PID. Re-entrant.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/history/history_record.h"
#include "daemon/config/name_table.h"
#include "daemon/queue/job_text.h"
#include "platform/files.h"
#include "platform/os_error.h"
#include "platform/semaphores.h"
#include "platform/thread_annotations.h"

// QueueMutex, which guards the queue and every job in it, as the lock rules
// that clang checks (platform/thread_annotations.h) name it. A job cannot
// reach the queue that holds it, so its fields, the queue's members and the
// functions that need the lock name this one stand-in, and JobQueue::mutex()
// answers the queue's mutex under this name: the lock is taken as
// SemLock lock(queue.mutex()). Declared only: the checker reads it, no code.
extern MutexSem& kQueueMutex;
// Tells the checked rules that QueueMutex is held, once the caller is sure at
// run time that it holds `queueMutex`, the queue's mutex handed to a room that
// cannot reach the queue itself (the runner, made before the queue).
inline void QueueMutexHeld(const MutexSem& queueMutex) ASSERT_CAPABILITY(kQueueMutex) { queueMutex.AssertHeld(); }

using Text = std::optional<std::string>;

enum class JobStatus : int8_t {
  AllJobs = -1,  // the listing filter for every status, never a job's status
  Passive = 0,
  Active = 1,
  Exited = 2,
  Suspended = 3,
  Holded = 4,
};
// The order in which the listings (the control pipe's, QrvRexxGetJobs, the
// JSON listing) walk the queue's lists; within a list, the queue's order.
inline constexpr JobStatus kListingOrder[] = {JobStatus::Exited, JobStatus::Active, JobStatus::Suspended,
                                              JobStatus::Holded, JobStatus::Passive};
enum class JobCommand : uint8_t { None = 0, Delete = 1, Hold = 2, Unhold = 3, Active = 4, NotACommand = 5 };
enum class JobAction : uint8_t { None = 0, Delete = 1, Move = 2, MoveDate = 3 };
enum class PathMode : uint8_t { None = 0, User = 1, EMail = 2 };
enum class ConfirmMode : uint8_t { None = 0, EMail = 1, Yes = 2 };
// SHA256 came after the others: NotAKey keeps its value.
enum class JobKey : uint8_t {
  User = 0, URL = 1, Path = 2, EMail = 3, Confirm = 4, Action = 5, Desc = 6, NotAKey = 7, SHA256 = 8
};

extern const NameId kJobKeyTable[];
extern const NameId kPathModeTable[];
extern const NameId kConfirmModeTable[];
extern const NameId kJobActionTable[];
extern const NameId kJobStatusTable[];
extern const NameId kJobCommandTable[];

// Value to name; an unknown value gives the first entry's name (the key
// table: null).
const char* JobStatusName(JobStatus status);
const char* JobCommandName(JobCommand command);
const char* JobActionName(JobAction action);
const char* PathModeName(PathMode mode);
const char* ConfirmModeName(ConfirmMode mode);
const char* JobKeyName(JobKey key);
// Name to value, ignoring case; unknown names as the tables say.
JobKey JobKeyByName(std::string_view name);          // NotAKey when unknown
JobCommand JobCommandByName(std::string_view name);  // NotACommand when unknown
JobAction JobActionByName(std::string_view name);    // None when unknown
PathMode PathModeByName(std::string_view name);
ConfirmMode ConfirmModeByName(std::string_view name);

constexpr uint32_t kRunUnderWay = 0xFFFFFFFFu;

// Why a job may not run. User and File become path components of the
// download, its log and its confirmation, so only values that are one safe
// component are run; the derived paths must fit their room.
enum class JobFault : uint8_t {
  None = 0,
  NoUser,       // no user, or an empty one
  NoURL,        // no URL, or an empty one
  UnsafeUser,   // the user is not one safe path component
  UnsafeFile,   // no local file name (the job file had an error line), an unsafe one, or one too long for a folder
  PathTooLong,  // the job directory or the log path does not fit kMaxPath
  BadChecksum,  // SHA256 is not 64 hexadecimal digits
  // Found at intake (daemon/queue/intake.h), never by JobSpec::fault:
  UnsafeName,     // the file's name holds a control byte
  NotPlaced,      // a file of the daemon's account that the service did not write
  NotOwner,       // the file's owner may not name its user
  SchemeRefused,  // the URL's scheme is not allowed, or the URL begins with "-"
};

struct Settings;
class Logger;

// What reading one job file found wrong, in the order found. The reader
// reports nothing itself, so every program that reads job files can report
// the same problems its own way.
struct JobFileProblems {
  // The first lines that name no key, as written (the log is told only the
  // first few of them, ProblemLines::kShown), and how many there were.
  std::vector<std::string> lines;
  uint32_t lineCount = 0;
  // The file's text could not be read: why, and what fstat saw of it.
  ApiRet readError = NO_ERROR;
  FileFacts facts;
  bool readable() const { return readError == NO_ERROR; }
};

// Logs the problems as the daemon tells them: a file that could not be read,
// or each problem line (message 66) and then how many more there were.
void ReportJobFileProblems(Logger& log, const std::string& path, const JobFileProblems& problems);

// Logs a job file that writeFile could not write: the code and the file
// (nothing for 0 or 1).
void ReportJobFileNotWritten(Logger& log, const std::string& path, ApiRet rc);

struct JobSpec {
  JobText User;
  JobText URL;
  PathMode Path = PathMode::None;
  ConfirmMode Confirm = ConfirmMode::None;
  JobAction Action = JobAction::None;
  JobText EMail;
  JobText Desc;
  // The SHA256 the download must have, 64 hexadecimal digits (in any case as
  // written); none: the download is not checked.
  JobText SHA256;
  JobText File;
  JobText Log;
  JobText FileJobName;
  uint32_t RC = 0;
  uint32_t RCConfirm = 0;

  // Reads a job file; always answers a record. What was wrong with the file
  // goes to `problems`, for the caller to report (ReportJobFileProblems).
  static JobSpec readFile(const std::string& path, const Settings& settings, JobFileProblems& problems);
  // The same from a text already read (none: the file was unreadable).
  static JobSpec fromText(const std::string& path, const Text& text, const Settings& settings,
                          JobFileProblems& problems);
  // Writes a new job file (never overwriting): 0, 1 without user, URL or path,
  // or the system's code (ERROR_INVALID_PARAMETER for a value with a line
  // break); reports nothing (ReportJobFileNotWritten). When `durable`, the data reach the disk before it
  // answers 0. The file carries the mark of the service's own job files
  // (kServiceJobMark): every program of the service writes its job files here.
  [[nodiscard]] ApiRet writeFile(const std::string& path, bool durable = false) const;
  // The text writeFile writes.
  std::string fileText() const;
  // Download when Path is none, else UserHome/User; none when it cannot be
  // formed safely.
  Text jobDirectory(const Settings& settings) const;
  // None when the job may run.
  JobFault fault(const Settings& settings) const;
  // The faults of the values themselves (no user or URL, an unsafe user or
  // file name), which need no settings.
  JobFault valueFault() const;
  // The job's id wherever it is shown or reported (listings, the event log
  // and, through it, the feeder's results): the job file's name after its
  // last "/". A backslash is part of the name on this system, never a separator,
  // so a name cannot pass for another job's.
  std::string_view id() const;
};

// Whether `text` is a SHA256 as a job file gives it: 64 hexadecimal digits.
bool IsSha256Text(std::string_view text);

// A new job file name in JobPath for `user` that does not exist yet;
// `sequence` is updated to the number finally used. None, reporting nothing,
// when JobPath is not set, the name would be too long or the user is not a
// safe path component.
Text newJobFileName(const Settings& settings, const std::string& user, uint32_t& sequence);
// The same with the clock (hundredths of a second) given.
Text newJobFileName(const Settings& settings, const std::string& user, uint32_t& sequence,
                    const std::function<uint64_t()>& clock);

class SpeedMeter;

// What only a job that has run, or is being removed, needs: made when its
// first run starts (or when it is first asked for) and kept until the job
// leaves, so that the many jobs that merely wait stay small. Guarded by
// QueueMutex like the job.
struct JobRunState {
  // What listings and the event log tell of the latest run: the downloader's
  // exit code (none before a run has ended) and the size of the file it
  // wrote when the download ended (none before, or without a file).
  std::optional<uint32_t> Exit;
  std::optional<uint64_t> Bytes;
  // What the downloader told of the latest run: the whole file's size (none
  // when it did not say), the last HTTP status, and, for a run that failed,
  // why (empty otherwise) with the GiveUp classes of the failure.
  std::optional<uint64_t> Total;
  std::optional<uint32_t> Http;
  std::string Reason;
  uint8_t FailureClasses = 0;
  bool OverTime = false;  // the current run was stopped for its TimeLimit
  // The daemon's stop has stopped the current run: unlike a DELETE this keeps
  // the job (and its file) when the run did not end by itself with success.
  bool StoppedByShutdown = false;
  // The latest run's time is already in the history total (it failed and
  // the job was put back for a retry), so leaving adds nothing more.
  bool runTimeCounted = false;
  // The latest run removed its run folder itself (its download was
  // delivered): the job's leaving has nothing left to clear there.
  bool runFolderGone = false;
  // The current run's share of RateLimit in bytes per second (0: none),
  // given by the queue when the run starts.
  uint64_t RateShare = 0;
  // How fast the current run's download goes: measured by whoever lists
  // it, under QueueMutex; reset when a run starts.
  mutable std::shared_ptr<SpeedMeter> meter;
  // Who sent the pending DELETE, for the event log: "uid:N" (a client of the
  // control pipe), "script", "clear" or "stop"; empty without one.
  std::string DeletedBy;
#if QARVEL_BINLOG
  HistoryRecord history;
#endif
};

struct Job {
  JobSpec jobSpec;
  JobStatus Status GUARDED_BY(kQueueMutex) = JobStatus::Passive;
  JobCommand QueueAction GUARDED_BY(kQueueMutex) = JobCommand::None;
  // An operator held the job (pipe or client); the hold outlives a restart.
  bool operatorHold GUARDED_BY(kQueueMutex) = false;
  int32_t BeginTime GUARDED_BY(kQueueMutex) = 0;
  int32_t EndTime GUARDED_BY(kQueueMutex) = 0;
  uint32_t Count GUARDED_BY(kQueueMutex) = 0;
  // The process id of the latest download, stored by the runner without the
  // queue lock; never cleared.
  std::atomic<uint32_t> PID{0};
  // A held job, or one waiting for a retry: the earliest time it runs again
  // (0 for any other job).
  int32_t NextRunTime GUARDED_BY(kQueueMutex) = 0;
  Job* next GUARDED_BY(kQueueMutex) = nullptr;  // the next job of the same queue list
  uint64_t listOrder GUARDED_BY(kQueueMutex) = 0;  // stamped by the queue at every append: list order
  // Sent back to passive after a failed run or a hold: the regular pass from
  // which on it may start (JobQueue's count of regular passes); early passes
  // before that one pass it over.
  uint64_t startsAtPass GUARDED_BY(kQueueMutex) = 0;

  // The run state to change, made on first use.
  JobRunState& run() REQUIRES(kQueueMutex) {
    if (!run_) run_ = std::make_unique<JobRunState>();
    return *run_;
  }
  // The run state to read; a job that never ran reads an empty one. An
  // active job always has its own.
  const JobRunState& lastRun() const REQUIRES(kQueueMutex) { return run_ ? *run_ : kNoRun; }

  // A passive job in no list around `jobSpec`; both times are now. A job in
  // no queue belongs to its maker alone: it needs no lock until it is queued.
  static std::unique_ptr<Job> fromSpec(JobSpec jobSpec) NO_THREAD_SAFETY_ANALYSIS;

  // A passive job in no list, built around the job file at `path`.
  static std::unique_ptr<Job> fromFile(const std::string& path, const Settings& settings, JobFileProblems& problems);

 private:
  static const JobRunState kNoRun;
  std::unique_ptr<JobRunState> run_ GUARDED_BY(kQueueMutex) PT_GUARDED_BY(kQueueMutex);
};
