/*
 * Reads the feeder's configuration text into a FeedSettings that starts out with its defaults.
 * ReadKeyLines goes through the text with the table of keys, whose setters check a value, store it
 * and answer whether it was usable. ReadFeedSettings then fills in what depends on other things,
 * the host names, and insists on JobPath. Settings come back only if nothing was wrong; otherwise
 * the caller finds the reasons in `problems`.
 */
#include "feeder/feed_settings.h"

#include "daemon/config/key_lines.h"
#include "daemon/config/text_helpers.h"
#include "platform/module_info.h"

namespace {

bool ParseServer(std::string_view text, FeedSettings& s) {
  const size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) {
    s.ServerHost = std::string(text);
    return !text.empty();
  }
  uint32_t port = 0;
  // The range is checked on 32 bits before the cast: 70000 would otherwise become port 4464. Host
  // and port are stored only after this test, so a refused "host:port" changes neither.
  if (colon == 0 || !ParseDecimal(text.substr(colon + 1), port) || port == 0 || port > 65535) return false;
  s.ServerHost = std::string(text.substr(0, colon));
  s.ServerPort = static_cast<uint16_t>(port);
  return true;
}

// Only "0" and "1" are taken; "yes" or "true" is a problem to report rather than a silent false.
bool Flag(bool& field, std::string_view v) {
  if (v != "0" && v != "1") return false;
  field = v == "1";
  return true;
}

bool ParseAck(std::string_view v, FeedSettings& s) {
  if (EqualNoCase(v, "intake")) s.AckOn = FeedSettings::Ack::kIntake;
  else if (EqualNoCase(v, "finish")) s.AckOn = FeedSettings::Ack::kFinish;
  else return false;
  return true;
}

using Key = SettingKey<FeedSettings>;

// Parses into a local first, so that a refused value leaves the field alone. `min` is 1 where zero
// would make no sense, as for Batch, and 0 for the length caps, where zero means no cap.
bool Number(uint32_t& field, std::string_view v, uint32_t min) {
  uint32_t n;
  if (!ParseDecimal(v, n) || n < min) return false;
  field = n;
  return true;
}

// A new setting needs a line here as well as its field. The plain text setters use the comma
// operator to store the value and answer true, so they accept whatever they are given.
const Key kKeys[] = {
    {"Server", [](FeedSettings& s, std::string_view v) { return ParseServer(v, s); }},
    {"Stream", [](FeedSettings& s, std::string_view v) { return (s.Stream = v, true); }},
    {"Group", [](FeedSettings& s, std::string_view v) { return (s.Group = v, true); }},
    {"Consumer", [](FeedSettings& s, std::string_view v) { return (s.Consumer = v, true); }},
    {"Host", [](FeedSettings& s, std::string_view v) { return (s.Host = v, true); }},
    {"JobPath", [](FeedSettings& s, std::string_view v) { return (s.JobPath = v, true); }},
    {"ControlDir", [](FeedSettings& s, std::string_view v) { return (s.ControlDir = std::string(v), true); }},
    {"QueueLimit", [](FeedSettings& s, std::string_view v) { return Number(s.QueueLimit, v, 1); }},
    {"ResultStream", [](FeedSettings& s, std::string_view v) { return (s.ResultStream = v, true); }},
    {"DeadStream", [](FeedSettings& s, std::string_view v) { return (s.DeadStream = v, true); }},
    {"ClaimIdle", [](FeedSettings& s, std::string_view v) { return Number(s.ClaimIdle, v, 1); }},
    {"EventLog", [](FeedSettings& s, std::string_view v) { return (s.EventLog = std::string(v), true); }},
    {"StateDir", [](FeedSettings& s, std::string_view v) { return (s.StateDir = v, true); }},
    {"Schemes", [](FeedSettings& s, std::string_view v) { return (s.Schemes = std::string(v), true); }},
    {"Batch", [](FeedSettings& s, std::string_view v) { return Number(s.Batch, v, 1); }},
    {"PollInterval", [](FeedSettings& s, std::string_view v) { return Number(s.PollInterval, v, 1); }},
    {"BackoffMax", [](FeedSettings& s, std::string_view v) { return Number(s.BackoffMax, v, 1); }},
    {"Password", [](FeedSettings& s, std::string_view v) { return (s.Password = std::string(v), true); }, true},
    {"User", [](FeedSettings& s, std::string_view v) { return (s.User = std::string(v), true); }},
    {"AllowVolatile", [](FeedSettings& s, std::string_view v) { return Flag(s.AllowVolatile, v); }},
    {"MaxDeliveries", [](FeedSettings& s, std::string_view v) { return Number(s.MaxDeliveries, v, 1); }},
    {"AckOn", [](FeedSettings& s, std::string_view v) { return ParseAck(v, s); }},
    {"DoneTTL", [](FeedSettings& s, std::string_view v) { return Number(s.DoneTTL, v, 1); }},
    {"MaxLenResults", [](FeedSettings& s, std::string_view v) { return Number(s.MaxLenResults, v, 0); }},
    {"MaxLenDeadLetters", [](FeedSettings& s, std::string_view v) { return Number(s.MaxLenDeadLetters, v, 0); }},
    {"TrimRequests", [](FeedSettings& s, std::string_view v) { return Flag(s.TrimRequests, v); }},
    {"MetricsFile", [](FeedSettings& s, std::string_view v) { return (s.MetricsFile = std::string(v), true); }},
};

}  // namespace

std::optional<FeedSettings> ReadFeedSettings(std::string_view text, const std::string& defaultStateDir,
                                             std::string& problems) {
  FeedSettings s;
  // Set before the lines are read, so that a StateDir line in the text replaces it.
  s.StateDir = defaultStateDir;
  bool ok = ReadKeyLines(text, kKeys, s, problems);
  std::string host;
  // The system is asked only if a name is still missing, and "localhost" stands in when it has no
  // answer. Consumer and Host are filled separately, so setting one leaves the other to the host
  // name.
  if (s.Consumer.empty() || s.Host.empty()) {
    if (QueryHostName(host) != 0 || host.empty()) host = "localhost";
  }
  if (s.Consumer.empty()) s.Consumer = host;
  if (s.Host.empty()) s.Host = host;
  // Checked even after a bad line, so one run reports both. Text is added to `problems`, which is
  // not cleared here.
  if (s.JobPath.empty()) {
    problems += "JobPath is not set\n";
    ok = false;
  }
  if (!ok) return std::nullopt;
  return s;
}
