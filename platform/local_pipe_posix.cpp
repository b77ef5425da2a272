#include "platform/local_pipe.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <poll.h>
#include <strings.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <vector>

#include "platform/clock.h"
#include "platform/files.h"

namespace {

constexpr int kBacklog = 16;

// Closes a descriptor unless it is handed on with release().
class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  ~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// A broken conversation is one code, whichever way the system says it.
ApiRet StreamError(int err) {
  if (err == EPIPE || err == ECONNRESET || err == ENOTCONN || err == ECONNABORTED)
    return ERROR_PIPE_NOT_CONNECTED;
  return MapErrno(err);
}

bool FillAddress(const std::string& path, sockaddr_un& address) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.data(), path.size());
  return true;
}

const char* NonEmptyEnv(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : nullptr;
}

// Polls `fd` for `events` together with the wake-up channel (when there is
// one). Answers 0 when `fd` is ready, ERROR_INTERRUPT when woken first,
// ERROR_TIMEOUT when `timeoutMs` ran out.
ApiRet WaitReady(int fd, short events, int wakeFd, int32_t timeoutMs) {
  uint64_t deadline = timeoutMs >= 0 ? MonotonicMs() + static_cast<uint64_t>(timeoutMs) : 0;
  for (;;) {
    pollfd fds[2] = {{fd, events, 0}, {wakeFd, POLLIN, 0}};
    int wait = -1;
    if (timeoutMs >= 0) {
      uint64_t now = MonotonicMs();
      wait = now >= deadline ? 0 : static_cast<int>(deadline - now);
    }
    int n = ::poll(fds, wakeFd >= 0 ? 2 : 1, wait);
    if (n < 0) {
      if (errno == EINTR) continue;
      return MapErrno(errno);
    }
    if (wakeFd >= 0 && (fds[1].revents & POLLIN)) return ERROR_INTERRUPT;
    if (fds[0].revents != 0) return NO_ERROR;
    if (n == 0 && timeoutMs >= 0 && MonotonicMs() >= deadline) return ERROR_TIMEOUT;
  }
}

// Room for the descriptors one receive may bring; a client hands over one.
constexpr size_t kMaxHandedOver = 4;

// Keeps the first descriptor that came with a receive in `handedOver` (when
// given and still empty) and closes every other one.
void TakeDescriptors(msghdr& message, int* handedOver) {
  for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
    const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (size_t i = 0; i < count; ++i) {
      int fd;
      std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
      if (handedOver != nullptr && *handedOver < 0)
        *handedOver = fd;
      else
        ::close(fd);
    }
  }
}

// One receive that does not wait: true with `rc` when it has a result (bytes,
// the end of the stream or an error), false when nothing is there after all.
// Descriptors that come along go to `handedOver` as TakeDescriptors says.
bool ReceiveNow(int fd, void* buffer, size_t size, size_t& got, ApiRet& rc, int* handedOver = nullptr) {
  iovec part = {buffer, size};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxHandedOver)];
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  ssize_t n = ::recvmsg(fd, &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
  if (n >= 0) {
    TakeDescriptors(message, handedOver);
    got = static_cast<size_t>(n);
    rc = NO_ERROR;
    return true;
  }
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return false;
  rc = StreamError(errno);
  return true;
}

// Tells whether a running server answers on the socket file at `path`:
// ERROR_PIPE_BUSY when one does, 0 when the file is a socket nobody answers on
// (or is gone), ERROR_ACCESS_DENIED when it is no socket or not ours to open.
ApiRet ProbeSocketFile(const std::string& path, const sockaddr_un& address) {
  struct stat info;
  if (::lstat(path.c_str(), &info) != 0) return errno == ENOENT ? NO_ERROR : MapErrno(errno);
  if (!S_ISSOCK(info.st_mode)) return ERROR_ACCESS_DENIED;
  UniqueFd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (probe.get() < 0) return MapErrno(errno);
  if (::connect(probe.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
    return ERROR_PIPE_BUSY;
  switch (errno) {
    case EAGAIN:  // its backlog is full: alive and busy
    case EINPROGRESS:
      return ERROR_PIPE_BUSY;
    case ECONNREFUSED:
    case ENOENT:
      return NO_ERROR;
    case EACCES:
    case EPERM:
      return ERROR_ACCESS_DENIED;
    default:
      return MapErrno(errno);
  }
}

// A client only talks to a server run by itself, by root, or by the owner of
// the socket's directory (the daemon's own run directory), so that another
// user who took the name first in a shared directory such as /tmp never
// receives its requests.
bool TrustedServer(int fd, const char* socketPath) {
  ucred credentials{};
  socklen_t length = sizeof credentials;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return false;
  if (credentials.uid == ::geteuid() || credentials.uid == 0) return true;
  std::string directory = socketPath;
  size_t slash = directory.rfind('/');
  directory = slash == std::string::npos ? "." : directory.substr(0, slash == 0 ? 1 : slash);
  struct stat info;
  return ::stat(directory.c_str(), &info) == 0 && info.st_uid == credentials.uid &&
         (info.st_mode & S_ISVTX) == 0;
}

// Whether the connected peer's process has the group, as its own or as one of
// its supplementary groups (as they were when it connected).
bool PeerHasGroup(int fd, const ucred& credentials, uint32_t gid) {
  if (static_cast<uint32_t>(credentials.gid) == gid) return true;
  std::vector<gid_t> groups(64);
  for (;;) {
    socklen_t length = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &length) == 0) {
      groups.resize(length / sizeof(gid_t));
      break;
    }
    if (errno != ERANGE || length <= groups.size() * sizeof(gid_t)) return false;
    groups.resize(length / sizeof(gid_t) + 1);
  }
  return std::find(groups.begin(), groups.end(), static_cast<gid_t>(gid)) != groups.end();
}

}  // namespace

namespace {

bool UsesPrivateDirectory() { return !NonEmptyEnv("QARVEL_PIPE_DIR") && !NonEmptyEnv("XDG_RUNTIME_DIR"); }

}  // namespace

std::string LocalPipeDirectory() {
  if (const char* dir = NonEmptyEnv("QARVEL_PIPE_DIR")) return dir;
  if (const char* dir = NonEmptyEnv("XDG_RUNTIME_DIR")) return dir;
  return "/tmp/qarvel-" + std::to_string(::geteuid());
}

ApiRet PreparePrivateDirectory(const std::string& directory) {
  if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) return MapErrno(errno);
  struct stat info;
  if (::lstat(directory.c_str(), &info) != 0) return MapErrno(errno);
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 077) != 0) return ERROR_ACCESS_DENIED;
  return NO_ERROR;
}

std::string LocalPipePath(std::string_view pipeName) {
  constexpr std::string_view kPrefix = "\\pipe\\";
  std::string rest(pipeName);
  for (char& c : rest)
    if (c == '\\') c = '/';
  if (rest.size() >= kPrefix.size() && strncasecmp(rest.c_str(), "/pipe/", kPrefix.size()) == 0)
    rest.erase(0, kPrefix.size());
  while (!rest.empty() && rest.front() == '/') rest.erase(0, 1);
  std::string path = LocalPipeDirectory();
  if (path.empty() || path.back() != '/') path += '/';
  return path + rest;
}

LocalPipe::~LocalPipe() { close(); }

LocalPipe::LocalPipe(LocalPipe&& other) noexcept
    : fd_(other.fd_), wakeFd_(other.wakeFd_), writeTimeoutMs_(other.writeTimeoutMs_) {
  other.fd_ = -1;
  other.wakeFd_ = -1;
}

LocalPipe& LocalPipe::operator=(LocalPipe&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = other.fd_;
    wakeFd_ = other.wakeFd_;
    writeTimeoutMs_ = other.writeTimeoutMs_;
    other.fd_ = -1;
    other.wakeFd_ = -1;
  }
  return *this;
}

void LocalPipe::close() {
  CloseFd(fd_);
  wakeFd_ = -1;
  writeTimeoutMs_ = -1;
}

void LocalPipe::finishWriting() {
  if (fd_ >= 0) ::shutdown(fd_, SHUT_WR);
}

ApiRet LocalPipe::open(std::string_view pipeName) {
  close();
  sockaddr_un address;
  if (!FillAddress(LocalPipePath(pipeName), address)) return ERROR_FILENAME_EXCED_RANGE;
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return MapErrno(errno);
  int rc;
  do {
    rc = ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return errno == ECONNREFUSED ? ERROR_PIPE_NOT_CONNECTED : MapErrno(errno);
  if (!TrustedServer(fd.get(), address.sun_path)) return ERROR_ACCESS_DENIED;
  fd_ = fd.release();
  return NO_ERROR;
}

ApiRet LocalPipe::read(void* buffer, size_t size, size_t& got, int32_t timeoutMs, File* handedOver) {
  got = 0;
  if (fd_ < 0) return ERROR_PIPE_NOT_CONNECTED;
  // What has arrived already is taken without waiting first: a request
  // mostly has.
  for (bool wait = false;; wait = true) {
    ApiRet rc = wait ? WaitReady(fd_, POLLIN, wakeFd_, timeoutMs) : NO_ERROR;
    if (rc != NO_ERROR) return rc;
    int passed = -1;
    const bool done = ReceiveNow(fd_, buffer, size, got, rc, handedOver != nullptr ? &passed : nullptr);
    if (passed >= 0) {
      handedOver->close();
      handedOver->fd_ = passed;
    }
    if (done) return rc;
  }
}

ApiRet LocalPipe::write(const void* data, size_t size) {
  if (fd_ < 0) return ERROR_PIPE_NOT_CONNECTED;
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::send(fd_, bytes, size, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n >= 0) {
      bytes += n;
      size -= static_cast<size_t>(n);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return StreamError(errno);
    ApiRet rc = WaitReady(fd_, POLLOUT, wakeFd_, writeTimeoutMs_);
    if (rc == ERROR_TIMEOUT) close();  // a reader that stopped reading is let go
    if (rc != NO_ERROR) return rc;
  }
  return NO_ERROR;
}

ApiRet LocalPipe::writeWithFile(const void* data, size_t size, const File& file) {
  if (fd_ < 0) return ERROR_PIPE_NOT_CONNECTED;
  if (file.fd_ < 0 || size == 0) return ERROR_INVALID_PARAMETER;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  iovec part = {const_cast<void*>(data), size};
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  cmsghdr* c = CMSG_FIRSTHDR(&message);
  c->cmsg_level = SOL_SOCKET;
  c->cmsg_type = SCM_RIGHTS;
  c->cmsg_len = CMSG_LEN(sizeof(int));
  std::memcpy(CMSG_DATA(c), &file.fd_, sizeof(int));
  for (;;) {
    ssize_t n = ::sendmsg(fd_, &message, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      // The descriptor went with the first byte; the rest are plain bytes.
      return write(static_cast<const char*>(data) + n, size - static_cast<size_t>(n));
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return StreamError(errno);
    ApiRet rc = WaitReady(fd_, POLLOUT, wakeFd_, writeTimeoutMs_);
    if (rc == ERROR_TIMEOUT) close();
    if (rc != NO_ERROR) return rc;
  }
}

LocalPipeServer::LocalPipeServer() {
  wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

LocalPipeServer::~LocalPipeServer() {
  closeListener();
  CloseFd(wakeFd_);
}

void LocalPipeServer::closeListener() {
  if (listenFd_ < 0) return;
  // Remove the file only while it is still the one this server bound: a
  // newer server may have replaced it.
  struct stat info;
  if (::lstat(path_.c_str(), &info) == 0 && S_ISSOCK(info.st_mode) &&
      static_cast<uint64_t>(info.st_dev) == fileDev_ && static_cast<uint64_t>(info.st_ino) == fileIno_)
    ::unlink(path_.c_str());
  CloseFd(listenFd_);
}

ApiRet LocalPipeServer::create(std::string_view pipeName, std::optional<uint32_t> operatorGroup) {
  closeListener();
  path_ = LocalPipePath(pipeName);
  operatorGroup_ = operatorGroup;
  if (UsesPrivateDirectory()) {
    if (ApiRet rc = PreparePrivateDirectory(LocalPipeDirectory()); rc != NO_ERROR) return rc;
  }
  sockaddr_un address;
  if (!FillAddress(path_, address)) return ERROR_FILENAME_EXCED_RANGE;
  // Two rounds: the second follows the removal of a stale socket file.
  for (int round = 0; round < 2; ++round) {
    // Non-blocking, so that a client that vanished between poll and accept
    // never blocks the server.
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (fd.get() < 0) return MapErrno(errno);
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
      // Nobody can connect before listen(), so the mode is set before anyone
      // can reach the socket.
      struct stat info;
      const bool grouped = operatorGroup.has_value();
      if ((grouped && ::lchown(path_.c_str(), static_cast<uid_t>(-1), static_cast<gid_t>(*operatorGroup)) != 0) ||
          ::chmod(path_.c_str(), grouped ? 0660 : 0600) != 0 || ::lstat(path_.c_str(), &info) != 0 ||
          ::listen(fd.get(), kBacklog) != 0) {
        ApiRet rc = MapErrno(errno);
        ::unlink(path_.c_str());
        return rc;
      }
      fileDev_ = static_cast<uint64_t>(info.st_dev);
      fileIno_ = static_cast<uint64_t>(info.st_ino);
      listenFd_ = fd.release();
      return NO_ERROR;
    }
    if (errno != EADDRINUSE) return MapErrno(errno);
    ApiRet rc = ProbeSocketFile(path_, address);
    if (rc != NO_ERROR) return rc;
    if (::unlink(path_.c_str()) != 0 && errno != ENOENT) return MapErrno(errno);
  }
  return ERROR_PIPE_BUSY;
}

void LocalPipeServer::turnAwayOne() {
  int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (fd >= 0) ::close(fd);
}

ApiRet LocalPipeServer::connect(LocalPipe& client, uint32_t& peerUid) {
  client.close();
  peerUid = 0;
  if (listenFd_ < 0) return ERROR_PIPE_NOT_CONNECTED;
  for (;;) {
    ApiRet rc = WaitReady(listenFd_, POLLIN, wakeFd_, -1);
    if (rc != NO_ERROR) return rc;
    UniqueFd fd(::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC));
    if (fd.get() < 0) {
      // A client that gave up between poll and accept is no failure.
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED) continue;
      return MapErrno(errno);
    }
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
      return MapErrno(errno);
    peerUid = static_cast<uint32_t>(credentials.uid);
    if (credentials.uid != ::geteuid() && credentials.uid != 0 &&
        !(operatorGroup_ && PeerHasGroup(fd.get(), credentials, *operatorGroup_)))
      return ERROR_ACCESS_DENIED;
    client.fd_ = fd.release();
    client.wakeFd_ = wakeFd_;
    return NO_ERROR;
  }
}

ApiRet LocalPipeServer::read(LocalPipe& client, void* buffer, size_t size, size_t& got, int32_t timeoutMs) {
  got = 0;
  if (client.fd_ < 0) return ERROR_PIPE_NOT_CONNECTED;
  const uint64_t deadline = timeoutMs >= 0 ? MonotonicMs() + static_cast<uint64_t>(timeoutMs) : 0;
  for (;;) {
    int wait = -1;
    if (timeoutMs >= 0) {
      const uint64_t now = MonotonicMs();
      if (now >= deadline) return ERROR_TIMEOUT;
      wait = static_cast<int>(deadline - now);
    }
    pollfd fds[3] = {{client.fd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}, {listenFd_, POLLIN, 0}};
    int n = ::poll(fds, 3, wait);
    if (n < 0) {
      if (errno == EINTR) continue;
      return MapErrno(errno);
    }
    if (fds[1].revents & POLLIN) return ERROR_INTERRUPT;
    // The served client comes first: when it has just closed and the next one
    // is already waiting, the next one must be served, not turned away.
    if (fds[0].revents != 0) {
      ApiRet rc;
      if (ReceiveNow(client.fd_, buffer, size, got, rc)) return rc;
      continue;
    }
    if (fds[2].revents & POLLIN) turnAwayOne();
  }
}

void LocalPipeServer::wake() {
  woken_.store(true);
  if (wakeFd_ >= 0) {
    uint64_t one = 1;
    ssize_t ignored = ::write(wakeFd_, &one, sizeof one);
    (void)ignored;
  }
}

bool LocalPipeServer::pause(uint32_t ms) {
  if (woken_.load()) return false;
  if (wakeFd_ < 0) {
    SleepMs(ms);
    return !woken_.load();
  }
  pollfd fd = {wakeFd_, POLLIN, 0};
  uint64_t deadline = MonotonicMs() + ms;
  for (;;) {
    uint64_t now = MonotonicMs();
    if (now >= deadline) return !woken_.load();
    int n = ::poll(&fd, 1, static_cast<int>(deadline - now));
    if (n > 0) return false;
    if (n < 0 && errno != EINTR) return !woken_.load();
  }
}
