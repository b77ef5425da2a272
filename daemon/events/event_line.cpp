/*
 * Builds event lines in layers: DaemonEventLine opens the object, JobEventLine adds the job's
 * identity to it, and AddFinishedFields appends the outcome to a line already begun. A missing
 * value is written as null, so the keys of each kind of line stay the same.
 */
#include "daemon/events/event_line.h"

#include <string_view>

#include "common/json/iso_time.h"
#include "daemon/log/log_text.h"
#include "daemon/queue/job.h"

namespace {

void TextOrNull(JsonWriter& line, const Text& text) {
  if (text) {
    line.cp866(*text);
  } else {
    line.null();
  }
}

}  // namespace

JsonWriter DaemonEventLine(int64_t timeMs, const char* event) {
  JsonWriter line;
  line.beginObject().key("time").string(IsoTimeMs(timeMs)).key("event").string(event);
  return line;
}

JsonWriter JobEventLine(int64_t timeMs, const char* event, const Job& job) {
  JsonWriter line = DaemonEventLine(timeMs, event);
  line.key("job").cp866(job.jobSpec.id());
  line.key("user");
  TextOrNull(line, job.jobSpec.User);
  line.key("url");
  TextOrNull(line, job.jobSpec.URL ? Text(MaskUrlPasswords(*job.jobSpec.URL)) : std::nullopt);
  return line;
}

void AddFinishedFields(JsonWriter& line, const Job& job, bool succeeded) {
  // An exit code marks a run that has ended; exit, begin and end depend on it, while bytes depends
  // on its own value.
  const bool ran = job.lastRun().Exit.has_value();
  line.key("status").number(int64_t{succeeded ? 1 : 2});
  line.key("exit");
  ran ? line.number(*job.lastRun().Exit) : line.null();
  line.key("bytes");
  job.lastRun().Bytes ? line.number(*job.lastRun().Bytes) : line.null();
  line.key("begin");
  ran ? line.string(IsoTime(job.BeginTime)) : line.null();
  line.key("end");
  ran ? line.string(IsoTime(job.EndTime)) : line.null();
  line.key("count").number(job.Count);
}
