// The queue as one JSON document, for scripts: the ListJson answer.
//
//   {"version":2,"jobs":[{"id":"alice.1.job","user":"alice","status":"active",
//     "count":0,"url":"http://h/a","begin":"2026-12-25T23:59:59Z","end":...,
//     "pid":4242,"bytes":1048576,"exit":null,"next":null,
//     "total":4194304,"speed":262144,"eta":12,"reason":null,"http":206}, ...]}
//
// Version 2 added the fields from "total" on; every field of version 1
// stays as it was.
// Texts are the queue's code page 866 bytes as UTF-8; times are UTC.
//
// A queue of a million jobs makes a document of hundreds of megabytes, so
// the objects are put together here with their member names as fixed text,
// in the JSON writer's form and by its escaping rule, into pieces that are
// written as soon as they are full.
#include <algorithm>
#include <charconv>
#include <cstring>
#include <string_view>

#include "common/json/iso_time.h"
#include "common/json/json_writer.h"
#include "daemon/control/answer_pieces.h"
#include "daemon/control/listing_snapshot.h"
#include "daemon/control/pipe_request.h"
#include "daemon/log/log_text.h"
#include "platform/clock.h"

namespace {

using Row = ListingSnapshot::Row;

constexpr int kSchemaVersion = 2;
// The bytes of one object beside its texts, at most: the names, the
// punctuation, the status, three times and eight numbers.
constexpr size_t kObjectRoom = 200 + 3 * kIsoTimeSize + 8 * 20;
// A text grows at most sixfold (a control byte becomes "\u001b").
constexpr size_t kTextGrowth = 6;

// Where an object whose texts need no escaping is written: straight into
// room that is known to hold it.
class Cursor {
 public:
  explicit Cursor(char* at) : end_(at) {}
  void append(const char* text, size_t size) {
    std::memcpy(end_, text, size);
    end_ += size;
  }
  void append(const char* text) { append(text, std::strlen(text)); }
  void append(const char* text, const char* end) { append(text, static_cast<size_t>(end - text)); }
  void operator+=(char c) { *end_++ = c; }
  char* end() const { return end_; }

 private:
  char* end_;
};

// The last time written, with its text, and the last status's name: the
// jobs of a queue share most of their seconds, and runs of them their status.
struct Recent {
  int32_t seconds = 0;
  char text[kIsoTimeSize + 2];
  size_t size = 0;
  JobStatus status = JobStatus::AllJobs;
  std::string_view statusName;
};

// Whether a byte is written as it stands: printable ASCII but quote and
// backslash (the same in the JSON), and no "@" (no password to mask).
bool PlainByte(unsigned char byte) {
  return byte >= 0x20 && byte < 0x7F && byte != '"' && byte != '\\' && byte != '@';
}

// Whether every byte of `text` is, eight at a time: most texts are.
bool Plain(std::string_view text) {
  constexpr uint64_t kOnes = 0x0101010101010101u;
  constexpr uint64_t kHigh = 0x8080808080808080u;
  // The high bit of some byte set where a byte of `word` is below `n` (n <= 128).
  const auto below = [](uint64_t word, uint64_t n) { return (word - kOnes * n) & ~word; };
  const auto zero = [&below](uint64_t word) { return below(word, 1); };
  uint64_t other = 0;
  size_t at = 0;
  for (; at + 8 <= text.size(); at += 8) {
    uint64_t word;
    std::memcpy(&word, text.data() + at, sizeof word);
    other |= word | below(word, 0x20) | zero(word ^ (kOnes * 0x7F)) | zero(word ^ (kOnes * '"')) |
             zero(word ^ (kOnes * '\\')) | zero(word ^ (kOnes * '@'));
  }
  if ((other & kHigh) != 0) return false;
  for (; at < text.size(); ++at) {
    if (!PlainByte(static_cast<unsigned char>(text[at]))) return false;
  }
  return true;
}

void Text(std::string& out, std::string_view text) { AppendJsonCp866(out, text); }
void Text(Cursor& out, std::string_view text) {  // a plain text only
  out += '"';
  out.append(text.data(), text.size());
  out += '"';
}

template <typename Out>
void Null(Out& out) {
  out.append("null", 4);
}

template <typename Out>
void Number(Out& out, uint64_t value) {
  char digits[24];
  out.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

template <typename Out>
void Optional(Out& out, const Row& row, uint8_t bit, uint64_t value) {
  if (row.has & bit)
    Number(out, value);
  else
    Null(out);
}

template <typename Out>
void Time(Out& out, int32_t seconds, Recent& last) {
  if (seconds == 0) return Null(out);
  if (seconds != last.seconds || last.size == 0) {
    last.text[0] = '"';
    char* end = WriteIsoTime(last.text + 1, seconds);
    *end++ = '"';
    last.seconds = seconds;
    last.size = static_cast<size_t>(end - last.text);
  }
  out.append(last.text, last.size);
}

// Inlined, so that a cursor's end stays in a register while it writes.
template <typename Out>
[[gnu::always_inline]] inline void AppendObject(Out& out, const Row& row, std::string_view url, Recent& last) {
  out.append("{\"id\":");
  Text(out, row.id);
  out.append(",\"user\":");
  Text(out, row.user);
  out.append(",\"status\":\"");
  if (row.status != last.status || last.statusName.empty()) {
    last.status = row.status;
    last.statusName = JobStatusName(row.status);
  }
  out.append(last.statusName.data(), last.statusName.size());
  out.append("\",\"count\":");
  Number(out, row.count);
  out.append(",\"url\":");
  Text(out, url);
  out.append(",\"begin\":");
  Time(out, row.begin, last);
  out.append(",\"end\":");
  Time(out, row.end, last);
  out.append(",\"pid\":");
  Optional(out, row, Row::kPid, row.pid);
  out.append(",\"bytes\":");
  Optional(out, row, Row::kBytes, row.bytes);
  out.append(",\"exit\":");
  Optional(out, row, Row::kExit, row.exit);
  out.append(",\"next\":");
  Time(out, row.next, last);
  out.append(",\"total\":");
  Optional(out, row, Row::kTotal, row.total);
  out.append(",\"speed\":");
  Optional(out, row, Row::kSpeed, row.speed);
  out.append(",\"eta\":");
  Optional(out, row, Row::kEta, row.eta);
  out.append(",\"reason\":");
  if (row.reason.empty())
    Null(out);
  else
    Text(out, row.reason);
  out.append(",\"http\":");
  Optional(out, row, Row::kHttp, row.http);
  out += '}';
}


void AppendObject(AnswerPieces& out, const Row& row, Recent& last, std::string& escaped) {
  if (Plain(row.texts)) {
    if (char* at = out.room(row.texts.size() + kObjectRoom)) {
      Cursor object(at);
      AppendObject(object, row, row.url, last);
      return out.wrote(object.end());
    }
  }
  // Whoever may list the queue sees every user's jobs: no password.
  const bool secret = row.url.find('@') != std::string_view::npos;
  escaped.clear();
  if (secret)
    AppendObject(escaped, row, MaskUrlPasswords(row.url), last);
  else
    AppendObject(escaped, row, row.url, last);
  out.append(escaped);
}

// The ListJson document of `jobs`, then `trailer`, into `out`.
void WriteQueueJson(AnswerPieces& out, const ListingSnapshot& jobs, std::string_view trailer) {
  std::string escaped;
  Recent last;
  char version[32];
  Cursor start(version);
  start.append("{\"version\":");
  Number(start, kSchemaVersion);
  start.append(",\"jobs\":[");
  out.append(std::string_view(version, static_cast<size_t>(start.end() - version)));
  ListingSnapshot::Reader reader(jobs);
  Row row;
  for (bool first = true; !out.failed() && reader.next(row); first = false) {
    if (!first) out.append(",");
    AppendObject(out, row, last, escaped);
  }
  out.append("]}");
  out.append(trailer);
  out.flush();
}

}  // namespace

std::string PipeRequest::jobId(const Job& job) { return std::string(job.jobSpec.id()); }

void PipeRequest::appendJobJson(JsonWriter& json, const Job& job, const Settings& settings) {
  ListingSnapshot one;
  one.add(job, true, MonotonicMs(), settings);
  ListingSnapshot::Reader reader(one);
  Row row;
  reader.next(row);
  std::string object;
  Recent last;
  if (row.url.find('@') != std::string_view::npos)
    AppendObject(object, row, MaskUrlPasswords(row.url), last);
  else
    AppendObject(object, row, row.url, last);
  json.raw(object);
}

void PipeRequest::appendQueueJson(std::string& out, const ListingSnapshot& jobs) {
  out.reserve(out.size() + 64 + jobs.count() * kObjectRoom + jobs.textBytes() * kTextGrowth);
  AnswerPieces pieces([&out](std::string_view piece) {
    out.append(piece);
    return true;
  });
  WriteQueueJson(pieces, jobs, {});
}

void PipeRequest::writeQueueJson(AnswerPieces& out) { WriteQueueJson(out, *listing_, closing_); }
