// Code page 866, the daemon's text encoding, as UTF-8 for programs that read
// JSON and CSV, and back for texts that come from them. Every byte has a
// character, so the conversion to UTF-8 never fails; a text back from UTF-8
// fails on a character the code page lacks (or on bytes that are no UTF-8).
#pragma once

#include <optional>
#include <string>
#include <string_view>

std::string Cp866ToUtf8(std::string_view text);
std::optional<std::string> Utf8ToCp866(std::string_view text);
