// The history records as data for other programs: JSON and CSV, both UTF-8,
// with English status words and ISO 8601 UTC times.
//
// JSON: {"version":1,"records":[...]} with one record per line:
//   {"user":"alice","begin":"2026-12-25T10:00:00Z","end":"2026-12-25T10:00:42Z",
//    "total_seconds":42,"bytes":1000,"status":"completed","file":"a.zip"}
//   A time of 0 (a job that never ran) is null.
// CSV (RFC 4180, lines end in CR LF): the header line
//   user,begin,end,total_seconds,bytes,status,file
//   then one line per record; a time of 0 is an empty field, and a field
//   holding a comma, a quote or a line break is quoted.
#pragma once

#include <string>

#include "common/history/history_record.h"

enum class RecordFormat { kBlocks, kJson, kCsv };

// What goes before the first record, after each record and after the last.
std::string FormatOpening(RecordFormat format);
void AppendRecord(RecordFormat format, const HistoryRecord& record, bool first, std::string& out);
std::string FormatClosing(RecordFormat format, bool anyRecord);
