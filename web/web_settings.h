// QarvelWeb's configuration: one file of "Key value" lines (";" starts a
// comment), by default next to the executable with the extension ".cnf".
// Read once on the main thread at start; read-only afterwards.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct WebSettings {
  std::string ListenHost = "127.0.0.1";  // Listen host:port ([v6]:port for IPv6)
  uint16_t ListenPort = 8077;
  std::string JobPath;                   // the daemon's job folder (required)
  std::optional<std::string> History;    // the history file; no history without it
  std::optional<std::string> EventLog;   // the event log; no live events without it
  std::string Users;                     // the users file (default: QarvelWeb.users beside the configuration)
  std::vector<std::string> AllowedHosts; // Host header names; empty: the defaults
  std::optional<std::string> TLSCert;    // PEM files
  std::optional<std::string> TLSKey;
  bool BehindProxy = false;              // a proxy on this host ends TLS and sets X-Forwarded-For
  // The URL schemes the daemon fetches, written as its Schemes setting
  // (comma-separated, "*" for every scheme); none: its default.
  std::optional<std::string> Schemes;
  uint32_t SessionIdle = 1800;           // seconds a session lives without a request

  // The names a Host header may give: AllowedHosts, or localhost, 127.0.0.1,
  // [::1] and the listen name.
  std::vector<std::string> hostNames() const;
};

// Reads the configuration text; answers none after writing every problem
// (one line each) to `problems`. `folder` is the configuration's folder.
std::optional<WebSettings> ReadWebSettings(std::string_view text, const std::string& folder,
                                           std::string& problems);
