/*
 * Builds the reason in a fixed order: exit code, its meaning for the program, HTTP status, then
 * the masked log line. The class bits are worked out separately from the raw inputs, so rewording
 * the reason does not change them. Calls share only constant tables.
 */
#include "daemon/exec/run_failure.h"

#include "daemon/config/give_up.h"
#include "daemon/log/log_text.h"

namespace {

struct Meaning {
  uint32_t code;
  const char* text;
};

// A code missing here is no error: the reason then shows the bare number.
constexpr Meaning kCurlMeanings[] = {
    {1, "unsupported protocol"},      {2, "failed to start"},
    {3, "malformed URL"},             {5, "proxy not resolved"},
    {6, "host not resolved"},         {7, "could not connect"},
    {8, "strange server reply"},      {9, "access denied"},
    {16, "HTTP/2 error"},             {18, "partial file"},
    {22, "HTTP error"},               {23, "write error"},
    {26, "read error"},               {27, "out of memory"},
    {28, "timed out"},                {33, "range not served"},
    {35, "TLS connect error"},        {36, "bad resume"},
    {47, "too many redirects"},       {52, "empty reply"},
    {55, "send error"},               {56, "receive error"},
    {60, "certificate not trusted"},  {61, "unknown transfer encoding"},
    {63, "file too large"},           {67, "login denied"},
    {78, "remote file not found"},    {92, "HTTP/2 stream error"},
};

constexpr Meaning kWgetMeanings[] = {
    {1, "generic error"},        {2, "parse error"},         {3, "file I/O error"},
    {4, "network failure"},      {5, "TLS verification failed"}, {6, "authentication failed"},
    {7, "protocol error"},       {8, "server error response"},
};

// "/usr/bin/curl" gives "curl"; a path ending in a slash gives an empty name, which matches no
// program. The result points into `path`.
std::string_view BaseName(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The program picks the table because the numbers clash: 6 is an unresolved host for curl but
// failed authentication for wget.
const char* MeaningOf(uint32_t code, std::string_view program) {
  const std::string_view name = BaseName(program);
  auto find = [code](const auto& table) -> const char* {
    for (const Meaning& meaning : table)
      if (meaning.code == code) return meaning.text;
    return nullptr;
  };
  if (name == "curl") return find(kCurlMeanings);
  if (name == "wget") return find(kWgetMeanings);
  return nullptr;
}

// 408 and 429 are left out because a later try may succeed: 404 counts, while 429, 500 or no
// status do not.
bool IsClientError(const std::optional<uint32_t>& http) {
  return http && *http >= 400 && *http <= 499 && *http != 408 && *http != 429;
}

bool NamesUnresolvedHost(std::string_view line) {
  return line.find("resolve host") != std::string_view::npos || line.find("Could not resolve") != std::string_view::npos;
}

}  // namespace

RunFailure DescribeFailure(uint32_t exitCode, bool stopped, std::string_view program, const TransferFacts& facts,
                           std::string_view lastLine) {
  RunFailure failure;
  // A stop returns before anything else is looked at, so `classes` stays 0 even after an HTTP 404.
  if (stopped) {
    failure.reason = "stopped";
    return failure;
  }
  failure.reason = "exit " + std::to_string(exitCode);
  if (const char* meaning = MeaningOf(exitCode, program)) failure.reason += std::string(" (") + meaning + ")";
  // Only a status that ended the transfer tells why it failed.
  if (facts.http && *facts.http >= 400) failure.reason += ", HTTP " + std::to_string(*facts.http);
  // Masked before it is cut, so that no part of a password is left.
  const std::string line = MaskUrlPasswords(lastLine).substr(0, kMaxReasonLogBytes);
  if (!line.empty()) failure.reason += ": " + LogSafe(line);
  if (IsClientError(facts.http)) failure.classes |= kGiveUp4xx;
  const std::string_view name = BaseName(program);
  // wget's 4 covers any network failure, so its log line must decide. The uncut line is searched,
  // so text past the length limit still counts.
  if ((name == "curl" && exitCode == 6) || (name == "wget" && exitCode == 4 && NamesUnresolvedHost(lastLine))) {
    failure.classes |= kGiveUpDns;
  }
  return failure;
}

RunFailure ChecksumFailure() {
  RunFailure failure;
  failure.reason = "checksum";
  failure.classes = kGiveUpChecksum;
  return failure;
}
