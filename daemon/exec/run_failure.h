// Why a run failed, in words a person can act on: the downloader's exit
// code with its meaning (curl's and wget's codes are known, by the name of
// the template's program), the HTTP status when there was one, and the last
// line of the downloader's log; and the classes of the failure that the
// GiveUp setting may name. Re-entrant.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "daemon/exec/transfer_facts.h"

// The longest piece of the downloader's log a reason carries.
constexpr size_t kMaxReasonLogBytes = 200;

struct RunFailure {
  // "exit 22 (HTTP error), HTTP 404: curl: (22) The requested URL returned
  // error: 404"; "checksum" for a file that is not the one of the job's
  // SHA256; "stopped" for a run the daemon stopped.
  std::string reason;
  uint8_t classes = 0;  // GiveUpClass bits
};

// `program` is the template's first word (a path or a name); `lastLine` the
// last line of the downloader's log (cut to kMaxReasonLogBytes and escaped
// here).
RunFailure DescribeFailure(uint32_t exitCode, bool stopped, std::string_view program, const TransferFacts& facts,
                           std::string_view lastLine);

// The failure of a file whose SHA256 is not the job's.
RunFailure ChecksumFailure();
