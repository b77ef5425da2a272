// A real redis-server for tests: on 127.0.0.1 at a free port of its own, with
// its data in a temporary folder (by default an append-only file, flushed at
// every write, so that a restart finds everything again; or snapshots only,
// as Redis keeps its data unless told otherwise), and any further options of
// the server (requirepass, ACL users). Killed (its own process, by its id)
// at destruction. Only test programs use it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/daemon_fixture.h"

namespace qarvel_test {

// The redis-server program, or empty when it is not installed.
std::string RedisServerProgram();

class RedisServer {
 public:
  enum class Persistence { kAppendOnly, kSnapshots };
  explicit RedisServer(Persistence persistence = Persistence::kAppendOnly, std::vector<std::string> options = {});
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

  Persistence persistence_;
  std::vector<std::string> options_;
  TempDir dir_;
  uint16_t port_ = 0;
  pid_t pid_ = -1;
};

// The stunnel program, or empty when it is not installed.
std::string StunnelProgram();

// Redis over TLS as a site runs it between hosts: a stunnel at the server's
// end (a certificate of its own, made here) and one at the client's end that
// checks that certificate and the server's name, both on 127.0.0.1. A
// client connects to port() in the clear; only the stretch between the two
// ends is encrypted. Both ends are killed (by their ids) at destruction.
class StunnelTunnel {
 public:
  StunnelTunnel() = default;
  ~StunnelTunnel();
  StunnelTunnel(const StunnelTunnel&) = delete;
  StunnelTunnel& operator=(const StunnelTunnel&) = delete;

  // Opens the tunnel to the server at `redisPort`; the client's end expects
  // the certificate to name `checkHost` (it names "redis.test").
  bool start(uint16_t redisPort, const std::string& checkHost = "redis.test");
  uint16_t port() const { return port_; }

 private:
  bool startEnd(const std::string& name, const std::string& service, pid_t& pid);

  TempDir dir_;
  uint16_t port_ = 0;
  pid_t server_ = -1;
  pid_t client_ = -1;
};

}  // namespace qarvel_test
