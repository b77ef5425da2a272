/*
 * Runs a redis-server child on a loopback port for tests. A start chooses a port, spawns the
 * program and waits until it answers PING; a stop signals the child and reaps it. The calls share
 * pid_: above 0 it names a child still to be reaped, -1 means there is none. Call stop before
 * starting again, because a new spawn overwrites pid_.
 */
#include "tests/support/redis_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <vector>

extern char** environ;

namespace qarvel_test {

namespace {

// A port nobody listens on now (the system's choice).
uint16_t FreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  uint16_t port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
    port = ntohs(address.sin_port);
  ::close(fd);
  // Still 0 when bind or getsockname failed; start counts that as a failed attempt.
  return port;
}

}  // namespace

std::string RedisServerProgram() {
  for (const char* path : {"/usr/bin/redis-server", "/usr/local/bin/redis-server"})
    if (::access(path, X_OK) == 0) return path;
  return {};
}

RedisServer::RedisServer() = default;

// The body runs before the members are destroyed, so the process is reaped while dir_ still
// exists.
RedisServer::~RedisServer() { stop(SIGKILL); }

bool RedisServer::answersPing() const {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port_);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    const char ping[] = "PING\r\n";
    // Zero-filled and read one byte short, so the answer is always terminated for strncmp.
    char answer[16] = {};
    ok = ::write(fd, ping, sizeof ping - 1) == sizeof ping - 1 && ::read(fd, answer, sizeof answer - 1) > 0 &&
         std::strncmp(answer, "+PONG", 5) == 0;
  }
  ::close(fd);
  return ok;
}

bool RedisServer::spawn() {
  const std::string program = RedisServerProgram();
  if (program.empty()) return false;
  std::vector<std::string> args = {program,       "--port",        std::to_string(port_),
                                   "--bind",      "127.0.0.1",     "--dir",
                                   dir(),         "--appendonly",  "yes",
                                   "--appendfsync", "always",      "--save",
                                   "",            "--logfile",     dir() + "/redis.log",
                                   "--daemonize", "no"};
  std::vector<char*> argv;
  // argv points into the strings of args, which must stay unchanged until posix_spawn returns.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    pid_ = -1;
    return false;
  }
  int status = 0;
  bool ended = false;
  bool up = WaitFor(
      [&] {
        ended = ::waitpid(pid_, &status, WNOHANG) == pid_;  // ended: the port was taken
        return ended || answersPing();
      },
      std::chrono::seconds(10));
  if (ended) pid_ = -1;  // reaped: its number is no longer ours
  // An early end also finishes the wait with true, so `up` alone does not prove a live server.
  if (!up || ended) {
    stop(SIGKILL);
    return false;
  }
  return true;
}

bool RedisServer::start() {
  if (port_ != 0) return spawn();
  // FreePort releases its port before redis-server binds it, so another process may take it in
  // between; each attempt asks for a new one.
  for (int attempt = 0; attempt < 5; ++attempt) {
    port_ = FreePort();
    if (port_ != 0 && spawn()) return true;
  }
  return false;
}

void RedisServer::stop(int signal) {
  // Without this check kill would get -1, which addresses every process the caller may signal.
  if (pid_ <= 0) return;
  ::kill(pid_, signal);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
}

}  // namespace qarvel_test
