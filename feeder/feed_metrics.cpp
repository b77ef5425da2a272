/*
 * Turns the feeder's counters and gauges into Prometheus text. FormatFeedMetrics appends one
 * metric after another to a single string: Metric writes the HELP and TYPE lines, Value the sample
 * line, and Counter and Gauge join the two for metrics without labels. Nothing is kept between
 * calls; the caller passes the numbers and the current time.
 */
#include "feeder/feed_metrics.h"

namespace {

// Indexed by DeadReason, so the order must match the enumerators: kTooLarge is 1 and gives
// "too_large". These words are the label values that queries select by.
constexpr const char* kReasonNames[kDeadReasons] = {"invalid", "too_large", "name_taken", "deliveries"};

void Metric(std::string& out, const char* name, const char* type, const char* help) {
  out += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
}

void Value(std::string& out, const char* name, const std::string& value, const std::string& labels = "") {
  out += name + labels + " " + value + "\n";
}

void Counter(std::string& out, const char* name, const char* help, uint64_t value) {
  Metric(out, name, "counter", help);
  Value(out, name, std::to_string(value));
}

// A gauge the feeder does not know yet is left out rather than shown as 0.
void Gauge(std::string& out, const char* name, const char* help, const std::optional<std::string>& value) {
  if (!value) return;
  Metric(out, name, "gauge", help);
  Value(out, name, *value);
}

// Carries "not known" over from number to text, so that Gauge can drop the metric.
std::optional<std::string> Text(const std::optional<long long>& value) {
  return value ? std::optional<std::string>(std::to_string(*value)) : std::nullopt;
}

}  // namespace

std::string FormatFeedMetrics(const FeedMetrics& m, uint64_t nowMs) {
  std::string out;
  Counter(out, "qarvelfeed_entries_read_total", "Entries delivered to this feeder.", m.read);
  Counter(out, "qarvelfeed_entries_written_total", "Job files written.", m.written);
  Counter(out, "qarvelfeed_entries_acknowledged_total", "Entries acknowledged.", m.acknowledged);
  // HELP and TYPE may appear once per metric name, so they are written here, ahead of the loop
  // that adds one sample per reason. Reasons with a count of 0 are written too.
  Metric(out, "qarvelfeed_dead_letters_total", "counter", "Entries moved to the dead-letter stream, by reason.");
  for (size_t i = 0; i < kDeadReasons; ++i)
    Value(out, "qarvelfeed_dead_letters_total", std::to_string(m.dead[i]),
          std::string("{reason=\"") + kReasonNames[i] + "\"}");
  Counter(out, "qarvelfeed_claims_total", "Entries claimed from other consumers.", m.claims);
  Counter(out, "qarvelfeed_reconnects_total", "Connections to the Redis server made again.", m.reconnects);
  Gauge(out, "qarvelfeed_pending", "Pending entries of the group.", Text(m.pending));
  Gauge(out, "qarvelfeed_lag", "Entries of the stream the group has not read yet.", Text(m.lag));
  // Both times must come from the same monotonic clock, with nowMs not the earlier one, as the
  // subtraction is unsigned. For 4000 and 1500 the age is 2500 / 1000.0, written as 2.500000.
  if (m.lastReadMs)
    Gauge(out, "qarvelfeed_last_read_age_seconds", "Seconds since the last read the server answered.",
          std::to_string((nowMs - *m.lastReadMs) / 1000.0));
  Gauge(out, "qarvelfeed_feeding", "1 while entries are taken.", std::string(m.feeding ? "1" : "0"));
  Gauge(out, "qarvelfeed_alarm", "1 while the group is gone or behind what was seen.",
        std::string(m.alarm ? "1" : "0"));
  return out;
}
