// The history view: the records of the history file that the caller may
// see, filtered by user, end time and status, in the viewer's JSON form.
#include <deque>

#include "platform/files.h"
#include "viewer/record_filter.h"
#include "viewer/record_formats.h"
#include "web/web_service.h"

namespace {

// The newest records that pass are answered, at most this many.
constexpr size_t kMaxRecords = 1000;
// One read asks for this many whole records, so no record is split between two reads while each
// read fills the chunk.
constexpr size_t kChunkRecords = 1024;

// Cuts the text at its commas and drops empty words: "a,,b" gives a and b, and "," gives nothing.
// Blanks around a word stay part of it.
std::vector<std::string> CommaWords(const std::string& text) {
  std::vector<std::string> words;
  size_t at = 0;
  while (at <= text.size()) {
    const size_t comma = std::min(text.find(',', at), text.size());
    if (comma > at) words.push_back(text.substr(at, comma - at));
    at = comma + 1;
  }
  return words;
}

}  // namespace

HttpResponse WebService::history(const HttpRequest& request, const Caller& caller) {
  if (!settings_.History) return ErrorResponse(404, "no history file is configured");
  RecordFilter filter;
  std::optional<std::string> user = request.argument("user");
  if (user && !user->empty() && !caller.mayTouch(*user)) return ErrorResponse(403, "that history is another user's");
  // A caller who is no operator is held to their own name whatever the argument said; only an
  // operator's argument is cut into a list of names.
  if (!caller.isOperator) filter.users = {caller.user};
  else if (user && !user->empty()) filter.users = CommaWords(*user);
  if (std::optional<std::string> status = request.argument("status"); status && !status->empty()) {
    filter.statuses = CommaWords(*status);
    for (const std::string& word : filter.statuses)
      if (word != "completed" && word != "deleted") return ErrorResponse(400, "status is completed or deleted");
  }
  // Pairs each argument with the filter field it fills. Only until is parsed with endOfDay set; an
  // argument left out or empty leaves its field as it was.
  struct Bound {
    const char* name;
    std::optional<int64_t>* field;
    bool endOfDay;
  } bounds[] = {{"since", &filter.since, false}, {"until", &filter.until, true}};
  for (const Bound& bound : bounds) {
    std::optional<std::string> text = request.argument(bound.name);
    if (!text || text->empty()) continue;
    *bound.field = ParseTimeArgument(*text, bound.endOfDay);
    if (!*bound.field) return ErrorResponse(400, std::string(bound.name) + " is no time: give YYYY-MM-DD[THH:MM[:SS]][Z]");
  }

  File file;
  FileFacts facts;
  ApiRet rc = file.openPlaced(*settings_.History, facts);
  std::deque<std::string> records;
  bool more = false;
  // A missing file passes this check: the read loop is then skipped and the answer is an empty
  // list, not an error.
  if (rc != NO_ERROR && rc != ERROR_FILE_NOT_FOUND && rc != ERROR_PATH_NOT_FOUND)
    return ErrorResponse(500, "the history file cannot be read");
  std::vector<unsigned char> chunk(kChunkRecords * kHistoryRecordSize);
  bool header = true;
  while (rc == NO_ERROR) {
    size_t got = 0;
    if (file.read(chunk.data(), chunk.size(), got) != NO_ERROR) return ErrorResponse(500, "the history file cannot be read");
    // Steps by whole records, so bytes short of a full one at the end of the file are left out.
    for (size_t at = 0; at + kHistoryRecordSize <= got; at += kHistoryRecordSize) {
      // The flag lives across chunks, so just the first record-sized slot of the file is taken as
      // the header and never decoded as a record.
      if (header) {
        header = false;
        if (!IsHistoryHeader(chunk.data() + at)) return ErrorResponse(500, "the history file is no history file");
        continue;
      }
      const HistoryRecord record = DecodeHistoryRecord(chunk.data() + at);
      if (!filter.passes(record)) continue;
      std::string text;
      AppendRecord(RecordFormat::kJson, record, true, text);
      records.push_back(std::move(text));
      // Records are met in file order, so dropping the front keeps the ones nearest the end of the
      // file. With 1001 that pass, the first goes and more becomes true.
      if (records.size() > kMaxRecords) {
        records.pop_front();
        more = true;
      }
    }
    if (got < chunk.size()) break;
  }
  std::string body = "{\"records\":[";
  // The commas between records are set here, which is why any that a record's text begins with are
  // cut off first.
  for (size_t i = 0; i < records.size(); ++i) {
    if (i) body += ',';
    // The viewer puts each record on a line of its own.
    std::string_view record = records[i];
    while (!record.empty() && (record.front() == '\n' || record.front() == ',')) record.remove_prefix(1);
    body += record;
  }
  body += std::string("],\"more\":") + (more ? "true" : "false") + "}";
  return JsonResponse(200, body);
}
