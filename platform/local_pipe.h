// The control pipe's channel: a local, single-instance, duplex byte stream
// reached by a pipe name such as "\pipe\QarvelD.Control.Pipe".
//
// The channel is a Unix domain stream socket. The name's "\pipe\" prefix (any
// letter case, either slash) stands for a directory: $QARVEL_PIPE_DIR when set
// and not empty, else $XDG_RUNTIME_DIR when set and not empty, else the
// private folder "/tmp/qarvel-<uid>" of the user (never /tmp itself, where
// another user's leftover socket could take the name for good); the rest of
// the name, with "\" read as "/", is the socket file inside it. The server
// creates the private folder (0700) and uses it only while it is a directory
// of its own user that nobody else may enter.
//
// The server creates the socket owner-only (0600), or 0660 with an operator
// group whose members it serves too, replaces a socket file that
// nobody answers on (left by a crash) and refuses to take over one that a
// running server answers on. It serves one client at a time: a client that
// connects while another is served is disconnected at once without an answer.
// A client whose user is neither the server's user nor root, nor a member of
// the operator group, is disconnected without an answer as well, and
// `connect` tells the caller who it was.
//
// A request may carry one open file (SCM_RIGHTS): the client opens it with
// its own rights and the server reads it from the descriptor, never by the
// client's path.
//
// A `LocalPipeServer` belongs to the thread that serves it, except `wake`,
// which any thread may call: it ends the server's waits (connect, read, the
// pause between retries and writes to a client) now and for good, so that the
// serving thread can return at shut-down. A `LocalPipe` belongs to one thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/os_error.h"

class File;

// The most bytes one read of a request takes.
constexpr size_t kPipeReadSize = 1024;

// A wait ended by LocalPipeServer::wake.
constexpr ApiRet ERROR_INTERRUPT = 95;
// Another running server answers at the pipe's name.
constexpr ApiRet ERROR_PIPE_BUSY = 231;

// The directory that "\pipe\" stands for.
std::string LocalPipeDirectory();
// Makes sure that `directory` is a private folder of this user:
// creates it (0700) when missing; 0 when it is a directory (no link) owned by
// this user with no access for others, else ERROR_ACCESS_DENIED.
[[nodiscard]] ApiRet PreparePrivateDirectory(const std::string& directory);
// The socket file of a pipe name.
std::string LocalPipePath(std::string_view pipeName);

// One end of a conversation: the client's (`open`) or the server's (handed
// out by LocalPipeServer::connect). Closes its socket in its destructor.
class LocalPipe {
 public:
  LocalPipe() = default;
  ~LocalPipe();
  LocalPipe(const LocalPipe&) = delete;
  LocalPipe& operator=(const LocalPipe&) = delete;
  LocalPipe(LocalPipe&& other) noexcept;
  LocalPipe& operator=(LocalPipe&& other) noexcept;

  // Connects to the server of `pipeName`: 0, ERROR_FILE_NOT_FOUND or
  // ERROR_PATH_NOT_FOUND when there is no socket, ERROR_PIPE_NOT_CONNECTED when
  // nobody answers on it, ERROR_ACCESS_DENIED when this user may not open it
  // or the server is run by a user it does not trust (neither this user, nor
  // root, nor the owner of the socket's directory).
  [[nodiscard]] ApiRet open(std::string_view pipeName);
  // Reads up to `size` bytes, waiting at most `timeoutMs` (-1: no limit).
  // 0 with `got` > 0; 0 with `got` 0 when the other end has closed;
  // ERROR_PIPE_NOT_CONNECTED when the connection broke; ERROR_TIMEOUT;
  // ERROR_INTERRUPT on a server's end after its wake, once it would wait
  // (bytes that have arrived already are taken without waiting). A file the other end
  // handed over with these bytes goes to `handedOver` (when given; else,
  // like any further one, it is closed).
  [[nodiscard]] ApiRet read(void* buffer, size_t size, size_t& got, int32_t timeoutMs = -1,
                            File* handedOver = nullptr);
  // Writes every byte: 0, ERROR_PIPE_NOT_CONNECTED when the other end has
  // gone, ERROR_INTERRUPT on a server's end after its wake, ERROR_TIMEOUT
  // when the other end read nothing for the write time-out (the
  // conversation is then closed, so later writes fail at once).
  [[nodiscard]] ApiRet write(const void* data, size_t size);
  // Writes every byte as write does, and hands `file`'s descriptor over with
  // the first of them.
  [[nodiscard]] ApiRet writeWithFile(const void* data, size_t size, const File& file);
  // How long a write may wait for the other end to read (-1, the default: no
  // limit).
  void setWriteTimeout(int32_t ms) { writeTimeoutMs_ = ms; }
  // Tells the other end that nothing more will be written; reading goes on.
  void finishWriting();
  void close();
  bool isOpen() const { return fd_ >= 0; }

 private:
  friend class LocalPipeServer;
  int fd_ = -1;
  int wakeFd_ = -1;  // the server's wake-up channel, borrowed; -1 on a client
  int32_t writeTimeoutMs_ = -1;
};

class LocalPipeServer {
 public:
  LocalPipeServer();
  // Closes the socket and removes its file unless another server has
  // replaced it meanwhile.
  ~LocalPipeServer();
  LocalPipeServer(const LocalPipeServer&) = delete;
  LocalPipeServer& operator=(const LocalPipeServer&) = delete;

  // Creates the socket of `pipeName`: 0; ERROR_PIPE_BUSY when a running
  // server answers there; ERROR_ACCESS_DENIED when the name is held by a file
  // that is no socket or by another user's socket (or the operator group is
  // not this process's to give); ERROR_FILENAME_EXCED_RANGE for a socket path
  // the system cannot bind; else the system's code. With `operatorGroup` the
  // socket belongs to that group with mode 0660, and clients whose process
  // has the group (as its own or a supplementary one) are served.
  [[nodiscard]] ApiRet create(std::string_view pipeName, std::optional<uint32_t> operatorGroup = std::nullopt);
  bool created() const { return listenFd_ >= 0; }
  const std::string& path() const { return path_; }

  // Waits for the next client. 0: `client` is connected and `peerUid` is its
  // user. ERROR_ACCESS_DENIED: a client of a user that may not control the
  // server (`peerUid`) has been disconnected. ERROR_INTERRUPT after wake.
  [[nodiscard]] ApiRet connect(LocalPipe& client, uint32_t& peerUid);
  // Reads the client's next bytes (at most `size`) as LocalPipe::read does,
  // waiting at most `timeoutMs` (-1: no limit; then ERROR_TIMEOUT), and
  // disconnects every other client that connects meanwhile.
  [[nodiscard]] ApiRet read(LocalPipe& client, void* buffer, size_t size, size_t& got, int32_t timeoutMs = -1);

  // Ends every wait of the server, now and later. Any thread.
  void wake();
  bool woken() const { return woken_.load(); }
  // Sleeps `ms` milliseconds unless woken; false when woken.
  bool pause(uint32_t ms);

 private:
  void closeListener();
  void turnAwayOne();

  int listenFd_ = -1;
  int wakeFd_ = -1;
  std::atomic<bool> woken_{false};
  std::string path_;
  std::optional<uint32_t> operatorGroup_;
  uint64_t fileDev_ = 0;  // identity of the socket file this server bound
  uint64_t fileIno_ = 0;
};
