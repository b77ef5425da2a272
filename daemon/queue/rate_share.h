// The bandwidth cap (RateLimit, KiB per second for all downloads together)
// as one download's share: the cap divided among the downloads that run
// together once it has started. A download keeps the share it started with
// (its downloader is given it as %R), so the shares follow the number
// running at each start. Re-entrant.
#pragma once

#include <cstdint>

// Bytes per second for one of `together` downloads; 0 without a cap.
uint64_t RateShareBytes(uint16_t rateLimitKiB, uint32_t together);
