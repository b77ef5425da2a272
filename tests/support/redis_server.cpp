/*
 * Runs redis-server and stunnel as child processes and waits until they can be reached.
 * RedisServer chooses a port on its first start, spawns the program and polls it with PING.
 * StunnelTunnel makes a certificate and two configurations, then starts two ends, so that a plain
 * connection to port_ travels as TLS to a middle port and from there to Redis. Children are ended
 * and reaped through EndProcess, and a pid of -1 stands for no process.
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
#include <cstdlib>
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
  // Stays 0 when no port could be had, which RedisServer::start takes as a failed attempt.
  uint16_t port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
    port = ntohs(address.sin_port);
  ::close(fd);
  return port;
}

// Starts `args` with standard input, output and error on /dev/null (the
// servers here write logs of their own); -1 when it cannot.
pid_t SpawnQuiet(std::vector<std::string> args) {
  // The pointers lead into the strings of `args`, which must stay unchanged until the spawn.
  // posix_spawn does not search PATH, so the first argument has to be a full path.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

bool Accepts(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return ok;
}

// The guard matters: kill with -1 would signal every process this user may signal, and 0 the
// test's own group. waitpid blocks until the child is gone, and resetting `pid` makes a second
// call do nothing.
void EndProcess(pid_t& pid, int signal) {
  if (pid <= 0) return;
  ::kill(pid, signal);
  int status = 0;
  ::waitpid(pid, &status, 0);
  pid = -1;
}

}  // namespace

std::string RedisServerProgram() {
  for (const char* path : {"/usr/bin/redis-server", "/usr/local/bin/redis-server"})
    if (::access(path, X_OK) == 0) return path;
  return {};
}

RedisServer::RedisServer(Persistence persistence, std::vector<std::string> options)
    : persistence_(persistence), options_(std::move(options)) {}

RedisServer::~RedisServer() { stop(SIGKILL); }

bool RedisServer::answersPing() const {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port_);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    // The line form of a Redis command; `sizeof ping - 1` leaves out the closing zero byte.
    const char ping[] = "PING\r\n";
    char answer[16] = {};
    // A server that asks for a password answers too.
    ok = ::write(fd, ping, sizeof ping - 1) == sizeof ping - 1 && ::read(fd, answer, sizeof answer - 1) > 0 &&
         (std::strncmp(answer, "+PONG", 5) == 0 || std::strncmp(answer, "-NOAUTH", 7) == 0);
  }
  ::close(fd);
  return ok;
}

bool RedisServer::spawn() {
  const std::string program = RedisServerProgram();
  if (program.empty()) return false;
  // Without daemonizing, the server remains the direct child whose pid is held, so it can be
  // signalled and waited for.
  std::vector<std::string> args = {program,  "--port",      std::to_string(port_), "--bind",      "127.0.0.1",
                                   "--dir",  dir(),         "--logfile",           dir() + "/redis.log",
                                   "--daemonize", "no"};
  // With the append-only file synced on every write, an acknowledged write survives SIGKILL. The
  // other mode takes a snapshot after 3600 seconds if at least one key changed, so a kill before
  // that loses the changes.
  if (persistence_ == Persistence::kAppendOnly)
    args.insert(args.end(), {"--appendonly", "yes", "--appendfsync", "always", "--save", ""});
  else
    args.insert(args.end(), {"--appendonly", "no", "--save", "3600 1"});
  args.insert(args.end(), options_.begin(), options_.end());
  if ((pid_ = SpawnQuiet(args)) < 0) return false;
  int status = 0;
  bool ended = false;
  bool up = WaitFor(
      [&] {
        // Looked at before the ping, since another server that holds the port would answer it and
        // be taken for this one. WNOHANG gives 0 while the child still runs.
        ended = ::waitpid(pid_, &status, WNOHANG) == pid_;  // ended: the port was taken
        return ended || answersPing();
      },
      std::chrono::seconds(10));
  if (ended) pid_ = -1;  // reaped: its number is no longer ours
  // A server that is running but never answered is killed here; for one that has ended, pid_ is
  // already -1 and stop does nothing.
  if (!up || ended) {
    stop(SIGKILL);
    return false;
  }
  return true;
}

bool RedisServer::start() {
  // A port once chosen is kept, so a server started again after stop comes back at the same
  // address.
  if (port_ != 0) return spawn();
  // FreePort lets go of its port before redis-server binds it, and another process may take it in
  // between, so each attempt picks a new one.
  for (int attempt = 0; attempt < 5; ++attempt) {
    port_ = FreePort();
    if (port_ != 0 && spawn()) return true;
  }
  return false;
}

void RedisServer::stop(int signal) { EndProcess(pid_, signal); }

std::string StunnelProgram() {
  for (const char* path : {"/usr/bin/stunnel4", "/usr/bin/stunnel"})
    if (::access(path, X_OK) == 0) return path;
  return {};
}

StunnelTunnel::~StunnelTunnel() {
  EndProcess(client_, SIGKILL);
  EndProcess(server_, SIGKILL);
}

bool StunnelTunnel::startEnd(const std::string& name, const std::string& service, pid_t& pid) {
  const std::string config = dir_ / (name + ".conf");
  // Running in the foreground keeps stunnel the child that was spawned, so that EndProcess reaches
  // it.
  WriteFile(config, "foreground = yes\npid =\noutput = " + dir_ / (name + ".log") + "\n" + service);
  pid = SpawnQuiet({StunnelProgram(), config});
  return pid > 0;
}

bool StunnelTunnel::start(uint16_t redisPort, const std::string& checkHost) {
  const std::string key = dir_ / "redis.key", cert = dir_ / "redis.crt";
  // A certificate of its own for the server's end, which the client's end
  // checks by its name.
  const std::string make = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
                           "-subj /CN=redis.test -addext subjectAltName=DNS:redis.test -keyout " +
                           key + " -out " + cert + " >/dev/null 2>&1";
  // Not zero when openssl is absent or fails. The certificate signs itself, which is why the
  // client's end can use the same file as its CAfile.
  if (std::system(make.c_str()) != 0) return false;
  const uint16_t middle = FreePort();
  // The first port is free again by now, so the system may offer it twice; the two ends need
  // different ones.
  do port_ = FreePort();
  while (port_ == middle);
  if (!startEnd("server", "[redis]\naccept = 127.0.0.1:" + std::to_string(middle) + "\nconnect = 127.0.0.1:" +
                              std::to_string(redisPort) + "\ncert = " + cert + "\nkey = " + key + "\n",
                server_) ||
      !startEnd("client", "[redis]\nclient = yes\naccept = 127.0.0.1:" + std::to_string(port_) +
                              "\nconnect = 127.0.0.1:" + std::to_string(middle) + "\nverifyChain = yes\nCAfile = " +
                              cert + "\ncheckHost = " + checkHost + "\n",
                client_))
    return false;
  // Shows only that both ends listen. A checkHost other than redis.test does not fail here but
  // when a connection goes through the tunnel.
  return WaitFor([&] { return Accepts(middle) && Accepts(port_); }, std::chrono::seconds(10));
}

}  // namespace qarvel_test
