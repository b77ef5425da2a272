// Answers of the control pipe as a test client reads them: each ends with
// its ESC, and one read may bring the end of one and the start of the next.
#pragma once

#include <optional>
#include <string>

// Takes the first whole answer, up to and including its ESC, off the front of
// `pending`; none while no ESC has come yet.
inline std::optional<std::string> TakeAnswer(std::string& pending) {
  const size_t esc = pending.find('\x1b');
  if (esc == std::string::npos) return std::nullopt;
  std::string one = pending.substr(0, esc + 1);
  pending.erase(0, esc + 1);
  return one;
}
