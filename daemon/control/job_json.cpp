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
// straight into the answer, in the JSON writer's form and by its escaping
// rule.
#include <charconv>
#include <cstring>
#include <string_view>

#include "common/json/iso_time.h"
#include "common/json/json_writer.h"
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

// Where an object is written: the answer itself, or, for the many objects
// whose texts need no escaping, a buffer on the stack that is appended to
// the answer at once.
class StackObject {
 public:
  static constexpr size_t kRoom = 2048;
  void append(const char* text, size_t size) {
    std::memcpy(end_, text, size);
    end_ += size;
  }
  void append(const char* text) { append(text, std::strlen(text)); }
  void append(const char* text, const char* end) { append(text, static_cast<size_t>(end - text)); }
  void operator+=(char c) { *end_++ = c; }
  std::string_view text() const { return {bytes_, static_cast<size_t>(end_ - bytes_)}; }

 private:
  char bytes_[kRoom];
  char* end_ = bytes_;
};

// Printable ASCII without quote or backslash: the same bytes in the JSON.
bool Plain(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F || c == '"' || c == '\\')
      return false;
  }
  return true;
}

void Text(std::string& out, std::string_view text) { AppendJsonCp866(out, text); }
void Text(StackObject& out, std::string_view text) {  // a plain text only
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
void Time(Out& out, int32_t seconds) {
  if (seconds == 0) return Null(out);
  char text[kIsoTimeSize + 2];
  text[0] = '"';
  char* end = WriteIsoTime(text + 1, seconds);
  *end++ = '"';
  out.append(text, end);
}

template <typename Out>
void AppendObject(Out& out, const ListingSnapshot& jobs, const Row& row, std::string_view url) {
  out.append("{\"id\":");
  Text(out, jobs.id(row));
  out.append(",\"user\":");
  Text(out, jobs.user(row));
  out.append(",\"status\":\"");
  out.append(JobStatusName(row.status));
  out.append("\",\"count\":");
  Number(out, row.count);
  out.append(",\"url\":");
  Text(out, url);
  out.append(",\"begin\":");
  Time(out, row.begin);
  out.append(",\"end\":");
  Time(out, row.end);
  out.append(",\"pid\":");
  Optional(out, row, Row::kPid, row.pid);
  out.append(",\"bytes\":");
  Optional(out, row, Row::kBytes, row.bytes);
  out.append(",\"exit\":");
  Optional(out, row, Row::kExit, row.exit);
  out.append(",\"next\":");
  Time(out, row.next);
  out.append(",\"total\":");
  Optional(out, row, Row::kTotal, row.total);
  out.append(",\"speed\":");
  Optional(out, row, Row::kSpeed, row.speed);
  out.append(",\"eta\":");
  Optional(out, row, Row::kEta, row.eta);
  out.append(",\"reason\":");
  if (row.reasonSize == 0)
    Null(out);
  else
    Text(out, jobs.reason(row));
  out.append(",\"http\":");
  Optional(out, row, Row::kHttp, row.http);
  out += '}';
}

void AppendObject(std::string& out, const ListingSnapshot& jobs, const Row& row) {
  // Whoever may list the queue sees every user's jobs: no password.
  const std::string_view url = jobs.url(row);
  if (url.find('@') != std::string_view::npos) return AppendObject(out, jobs, row, MaskUrlPasswords(url));
  const size_t texts = row.idSize + row.userSize + row.urlSize + row.reasonSize;
  if (texts + kObjectRoom <= StackObject::kRoom && Plain(jobs.id(row)) && Plain(jobs.user(row)) && Plain(url) &&
      Plain(jobs.reason(row))) {
    StackObject object;
    AppendObject(object, jobs, row, url);
    out.append(object.text());
  } else {
    AppendObject(out, jobs, row, url);
  }
}

}  // namespace

std::string PipeRequest::jobId(const Job& job) { return std::string(job.jobSpec.id()); }

void PipeRequest::appendJobJson(JsonWriter& json, const Job& job, const Settings& settings) {
  ListingSnapshot one;
  one.add(job, true, MonotonicMs(), settings);
  std::string object;
  AppendObject(object, one, one.rows().front());
  json.raw(object);
}

void PipeRequest::appendQueueJson(std::string& out, const ListingSnapshot& jobs) {
  // Room for the longest document these jobs can make, so that the text is
  // never moved while it grows; pages that stay unwritten cost nothing.
  out.reserve(out.size() + 64 + jobs.rows().size() * kObjectRoom + jobs.textBytes() * kTextGrowth);
  out.append("{\"version\":");
  Number(out, kSchemaVersion);
  out.append(",\"jobs\":[");
  bool first = true;
  for (const Row& row : jobs.rows()) {
    if (!first) out += ',';
    first = false;
    AppendObject(out, jobs, row);
  }
  out.append("]}");
}
