// A real redis-server for tests: on 127.0.0.1 at a free port of its own, with
// its data in a temporary folder (append-only file, flushed at every write,
// so that a restart finds everything again). Stopped (SIGTERM to its own
// process) at destruction. Only test programs use it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "tests/support/daemon_fixture.h"

namespace qarvel_test {

// The redis-server program, or empty when it is not installed.
std::string RedisServerProgram();

class RedisServer {
 public:
  RedisServer();
  ~RedisServer();
  RedisServer(const RedisServer&) = delete;
  RedisServer& operator=(const RedisServer&) = delete;

  // Starts the server (at a new free port the first time, at the same port
  // afterwards) and waits until it answers PING; false when it does not.
  bool start();
  // SIGTERM (the server saves and ends) or SIGKILL, and waits for the end.
  void stop(int signal);
  uint16_t port() const { return port_; }
  const std::string& dir() const { return dir_.path(); }

 private:
  bool spawn();
  bool answersPing() const;

  TempDir dir_;
  uint16_t port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace qarvel_test
