// One request read from the control pipe, and the operator commands it runs.
//
// A request is what one read of the pipe delivered (at most 1024 bytes).
// Bytes before the first ESC are ignored; the request starts at that marker:
//
//   offset  size    field
//   0       1       marker, 0x1B
//   1       1       option flags: 0x01 ping; 0x80 active, 0x40 suspended,
//                   0x20 holded, 0x10 all: the status of a status listing
//   2       1       command flags: the command of the group (0x80 ... 0x08)
//   3       1       reserved, not read (clients write 0)
//   4       1       group flags: 0x80 job commands, 0x40 queue commands,
//                   0x10 daemon commands, 0x08 listing commands
//   5       4       parameter length, unsigned 32-bit little-endian
//   9       length  parameter, code page 866 text without terminator: a file
//                   path, a URL, "user::url" or a job file's name
//
// Group 0x04 holds the commands for scripts, beside the operator's: 0x80
// ListJson (the queue as one UTF-8 JSON document, see job_json.cpp, closed by
// a line feed and ESC), and 0x40 HoldById, 0x20 ReleaseById, 0x10 DeleteById,
// whose parameter is the name of the job's file and whose answers are those
// of the URL forms; 0x08 RetryById (a waiting or held job starts at the next
// early pass: the URL and message 94, or 95 for a job that is neither) and
// 0x04 FirstById (a waiting job moves to the front: the URL and message
// 108, or 109 for a job that is not waiting), answered like the others.
//
// AddJob reads the job file from the open file the client handed over with
// the request (SCM_RIGHTS), opened with the client's rights; the path in the
// parameter then only names the copy and the answer. Without one, the daemon
// opens the path itself, which only root and the daemon's own user may ask
// for (they have its rights already); others are refused with message 67.
//
// Each command has a name for the event log ("Ping", "ListQueue", ...); a
// request that runs none is "NotRealized".
//
// The dispatcher runs the first row of its command table whose flag bits are
// all set in the request. Commands without a parameter ignore the length. A
// read without a marker gets no answer at all; a request shorter than its 9
// header bytes, or one whose command needs a parameter that reaches past the
// bytes read, is answered with message 57 (not realized) and nothing beyond
// the bytes read is looked at.
//
// Answers are code page 866 text without a length prefix; every answer ends
// with a line feed and ESC (the closing catalog messages carry both), so a
// client reads until it has seen 0x1B. An answer is gathered first and
// written in one piece after the queue lock has been let go, so that a client
// that does not read cannot hold up the queue; only ListJson's document is
// put together from its copy of the jobs while it is written, and so are
// the lines of ListQueue.
//
// Requests run one after the other, on the threads of the pipe server's
// clients (the server's command lock). Queue
// commands take QueueMutex; ClearQueue must be called without it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "daemon/config/text_helpers.h"
#include "daemon/control/listing_snapshot.h"
#include "daemon/queue/job.h"

class EventSem;
class File;
class JobEvents;
class JobQueue;
class AnswerPieces;
class JsonWriter;
class LocalPipe;
class Logger;
class MutexSem;
class SettingsSource;

// What the control commands work with; all of it outlives the pipe server.
struct ControlContext {
  JobQueue& queue;  // locked through queue.mutex()
  Logger& log;
  SettingsSource& settings;
  EventSem& stopEvent;    // StopEvent: the stop command
  EventSem& rescanEvent;  // RescanEvent: the re-read commands
};

constexpr size_t kRequestHeaderSize = 9;

class PipeRequest {
 public:
  // `bytes` are the `count` bytes just read; `pipe` is where answers go.
  PipeRequest(const ControlContext& context, const char* bytes, size_t count, LocalPipe& pipe);
  PipeRequest(const PipeRequest&) = delete;
  PipeRequest& operator=(const PipeRequest&) = delete;

  // Runs the request and writes its answer: 0, or 255 for a command that is
  // not known (and for a malformed request).
  uint32_t dispatch();
  // The two halves of dispatch: run() gathers the answer (the pipe server
  // holds its command lock meanwhile), flush() writes it and empties it.
  uint32_t run();
  void flush();
  // Whether the request gets an answer (it held a marker).
  bool answered() const { return data != nullptr; }

  // The commands, each gathering its answer.
  uint32_t ping();
  uint32_t listByStatus(JobStatus status);  // AllJobs lists every job
  uint32_t deleteJob(bool withUser);
  uint32_t addJob();
  uint32_t holdByUrl();
  uint32_t releaseByUrl();
  uint32_t reread();
  uint32_t clearQueue();
  uint32_t stopDaemon();
  uint32_t listQueue();
  uint32_t version();
  uint32_t notRealized();
  uint32_t listJson();
  uint32_t markById(JobCommand command);  // Hold, Unhold or Delete
  uint32_t retryById();
  uint32_t firstById();

  // "user status count url dd-mm-YYYY_HH:MM:SS dd-mm-YYYY_HH:MM:SS\n": the
  // line by which listings show one job (times in local time).
  static std::string formatJobLine(const Job& job) REQUIRES(kQueueMutex);
  // The same line appended to `out`, with the stamps of one listing.
  static void appendJobLine(std::string& out, const Job& job, TimeStamps& stamps) REQUIRES(kQueueMutex);
  // The name of the job's file, by which scripts address the job.
  static std::string jobId(const Job& job);
  // One job as a JSON object (called with QueueMutex held; a running
  // download is measured by `settings`), and the jobs of a listing as the
  // ListJson document, appended to `out`.
  static void appendJobJson(JsonWriter& json, const Job& job, const Settings& settings) REQUIRES(kQueueMutex);
  static void appendQueueJson(std::string& out, const ListingSnapshot& jobs);

  ControlContext context;
  // The request from its marker on, or null when the read held no marker.
  const char* data = nullptr;
  LocalPipe& pipe;
  // The client's user, and who hears of each request (none: nobody).
  uint32_t peerUid = 0;
  JobEvents* events = nullptr;
  // The file the client handed over with the request; none, or not open,
  // when it sent none.
  File* handedOver = nullptr;
  // Asks for an early queue pass (none: the next regular pass comes anyway).
  std::function<void()> wakeQueue;

 private:
  uint8_t option() const;
  uint8_t command() const;
  uint8_t group() const;
  // Whether the parameter lies wholly inside the bytes read.
  bool parameterComplete() const;
  // The parameter as text, ending at its first NUL byte.
  std::string parameter() const;
  // The parameter; none, having answered message 49, when it is empty.
  std::optional<std::string> requiredParameter();
  // HoldByUrl (`hold`) and ReleaseByUrl.
  uint32_t markByUrl(bool hold);
  // Marks a job found by a job command (Hold, Unhold or Delete) and answers
  // as the URL commands do, after `echo`. Called with QueueMutex held.
  void markAndAnswer(Job& job, JobCommand command, std::string_view echo) REQUIRES(kQueueMutex);
  // The job whose file is named by the parameter, answered 49 or 63 when
  // there is none. Called with QueueMutex held.
  Job* jobByIdParameter() REQUIRES(kQueueMutex);

  // Appends catalog message `n` formatted with the arguments.
  void say(uint32_t n, ...);
  void sayText(std::string_view text) { answer_.append(text); }
  // Write a listing's jobs from listing_ as they are put together: the
  // ListJson document (job_json.cpp) or the lines of ListQueue (job_line.cpp),
  // then closing_.
  void writeQueueJson(AnswerPieces& out);
  void writeQueueLines(AnswerPieces& out);

  size_t size_ = 0;  // bytes from the marker to the end of the read
  std::string answer_;
  // The jobs of a long listing, copied by run() and written by flush()
  // between answer_ and closing_, as JSON or as lines.
  std::optional<ListingSnapshot> listing_;
  bool listingJson_ = false;
  std::string closing_;
};
