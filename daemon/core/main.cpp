// Entry point: with any argument the banner, otherwise one daemon run.
#include <cstdio>

#include "daemon/core/daemon.h"
#include "daemon/messages/version.h"
#include "daemon/messages/message_catalog.h"
#include "platform/signals.h"

namespace {

int PrintBanner() {
#if QARVEL_BINLOG
  std::fputs("Compiled with BinLog feature(s)\n", stdout);
#else
  std::fputs("Compiled without BinLog feature(s)\n", stdout);
#endif
  std::printf(MessageText(71), kVersionText);
  std::fflush(stdout);
  return kExitArguments;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2) return PrintBanner();
  // Before any thread exists, so that every thread inherits the mask.
  BlockTerminationSignals();
  DaemonObjects objects;
  StartDaemon(objects);
  int result = RunScheduler(objects);
  ShutDownDaemon(objects);
  return result;
}
