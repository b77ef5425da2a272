// URLs: parse, normalise the percent-encoding, and compose the canonical form
// under which jobs are stored and searched; and the local file name of a job.
//
// Parsing follows the order fragment, scheme, network location, query,
// parameters, path. Every non-empty text gives a valid Url. A Url is never
// copied; it lives for one operation. Re-entrant.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

class Url {
 public:
  // Parses `text`; an absent or empty text leaves the Url empty and invalid.
  // A NUL byte ends the text.
  explicit Url(std::optional<std::string_view> text);
  Url(const Url&) = delete;
  Url& operator=(const Url&) = delete;

  // Normalises `path` (stored back) and assembles the parts.
  std::string compose();
  // %XX decoded once; none for an empty text. A decoded NUL ends the text.
  static std::optional<std::string> unescape(std::string_view text);
  // Unsafe bytes encoded as %XX (upper-case hex) by the safe set of this
  // Url's scheme, and "/" and "?" too in the user part of the network
  // location (`authority`); none for an empty text.
  std::optional<std::string> escape(std::string_view text, bool authority = false) const;
  void clear();

  // The local file name of a job with this URL text: the last segment of the
  // path as written, in its encoded form, made a path part by SafePathPart
  // (a "%2F" in it is no separator: it becomes "_"); message 82 when there
  // is none. A segment that can be no path part ("..") is answered as it is,
  // so that the job is refused.
  static std::string fileName(std::optional<std::string_view> urlText);
  static std::string fileName(const Url& url);
  // The scheme of the URL `text` as parsing finds it, without parsing the
  // rest; none when it has none.
  static std::optional<std::string_view> schemeOf(std::string_view text);

  std::optional<std::string> scheme;
  std::optional<std::string> netLoc;
  std::optional<std::string> path;
  std::optional<std::string> params;
  std::optional<std::string> query;
  std::optional<std::string> fragment;
  int32_t valid = 0;

 private:
  // Splits the text into its parts, still encoded as written.
  void parse(std::string_view rest);
  // The network location with its encoding normalised; a "/" or "?" of
  // the user part stays encoded (decoded, it would end the user part early
  // and change the host the URL names).
  void escapeNetLoc();
  // The bytes besides letters and digits that escaping leaves alone.
  std::string_view safeSet() const;
  // The last segment of the path as written, before anything was decoded.
  std::optional<std::string> writtenSegment_;
};

// The canonical URL of a text, or none when it is not a valid URL. This is
// the form under which jobs are stored and searched: composing it again gives
// the same text (a decoded "%3F", "%3B", "%2F" or "%3A" that would read as a
// delimiter is settled by composing until the text stands still).
std::optional<std::string> CanonicalUrl(std::optional<std::string_view> text);
// The same, and the text's local file name as Url::fileName gives it, from
// one parse.
std::optional<std::string> CanonicalUrl(std::optional<std::string_view> text, std::string& fileName);
