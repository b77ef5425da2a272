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

class DirHandle;

// What the downloader left in its run folder besides the file: what it told
// of the transfer (from the header dump when there is one, else from its
// log), the last line of its log that holds more than blanks (without its
// line end), and which of the two files it wrote. Each file is opened once.
struct DownloaderReport {
  TransferFacts facts;
  std::string lastLine;
  bool headers = false;
  bool log = false;
};
DownloaderReport ReadDownloaderReport(const DirHandle& runFolder);

// The facts alone, from the run folder at `folder`; none when it cannot be
// opened.
TransferFacts ReadTransferFacts(const std::string& folder);
