// The terminal a program's standard output may go to: whether it is one, and
// how wide it is. Re-entrant.
#pragma once

#include <cstddef>

bool StandardOutputIsTerminal();
// The terminal's width in columns; `fallback` when it cannot be told.
size_t TerminalColumns(size_t fallback);
