// The GiveUp setting: the classes of failure that end a job at once as
// failed instead of retrying and holding it. Re-entrant.
#pragma once

#include <cstdint>
#include <string_view>

enum GiveUpClass : uint8_t {
  kGiveUp4xx = 1,       // an HTTP status 4xx but 408 and 429
  kGiveUpDns = 2,       // the host's name could not be resolved
  kGiveUpChecksum = 4,  // the file is not the one the job's SHA256 names
};

// The classes a GiveUp value names: "4xx", "dns", "checksum", separated by
// blanks or commas, in any case. False when a word names none.
bool ParseGiveUp(std::string_view text, uint8_t& classes);
