// The test HTTP server as a program of its own, for tests written in shell:
// serves the files under ROOT on 127.0.0.1, writes its port to PORT_FILE once
// it listens (the file appears whole), and serves until SIGTERM or SIGINT.
// Usage: qarvel_serve_files ROOT PORT_FILE
#include <signal.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "tests/support/http_server.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s ROOT PORT_FILE\n", argv[0]);
    return 2;
  }
  // Blocked before the server's threads start, so that they inherit the mask
  // and only sigwait below takes the signals.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  HttpServer server(argv[1]);
  if (!server.start()) {
    std::fprintf(stderr, "%s: cannot listen on 127.0.0.1\n", argv[0]);
    return 1;
  }
  const std::string portFile = argv[2];
  {
    std::ofstream out(portFile + ".tmp");
    out << server.port() << "\n";
    if (!out.flush()) return 1;
  }
  if (std::rename((portFile + ".tmp").c_str(), portFile.c_str()) != 0) return 1;

  int signal = 0;
  sigwait(&stop, &signal);
  return 0;
}
