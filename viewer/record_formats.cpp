/*
 * Writes history records as JSON or CSV text. A caller takes FormatOpening, then AppendRecord for
 * each record, then FormatClosing, and joins the pieces in that order. The separators depend on
 * the first and anyRecord arguments, since nothing is remembered between calls. For kBlocks these
 * functions add no text.
 */
#include "viewer/record_formats.h"

#include <cstring>
#include <string_view>

#include "common/json/cp866.h"
#include "common/json/iso_time.h"
#include "common/json/json_writer.h"
#include "viewer/record_filter.h"

namespace {

std::string_view FieldText(const char* field, size_t size) { return {field, strnlen(field, size)}; }

// Zero stands for no time, so it becomes null rather than a date in 1970.
void JsonTime(JsonWriter& json, int32_t time) {
  if (time == 0) {
    json.null();
  } else {
    json.string(IsoTime(time));
  }
}

void AppendJson(const HistoryRecord& record, std::string& out) {
  JsonWriter json;
  json.beginObject();
  json.key("user").cp866(FieldText(record.User, kHistoryUserSize));
  json.key("begin");
  JsonTime(json, record.BeginTime);
  json.key("end");
  JsonTime(json, record.EndTime);
  json.key("total_seconds").number(record.TotalTime);
  json.key("bytes").number(record.TotalLen);
  json.key("status").string(HistoryStatusWord(record.Status));
  json.key("file").cp866(FieldText(record.File, kHistoryFileSize));
  json.endObject();
  out += json.text();
}

// Text without special characters goes out unchanged. Otherwise the field is wrapped in quotes and
// each inner quote is doubled, so a"b becomes "a""b".
void CsvField(std::string_view text, std::string& out) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) {
    out += text;
    return;
  }
  out += '"';
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

// The order of the fields must stay that of the header line in FormatOpening. An absent time still
// gets its comma, which keeps later columns in place.
void AppendCsv(const HistoryRecord& record, std::string& out) {
  CsvField(Cp866ToUtf8(FieldText(record.User, kHistoryUserSize)), out);
  out += ',';
  if (record.BeginTime != 0) out += IsoTime(record.BeginTime);
  out += ',';
  if (record.EndTime != 0) out += IsoTime(record.EndTime);
  out += ',';
  // The number as JSON writes it; a non-finite one is an empty field.
  JsonWriter number;
  number.number(record.TotalTime);
  if (number.text() != "null") out += number.text();
  out += ',';
  out += std::to_string(record.TotalLen);
  out += ',';
  out += HistoryStatusWord(record.Status);
  out += ',';
  CsvField(Cp866ToUtf8(FieldText(record.File, kHistoryFileSize)), out);
  out += "\r\n";
}

}  // namespace

std::string FormatOpening(RecordFormat format) {
  switch (format) {
    // The array and the object stay open here; FormatClosing ends both.
    case RecordFormat::kJson: return "{\"version\":1,\"records\":[";
    case RecordFormat::kCsv: return "user,begin,end,total_seconds,bytes,status,file\r\n";
    default: return {};
  }
}

void AppendRecord(RecordFormat format, const HistoryRecord& record, bool first, std::string& out) {
  if (format == RecordFormat::kJson) {
    // The comma goes before each record but the first, so no record needs to know whether another
    // follows and the array never ends in a stray comma.
    out += first ? "\n" : ",\n";
    AppendJson(record, out);
  } else if (format == RecordFormat::kCsv) {
    AppendCsv(record, out);
  }
}

std::string FormatClosing(RecordFormat format, bool anyRecord) {
  if (format != RecordFormat::kJson) return {};
  // With records, a line break ends the last one; without any, the brackets close directly as
  // "[]}".
  return anyRecord ? "\n]}\n" : "]}\n";
}
