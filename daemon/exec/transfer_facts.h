// What the downloader told of its transfer, read from the files it writes in
// the run folder: curl's dump of the response headers ("headers"), or, for
// a downloader that writes none, its log the way wget writes it ("HTTP
// request sent, awaiting response... 206 Partial Content", "Length: 4096
// (4.0K), 1024 (1.0K) remaining"). Only the last response counts (the
// earlier ones were redirects). Re-entrant; the files are read without
// following links and with a size cap.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct TransferFacts {
  std::optional<uint32_t> http;   // the last response's status
  std::optional<uint64_t> total;  // the whole file's size
  // What identifies this version of the file: a strong ETag, else the
  // Last-Modified date; empty when the server sent neither.
  std::string validator;
};

// From a dump of response headers (one block per response).
TransferFacts FactsFromHeaders(std::string_view text);
// From a downloader's log in wget's words.
TransferFacts FactsFromWgetLog(std::string_view text);
// From the run folder `folder`: the header dump when there is one, else the
// downloader's log `log`.
TransferFacts ReadTransferFacts(const std::string& folder, const std::string& log);

// The last line of the downloader's log that holds more than blanks,
// without its line end; empty without one. Only the log's end is read.
std::string LastLogLine(const std::string& log);
