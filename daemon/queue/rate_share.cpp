#include "daemon/queue/rate_share.h"

uint64_t RateShareBytes(uint16_t rateLimitKiB, uint32_t together) {
  if (rateLimitKiB == 0) return 0;
  const uint64_t share = uint64_t(rateLimitKiB) * 1024 / (together == 0 ? 1 : together);
  return share == 0 ? 1 : share;  // 0 would mean no cap to the downloader
}
