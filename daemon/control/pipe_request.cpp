/*
 * Turns the bytes of one control request into a command and sends its answer. The constructor
 * finds where the request starts, and dispatch() has run() pick a row of the command table and
 * execute it, then calls flush(). Text gathers in answer_ through say(); if a snapshot was left in
 * listing_, flush() writes its rows after that text. The request bytes are not copied, so the
 * caller's buffer must outlive the object.
 */
#include "daemon/control/pipe_request.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "daemon/control/answer_pieces.h"
#include "daemon/messages/message_catalog.h"
#include "daemon/queue/job_events.h"
#include "platform/local_pipe.h"

namespace {

constexpr char kMarker = 0x1B;
constexpr uint8_t kAny = 0;  // the byte is not looked at

// One command of the pipe: the flag bits that must all be set in the
// request, whether it reads its parameter, and what it runs.
struct CommandRow {
  uint8_t group;
  uint8_t command;
  uint8_t option;
  bool takesParameter;
  uint32_t (*run)(PipeRequest& request);
  const char* name = "NotRealized";  // as the event log names it
  // A request that only reads (a ping, a listing) is no event: a client that
  // watches the queue would otherwise fill the event log.
  bool readOnly = false;
};

// Tested from the top; the first row that matches runs. Ping comes first so
// that its bit wins over everything else in the request.
constexpr CommandRow kCommandTable[] = {
    {kAny, kAny, 0x01, false, [](PipeRequest& r) { return r.ping(); }, "Ping", true},
    {0x80, 0x80, 0x80, false, [](PipeRequest& r) { return r.listByStatus(JobStatus::Active); }, "ListActive", true},
    {0x80, 0x80, 0x40, false, [](PipeRequest& r) { return r.listByStatus(JobStatus::Suspended); }, "ListSuspended", true},
    {0x80, 0x80, 0x20, false, [](PipeRequest& r) { return r.listByStatus(JobStatus::Holded); }, "ListHolded", true},
    {0x80, 0x80, 0x10, false, [](PipeRequest& r) { return r.listByStatus(JobStatus::AllJobs); }, "ListAll", true},
    {0x80, 0x40, kAny, true, [](PipeRequest& r) { return r.deleteJob(false); }, "DeleteByUrl"},
    {0x80, 0x20, kAny, true, [](PipeRequest& r) { return r.addJob(); }, "AddJob"},
    {0x80, 0x10, kAny, true, [](PipeRequest& r) { return r.holdByUrl(); }, "HoldByUrl"},
    {0x80, 0x08, kAny, true, [](PipeRequest& r) { return r.releaseByUrl(); }, "ReleaseByUrl"},
    {0x40, 0x80, kAny, false, [](PipeRequest& r) { return r.reread(); }, "Reread"},
    {0x40, 0x40, kAny, false, [](PipeRequest& r) { return r.clearQueue(); }, "ClearQueue"},
    {0x10, 0x80, kAny, false, [](PipeRequest& r) { return r.stopDaemon(); }, "StopDaemon"},
    {0x08, 0x80, kAny, false, [](PipeRequest& r) { return r.listQueue(); }, "ListQueue", true},
    {0x08, 0x40, kAny, true, [](PipeRequest& r) { return r.deleteJob(true); }, "DeleteByUserUrl"},
    {0x08, 0x20, kAny, false, [](PipeRequest& r) { return r.version(); }, "Version", true},
    {0x04, 0x80, kAny, false, [](PipeRequest& r) { return r.listJson(); }, "ListJson", true},
    {0x04, 0x40, kAny, true, [](PipeRequest& r) { return r.markById(JobCommand::Hold); }, "HoldById"},
    {0x04, 0x20, kAny, true, [](PipeRequest& r) { return r.markById(JobCommand::Unhold); }, "ReleaseById"},
    {0x04, 0x10, kAny, true, [](PipeRequest& r) { return r.markById(JobCommand::Delete); }, "DeleteById"},
    {0x04, 0x08, kAny, true, [](PipeRequest& r) { return r.retryById(); }, "RetryById"},
    {0x04, 0x04, kAny, true, [](PipeRequest& r) { return r.firstById(); }, "FirstById"},
};

// Extra bits do no harm, and kAny (0) matches whatever was sent. So the order of the rows decides:
// group 0x80 with command 0x60 and option 0 fits both DeleteByUrl (0x40) and AddJob (0x20), and
// the upper one, DeleteByUrl, runs.
bool AllSet(uint8_t bits, uint8_t wanted) { return (bits & wanted) == wanted; }

// Reads data[5] to data[8], low byte first: 2C 01 00 00 is 44 + 256 = 300. Callers must have
// checked that the whole header is there. The bytes are taken as unsigned, since a negative char
// would spill its sign into the higher bits.
uint32_t ParameterLength(const char* data) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(data) + 5;
  return uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 |
         uint32_t{bytes[3]} << 24;
}

}  // namespace

PipeRequest::PipeRequest(const ControlContext& context, const char* bytes, size_t count, LocalPipe& pipe)
    : context(context), pipe(pipe) {
  // Bytes before the marker are skipped and not counted: with 2 stray bytes in 12, size_ becomes
  // 10.
  const void* marker = count > 0 ? std::memchr(bytes, kMarker, count) : nullptr;
  if (marker == nullptr) return;
  data = static_cast<const char*>(marker);
  size_ = count - static_cast<size_t>(data - bytes);
}

// These three index the header unchecked, so run() compares size_ with the header's size before it
// calls them.
uint8_t PipeRequest::option() const { return static_cast<uint8_t>(data[1]); }
uint8_t PipeRequest::command() const { return static_cast<uint8_t>(data[2]); }
uint8_t PipeRequest::group() const { return static_cast<uint8_t>(data[4]); }

bool PipeRequest::parameterComplete() const {
  // The header is tested first, so that the length field exists and the subtraction cannot wrap.
  // Bytes beyond the parameter are allowed.
  return size_ >= kRequestHeaderSize && ParameterLength(data) <= size_ - kRequestHeaderSize;
}

// The text ends at the first NUL within the declared length, so "abc" sent with its terminator as
// 4 bytes still gives "abc". An incomplete parameter gives an empty string.
std::string PipeRequest::parameter() const {
  if (!parameterComplete()) return {};
  const char* begin = data + kRequestHeaderSize;
  size_t length = ParameterLength(data);
  const void* nul = std::memchr(begin, '\0', length);
  if (nul != nullptr) length = static_cast<size_t>(static_cast<const char*>(nul) - begin);
  return std::string(begin, length);
}

// The result is the command's own; a failed write of the answer does not change it.
uint32_t PipeRequest::dispatch() {
  const uint32_t rc = run();
  flush();
  return rc;
}

uint32_t PipeRequest::run() {
  if (data == nullptr) return 0;  // no marker: no answer at all
  uint32_t rc = 0;
  const CommandRow* row = nullptr;
  // A header cut short leaves row null and is answered like an unknown command.
  if (size_ >= kRequestHeaderSize) {
    for (const CommandRow& candidate : kCommandTable) {
      if (AllSet(group(), candidate.group) && AllSet(command(), candidate.command) &&
          AllSet(option(), candidate.option)) {
        row = &candidate;
        break;
      }
    }
  }
  // Recorded before the command runs. A request that matches no row is recorded too, and one with
  // an incomplete parameter appears under its command's name although it is refused below.
  if (events && !(row && row->readOnly)) events->command(peerUid, row ? row->name : "NotRealized");
  // Only rows that read their parameter insist on a complete one; the others run even if it was
  // cut off.
  if (row == nullptr || (row->takesParameter && !parameterComplete()))
    rc = notRealized();
  else
    rc = row->run(*this);
  return rc;
}

// Formats twice, first to measure and then to write, so a message may have any length. The first
// pass uses up args, hence the copy for the second.
void PipeRequest::say(uint32_t n, ...) {
  const char* format = MessageText(n);
  va_list args;
  va_start(args, n);
  va_list again;
  va_copy(again, args);
  int length = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  if (length > 0) {
    size_t old = answer_.size();
    // One byte more than the text, because vsnprintf ends with a NUL and would otherwise drop the
    // last character; the second resize takes it off again.
    answer_.resize(old + static_cast<size_t>(length) + 1);
    std::vsnprintf(answer_.data() + old, static_cast<size_t>(length) + 1, format, again);
    answer_.resize(old + static_cast<size_t>(length));
  }
  va_end(again);
}

void PipeRequest::flush() {
  // A client that has gone is noticed by the next read; nothing to do here.
  const auto write = [this](std::string_view bytes) { return pipe.write(bytes.data(), bytes.size()) == NO_ERROR; };
  if (listing_) {
    AnswerPieces out(write);
    // The text said so far goes ahead of the rows, through the same pieces, so the order on the
    // pipe is kept.
    out.append(answer_);
    if (listingJson_)
      writeQueueJson(out);
    else
      writeQueueLines(out);
    // Dropped once written, so that another flush() does not send the listing again; closing_ went
    // out with the rows.
    listing_.reset();
    closing_.clear();
  } else if (!answer_.empty()) {
    (void)write(answer_);
  }
  answer_.clear();
}
