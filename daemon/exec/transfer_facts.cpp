/*
 * Turns what a download program left in its run folder into a status, a whole size, a validator
 * and a last log line. ReadDownloaderReport opens the header dump and the log through one folder
 * handle, reads bounded parts of them with ReadPart and passes the text to a parser. Both parsers
 * walk it with ForEachLine and start afresh at each response, so an earlier redirect leaves
 * nothing behind. The helpers pass views into the caller's text; what outlives that text is copied
 * into strings.
 */
#include "daemon/exec/transfer_facts.h"

#include <cctype>
#include <cstdlib>

#include "daemon/exec/staging.h"
#include "platform/directories.h"
#include "platform/files.h"

namespace {

// A header dump holds a few blocks of a few lines; a log's head tells the
// responses of wget, its tail the last line.
constexpr size_t kHeadBytes = 64 * 1024;
constexpr size_t kTailBytes = 4096;

// The casts matter: tolower is undefined for a negative char, and a server may send bytes above
// 127.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
      return false;
  }
  return true;
}

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

std::optional<uint64_t> Number(std::string_view text) {
  text = Trimmed(text);
  // Text such as "unspecified", or the "*" of an unknown range total, gives no number rather than
  // 0.
  if (text.empty() || !std::isdigit(static_cast<unsigned char>(text.front()))) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    // Stops at the first other character, so "67108864 (64M), ..." gives 67108864.
    if (!std::isdigit(static_cast<unsigned char>(c))) break;
    // Checked before the multiplication, so value * 10 + 9 cannot wrap. The largest number
    // accepted is 18446744073709551609; the six above it that would still fit are refused too.
    if (value > (UINT64_MAX - 9) / 10) return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  return value;
}

// Calls `line` for each line of `text`, without its line end.
template <typename F>
void ForEachLine(std::string_view text, F line) {
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view one = text.substr(0, end);
    if (!one.empty() && one.back() == '\r') one.remove_suffix(1);
    line(one);
    // Without this break, npos + 1 would wrap to 0, nothing would be removed and the loop would
    // not end.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
}

// Reads at most `head` bytes from the start of the open file, or, when
// `fromEnd`, its last `head` bytes; empty when it cannot be read.
std::string ReadPart(File& file, uint64_t size, size_t head, bool fromEnd) {
  std::string text;
  // A file no longer than `head` needs no seek: its last `head` bytes are all of it.
  if (fromEnd && size > head && file.seekTo(size - head) != NO_ERROR) return text;
  text.resize(head);
  size_t got = 0, total = 0;
  while (total < head && file.read(text.data() + total, head - total, got) == NO_ERROR && got > 0) total += got;
  text.resize(total);
  return text;
}

// A last line longer than the tail comes back as its end only. The result is a copy because the
// text behind `tail` may be a temporary.
std::string LastLine(std::string_view tail) {
  std::string_view last;
  ForEachLine(tail, [&](std::string_view line) {
    if (!Trimmed(line).empty()) last = line;
  });
  return std::string(last);
}

}  // namespace

TransferFacts FactsFromHeaders(std::string_view text) {
  TransferFacts facts;
  std::optional<uint64_t> length, rangeTotal;
  std::string etag, modified;
  ForEachLine(text, [&](std::string_view line) {
    if (StartsWithNoCase(line, "HTTP/")) {
      // A new response: what the one before said is over.
      facts = TransferFacts();
      length.reset();
      rangeTotal.reset();
      etag.clear();
      modified.clear();
      size_t blank = line.find(' ');
      if (blank != std::string_view::npos) {
        if (auto status = Number(line.substr(blank + 1)); status && *status < 1000) facts.http = uint32_t(*status);
      }
    } else if (StartsWithNoCase(line, "Content-Length:")) {
      length = Number(line.substr(15));
    } else if (StartsWithNoCase(line, "Content-Range:")) {
      size_t slash = line.rfind('/');
      // "bytes 4000-4095/4096" gives 4096.
      if (slash != std::string_view::npos) rangeTotal = Number(line.substr(slash + 1));
    } else if (StartsWithNoCase(line, "ETag:")) {
      etag = std::string(Trimmed(line.substr(5)));
    } else if (StartsWithNoCase(line, "Last-Modified:")) {
      modified = std::string(Trimmed(line.substr(14)));
    }
  });
  // The Content-Length of a 206 covers only the part sent, so the range's total is used. Other
  // statuses, such as 302 or 404, get no total, as their length is that of another body.
  if (facts.http == 206u || facts.http == 416u) {
    facts.total = rangeTotal;
  } else if (facts.http == 200u) {
    facts.total = length;
  }
  // A weak ETag cannot keep a range valid.
  facts.validator = !etag.empty() && !StartsWithNoCase(etag, "W/") ? etag : modified;
  return facts;
}

TransferFacts FactsFromWgetLog(std::string_view text) {
  TransferFacts facts;
  ForEachLine(text, [&](std::string_view line) {
    constexpr std::string_view kResponse = "awaiting response... ";
    size_t at = line.find(kResponse);
    if (at != std::string_view::npos) {
      facts = TransferFacts();
      if (auto status = Number(line.substr(at + kResponse.size())); status && *status < 1000) {
        facts.http = uint32_t(*status);
      }
    } else if (StartsWithNoCase(line, "Length: ")) {
      facts.total = Number(line.substr(8));
    }
  });
  return facts;
}

DownloaderReport ReadDownloaderReport(const DirHandle& runFolder) {
  DownloaderReport report;
  File file;
  FileFacts facts;
  if (runFolder.openFile(kRunHeaders, file, facts) == NO_ERROR) {
    report.headers = true;
    // Read from the end, because the last response is the one that counts.
    report.facts = FactsFromHeaders(ReadPart(file, facts.size, kHeadBytes, true));
  }
  if (runFolder.openFile(kRunLog, file, facts) != NO_ERROR) return report;
  report.log = true;
  // A log no longer than the head is read once for both.
  if (!report.headers || facts.size <= kHeadBytes) {
    const std::string head = ReadPart(file, facts.size, kHeadBytes, false);
    if (!report.headers) report.facts = FactsFromWgetLog(head);
    // Equal sizes mean the head is the whole log, so its last line can be taken from memory.
    if (head.size() == facts.size) {
      report.lastLine = LastLine(std::string_view(head).substr(head.size() > kTailBytes ? head.size() - kTailBytes : 0));
      return report;
    }
  }
  report.lastLine = LastLine(ReadPart(file, facts.size, kTailBytes, true));
  return report;
}

TransferFacts ReadTransferFacts(const std::string& folder) {
  DirHandle runFolder;
  if (runFolder.openRoot(folder) != NO_ERROR) return {};
  return ReadDownloaderReport(runFolder).facts;
}
