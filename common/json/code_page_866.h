// Code page 866, the system's own character set, as UTF-8: for the outputs
// that speak UTF-8 (JSON listings, event lines). Every byte has a character,
// so the conversion never fails. Re-entrant.
#pragma once

#include <string>
#include <string_view>

std::string Cp866ToUtf8(std::string_view text);
