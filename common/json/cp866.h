// Code page 866, the daemon's text encoding, as UTF-8 for programs that read
// JSON and CSV. Every byte has a character, so the conversion never fails.
#pragma once

#include <string>
#include <string_view>

std::string Cp866ToUtf8(std::string_view text);
