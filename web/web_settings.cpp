/*
 * Turns the configuration text into a WebSettings or a list of problems. ReadWebSettings sets the
 * defaults, lets ReadKeyLines apply the setters in kKeys, then checks the rules that span several
 * keys. Problems are gathered instead of stopping at the first, and a single one means no settings
 * are returned. hostNames is used later, to derive the Host names the server answers to.
 */
#include "web/web_settings.h"

#include "daemon/config/key_lines.h"
#include "daemon/config/text_helpers.h"
#include "web/http_daemon.h"

namespace {

// "host:port", "[v6]:port" or a host alone.
bool ParseListen(std::string_view text, WebSettings& s) {
  // Works on views and writes to the settings only at the end, so a refused value leaves the old
  // host and port. ReadWebSettings then doesn't also report the refused host as beyond loopback.
  std::string_view host = text;
  std::string_view port;
  if (!text.empty() && text.front() == '[') {
    const size_t close = text.find(']');
    if (close == std::string_view::npos) return false;
    // For "[::1]:9000" the bracket closes at 4, so the host is the three characters "::1" and the
    // rest is ":9000".
    host = text.substr(1, close - 1);
    std::string_view rest = text.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return false;
      port = rest.substr(1);
    }
  } else if (const size_t colon = text.rfind(':'); colon != std::string_view::npos) {
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
  }
  // Starts from the present port, so a host alone keeps 8077.
  uint32_t number = s.ListenPort;
  // The range is checked before the cast to 16 bits, which would turn 99999 into 34463.
  if (!port.empty() && (!ParseDecimal(port, number) || number > 65535)) return false;
  if (host.empty()) return false;
  s.ListenHost = std::string(host);
  s.ListenPort = static_cast<uint16_t>(number);
  return true;
}

// Any other word answers false and leaves the flag as it was.
bool ParseFlag(std::string_view v, bool& out) {
  if (v == "1" || EqualNoCase(v, "yes") || EqualNoCase(v, "on")) return (out = true, true);
  if (v == "0" || EqualNoCase(v, "no") || EqualNoCase(v, "off")) return (out = false, true);
  return false;
}

std::vector<std::string> CommaList(std::string_view v) {
  std::vector<std::string> items;
  while (!v.empty()) {
    const size_t comma = v.find(',');
    std::string_view item = v.substr(0, comma);
    while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
    while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
    // Empty items are dropped, so a value of only commas and spaces gives an empty list.
    if (!item.empty()) items.emplace_back(item);
    if (comma == std::string_view::npos) break;
    v.remove_prefix(comma + 1);
  }
  return items;
}

using Key = SettingKey<WebSettings>;

// Each setter answers whether it took the value. A new key needs a line here besides its field.
// AllowedHosts refuses an empty list because empty means the default names, and SessionIdle
// refuses 0. A setter may change the field before it refuses, as the settings are then thrown
// away.
const Key kKeys[] = {
    {"Listen", [](WebSettings& s, std::string_view v) { return ParseListen(v, s); }},
    {"JobPath", [](WebSettings& s, std::string_view v) { return (s.JobPath = v, true); }},
    {"History", [](WebSettings& s, std::string_view v) { return (s.History = std::string(v), true); }},
    {"EventLog", [](WebSettings& s, std::string_view v) { return (s.EventLog = std::string(v), true); }},
    {"Users", [](WebSettings& s, std::string_view v) { return (s.Users = v, true); }},
    {"AllowedHosts", [](WebSettings& s, std::string_view v) { return !(s.AllowedHosts = CommaList(v)).empty(); }},
    {"TLSCert", [](WebSettings& s, std::string_view v) { return (s.TLSCert = std::string(v), true); }},
    {"TLSKey", [](WebSettings& s, std::string_view v) { return (s.TLSKey = std::string(v), true); }},
    {"BehindProxy", [](WebSettings& s, std::string_view v) { return ParseFlag(v, s.BehindProxy); }},
    {"Schemes", [](WebSettings& s, std::string_view v) { return (s.Schemes = std::string(v), true); }},
    {"SessionIdle",
     [](WebSettings& s, std::string_view v) { return ParseDecimal(v, s.SessionIdle) && s.SessionIdle > 0; }},
};

}  // namespace

std::vector<std::string> WebSettings::hostNames() const {
  if (!AllowedHosts.empty()) return AllowedHosts;
  std::vector<std::string> names = {"localhost", "127.0.0.1", "[::1]"};
  // Only an IPv6 address has a colon here, as the port was already split off. It gets its brackets
  // back to match the form in a Host header.
  const bool v6 = ListenHost.find(':') != std::string::npos;
  names.push_back(v6 ? "[" + ListenHost + "]" : ListenHost);
  return names;
}

std::optional<WebSettings> ReadWebSettings(std::string_view text, const std::string& folder,
                                           std::string& problems) {
  WebSettings s;
  // Set before the lines are read, so that a Users line replaces it.
  s.Users = folder + "/QarvelWeb.users";
  bool ok = ReadKeyLines(text, kKeys, s, problems);
  if (s.JobPath.empty()) {
    problems += "JobPath is not set\n";
    ok = false;
  }
  // True when exactly one of the two is given; both or neither pass.
  if (s.TLSCert.has_value() != s.TLSKey.has_value()) {
    problems += "TLSCert and TLSKey go together\n";
    ok = false;
  }
  // Passwords and cookies would cross the network in the clear.
  if (!IsLoopbackAddress(s.ListenHost) && !s.TLSCert && !s.BehindProxy) {
    problems += "Listen " + s.ListenHost + " is beyond loopback: it needs TLSCert and TLSKey, or BehindProxy 1\n";
    ok = false;
  }
  if (!ok) return std::nullopt;
  return s;
}
