#include <algorithm>
#include <charconv>
#include <string_view>

#include "daemon/config/text_helpers.h"
#include "daemon/control/answer_pieces.h"
#include "daemon/control/listing_snapshot.h"
#include "daemon/log/log_text.h"
#include "daemon/control/pipe_request.h"

namespace {

constexpr size_t kCountRoom = 10;

char* Put(char* out, std::string_view text) { return std::copy(text.begin(), text.end(), out); }

// The fields of one job's line.
struct LineFields {
  std::string_view user, status, url;
  uint32_t count;
  int32_t begin, end;

  // The most bytes its line takes.
  size_t room() const { return user.size() + status.size() + kCountRoom + url.size() + 4 + 2 * TimeStamps::kRoom; }
};

// Writes the line at `line`, which has room() bytes; answers its end.
char* WriteLine(char* line, const LineFields& job, TimeStamps& stamps) {
  char* p = Put(line, job.user);
  *p++ = ' ';
  p = Put(p, job.status);
  *p++ = ' ';
  p = std::to_chars(p, p + kCountRoom, job.count).ptr;
  *p++ = ' ';
  p = Put(p, job.url);
  *p++ = ' ';
  p = stamps.write(p, job.begin, true);
  return stamps.write(p, job.end, false);  // its blank becomes the line feed
}

// Appends the line to `out`, a long one through a buffer of its own.
template <typename Out>
void AppendLine(Out& out, LineFields job, TimeStamps& stamps) {
  // Whoever may list the queue sees every user's jobs: no password.
  std::string masked;
  if (job.url.find('@') != std::string_view::npos) job.url = masked = MaskUrlPasswords(job.url);
  // A listing has thousands of lines: each is put together in one buffer and
  // appended at once.
  constexpr size_t kLineRoom = 512;
  const size_t room = job.room();
  std::string longLine;
  char shortLine[kLineRoom];
  char* line = shortLine;
  if (room > kLineRoom) {
    longLine.resize(room);
    line = longLine.data();
  }
  out.append(std::string_view(line, static_cast<size_t>(WriteLine(line, job, stamps) - line)));
}

}  // namespace

std::string PipeRequest::formatJobLine(const Job& job) {
  std::string line;
  TimeStamps stamps;
  appendJobLine(line, job, stamps);
  return line;
}

void PipeRequest::appendJobLine(std::string& out, const Job& job, TimeStamps& stamps) {
  AppendLine(out, {job.jobSpec.User.view_or({}), JobStatusName(job.Status), job.jobSpec.URL.view_or({}), job.Count,
                   job.BeginTime, job.EndTime},
             stamps);
}

void PipeRequest::writeQueueLines(AnswerPieces& out) {
  TimeStamps stamps;
  ListingSnapshot::Reader reader(*listing_);
  ListingSnapshot::Row row;
  while (!out.failed() && reader.next(row)) {
    const LineFields job{row.user, JobStatusName(row.status), row.url, row.count, row.begin, row.end};
    char* at = job.url.find('@') == std::string_view::npos ? out.room(job.room()) : nullptr;
    if (at != nullptr)
      out.wrote(WriteLine(at, job, stamps));
    else
      AppendLine(out, job, stamps);
  }
  out.append(closing_);
  out.flush();
}
