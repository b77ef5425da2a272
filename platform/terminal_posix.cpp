/*
 * Asks about standard output only, so redirecting it to a file gives the fallback width.
 */
#include "platform/terminal.h"

#include <sys/ioctl.h>
#include <unistd.h>

bool StandardOutputIsTerminal() { return ::isatty(STDOUT_FILENO) == 1; }

size_t TerminalColumns(size_t fallback) {
  struct winsize size {};
  // A terminal whose size was never set reports zero columns, which counts as unknown.
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return fallback;
  return size.ws_col;
}
