#include <algorithm>
#include <charconv>
#include <string_view>

#include "daemon/config/text_helpers.h"
#include "daemon/log/log_text.h"
#include "daemon/control/pipe_request.h"

namespace {

char* Put(char* out, std::string_view text) { return std::copy(text.begin(), text.end(), out); }

}  // namespace

std::string PipeRequest::formatJobLine(const Job& job) {
  std::string line;
  TimeStamps stamps;
  appendJobLine(line, job, stamps);
  return line;
}

void PipeRequest::appendJobLine(std::string& out, const Job& job, TimeStamps& stamps) {
  const std::string_view user = job.jobSpec.User ? std::string_view(*job.jobSpec.User) : std::string_view();
  // Whoever may list the queue sees every user's jobs: no password.
  std::string masked;
  std::string_view url = job.jobSpec.URL ? std::string_view(*job.jobSpec.URL) : std::string_view();
  if (url.find('@') != std::string_view::npos) url = masked = MaskUrlPasswords(url);
  const std::string_view status = JobStatusName(job.Status);
  // A listing has thousands of lines: each is put together in one buffer and
  // appended at once.
  constexpr size_t kCountRoom = 10;
  constexpr size_t kLineRoom = 512;
  const size_t room = user.size() + status.size() + kCountRoom + url.size() + 4 + 2 * TimeStamps::kRoom;
  std::string longLine;
  char shortLine[kLineRoom];
  char* line = shortLine;
  if (room > kLineRoom) {
    longLine.resize(room);
    line = longLine.data();
  }
  char* p = Put(line, user);
  *p++ = ' ';
  p = Put(p, status);
  *p++ = ' ';
  p = std::to_chars(p, p + kCountRoom, job.Count).ptr;
  *p++ = ' ';
  p = Put(p, url);
  *p++ = ' ';
  p = stamps.write(p, job.BeginTime, true);
  p = stamps.write(p, job.EndTime, false);  // its blank becomes the line feed
  out.append(line, p);
}
