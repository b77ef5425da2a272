// The feeder's own metrics in the Prometheus text format, written to
// MetricsFile for the node exporter's textfile collector:
//
//   qarvelfeed_entries_read_total         entries delivered to this feeder (reads and claims)
//   qarvelfeed_entries_written_total      job files written
//   qarvelfeed_entries_acknowledged_total entries acknowledged
//   qarvelfeed_dead_letters_total{reason="invalid|too_large|name_taken|deliveries"}
//   qarvelfeed_claims_total               entries claimed from other consumers
//   qarvelfeed_reconnects_total           connections made again after a loss
//   qarvelfeed_pending                    the group's pending entries (every consumer)
//   qarvelfeed_lag                        entries of the stream the group has not read yet
//   qarvelfeed_last_read_age_seconds      since the last read the server answered
//   qarvelfeed_feeding                    1 while entries are taken, else 0
//   qarvelfeed_alarm                      1 while the group is gone or behind
//
// Counters count from the feeder's start. One thread uses them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

enum class DeadReason { kInvalid, kTooLarge, kNameTaken, kDeliveries };
constexpr size_t kDeadReasons = 4;

struct FeedMetrics {
  uint64_t read = 0;
  uint64_t written = 0;
  uint64_t acknowledged = 0;
  std::array<uint64_t, kDeadReasons> dead{};
  uint64_t claims = 0;
  uint64_t reconnects = 0;
  std::optional<long long> pending;
  std::optional<long long> lag;
  std::optional<uint64_t> lastReadMs;  // monotonic
  bool feeding = false;
  bool alarm = false;
};

std::string FormatFeedMetrics(const FeedMetrics& metrics, uint64_t nowMs);
