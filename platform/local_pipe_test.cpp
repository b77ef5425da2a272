/*
 * Tests named local connections over real Unix domain sockets, with threads or forked processes
 * playing the two ends. The fixture makes a fresh directory and points the pipe directory variable
 * at it, so that kName leads to socketPath(). EchoOneClient usually runs on a second thread and
 * puts brackets round what it reads, while Exchange writes a request on the test's thread and
 * collects the bracketed answer. A server must be created before a client opens its name, and
 * wake() ends a serving thread that still waits.
 */
#include "platform/local_pipe.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>

namespace {

constexpr const char* kName = "\\pipe\\Test.Control.Pipe";

// Overrides one environment variable for a scope and puts the earlier state back at its end. The
// environment belongs to the whole process, so the tests set it before they start a thread.
class EnvVar {
 public:
  EnvVar(const char* name, const char* value) : name_(name) {
    // The old value is copied before setenv, which may invalidate the pointer from getenv.
    if (const char* old = std::getenv(name)) old_ = old;
    // Tells a variable that was unset from one set to an empty text, since old_ is empty in both
    // cases.
    had_ = std::getenv(name) != nullptr;
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~EnvVar() {
    if (had_)
      setenv(name_, old_.c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  const char* name_;
  std::string old_;
  bool had_ = false;
};

class LocalPipeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X characters, so the pattern must be a writable
    // array; it creates the directory with mode 0700.
    char pattern[] = "/tmp/pipetest.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    env_ = std::make_unique<EnvVar>("QARVEL_PIPE_DIR", dir_.c_str());
  }
  void TearDown() override {
    env_.reset();
    std::filesystem::remove_all(dir_);
  }
  std::string socketPath() const { return dir_ + "/Test.Control.Pipe"; }

  // Reads what the server end sends until it closes, waiting at most 20 s.
  static std::string ReadUntilClosed(LocalPipe& pipe, ApiRet* last = nullptr) {
    std::string all;
    char buffer[256];
    for (;;) {
      size_t got = 0;
      ApiRet rc = pipe.read(buffer, sizeof buffer, got, 20000);
      if (last) *last = rc;
      if (rc != NO_ERROR || got == 0) return all;
      all.append(buffer, got);
    }
  }

  // Serves one client: answers each read with "<" + bytes + ">" until it
  // closes; answers the reason the conversation ended.
  static ApiRet EchoOneClient(LocalPipeServer& server) {
    LocalPipe client;
    uint32_t uid = 0;
    ApiRet rc = server.connect(client, uid);
    if (rc != NO_ERROR) return rc;
    char buffer[kPipeReadSize];
    for (;;) {
      size_t got = 0;
      // Reading through the server instead of the client lets wake() end the wait; ERROR_INTERRUPT
      // then reaches the caller, which can use it to leave its loop.
      rc = server.read(client, buffer, sizeof buffer, got);
      if (rc != NO_ERROR || got == 0) return rc;
      // The brackets go round each read, not each request: a request arriving in two reads gets
      // two bracketed pieces.
      std::string answer = "<" + std::string(buffer, got) + ">";
      if (client.write(answer.data(), answer.size()) != NO_ERROR) return rc;
    }
  }

  static std::string Exchange(LocalPipe& pipe, const std::string& request) {
    EXPECT_EQ(pipe.write(request.data(), request.size()), NO_ERROR);
    std::string answer;
    char buffer[256];
    // The answer may arrive in pieces, such as "<sec" and then "ond>", so reading goes on until
    // the last byte is the closing bracket. Testing for empty first keeps back() off an empty
    // string. A timeout or close leaves a partial answer, which fails the caller's comparison.
    while (answer.empty() || answer.back() != '>') {
      size_t got = 0;
      if (pipe.read(buffer, sizeof buffer, got, 20000) != NO_ERROR || got == 0) break;
      answer.append(buffer, got);
    }
    return answer;
  }

  std::string dir_;
  std::unique_ptr<EnvVar> env_;
};

TEST(LocalPipePathTest, PrefixStandsForTheSocketDirectory) {
  // Without either variable: a private folder of this user, never /tmp itself.
  const std::string own = "/tmp/qarvel-" + std::to_string(geteuid());
  // A null entry leaves the variable unset, and an empty one counts the same: the next source is
  // used. Other rows cover an upper-case prefix, forward slashes and the join, where "/srv/q/" and
  // \pipe\sub\x give "/srv/q/sub/x" without a doubled slash.
  struct Case {
    const char* pipeDir;
    const char* runtimeDir;
    const char* name;
    std::string path;
  } cases[] = {
      {"/srv/q", "/run/user/7", "\\pipe\\QarvelD.Control.Pipe", "/srv/q/QarvelD.Control.Pipe"},
      {"", "/run/user/7", "\\pipe\\QarvelD.Control.Pipe", "/run/user/7/QarvelD.Control.Pipe"},
      {nullptr, "/run/user/7", "\\PIPE\\QarvelD.Control.Pipe", "/run/user/7/QarvelD.Control.Pipe"},
      {nullptr, "", "\\pipe\\QarvelD.Control.Pipe", own + "/QarvelD.Control.Pipe"},
      {nullptr, nullptr, "/pipe/x", own + "/x"},
      {"/srv/q/", nullptr, "\\pipe\\sub\\x", "/srv/q/sub/x"},
  };
  for (const Case& c : cases) {
    EnvVar pipeDir("QARVEL_PIPE_DIR", c.pipeDir);
    EnvVar runtimeDir("XDG_RUNTIME_DIR", c.runtimeDir);
    EXPECT_EQ(LocalPipePath(c.name), c.path) << c.name;
  }
}

TEST_F(LocalPipeTest, ClientAndServerExchangeBytesBothWays) {
  LocalPipeServer server;
  ASSERT_EQ(server.create(kName), NO_ERROR);
  EXPECT_EQ(server.path(), socketPath());
  // connect waits for a client, so the server side needs its own thread. The future is declared
  // after the server and waits for its task when destroyed, so the task cannot outlive the server.
  auto served = std::async(std::launch::async, [&] { return EchoOneClient(server); });

  LocalPipe client;
  ASSERT_EQ(client.open(kName), NO_ERROR);
  // The length is given because the text holds zero bytes, at which a plain literal would end; 4
  // bytes sent and 2 brackets make the 6 expected.
  EXPECT_EQ(Exchange(client, std::string("\x1b\x01\0\0", 4)), std::string("<\x1b\x01\0\0>", 6));
  EXPECT_EQ(Exchange(client, "second"), "<second>");
  client.close();
  EXPECT_EQ(served.get(), NO_ERROR);  // the close reads as zero bytes
}

TEST_F(LocalPipeTest, SocketFileIsOwnerOnlyAndRemovedWithTheServer) {
  {
    LocalPipeServer server;
    ASSERT_EQ(server.create(kName), NO_ERROR);
    struct stat info;
    ASSERT_EQ(lstat(socketPath().c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0600u);
  }
  EXPECT_FALSE(std::filesystem::exists(socketPath()));
}

TEST_F(LocalPipeTest, SecondClientIsDisconnectedUnansweredUntilTheFirstHasGone) {
  LocalPipeServer server;
  ASSERT_EQ(server.create(kName), NO_ERROR);
  auto first = std::async(std::launch::async, [&] { return EchoOneClient(server); });

  LocalPipe a;
  ASSERT_EQ(a.open(kName), NO_ERROR);
  ASSERT_EQ(Exchange(a, "a1"), "<a1>");  // a is being served now

  LocalPipe b;
  ASSERT_EQ(b.open(kName), NO_ERROR);  // the system completes the connection...
  // Either result is accepted, as the server may close before or after this write. The serving
  // thread is waiting in server.read for a, so b has to be dropped during that wait.
  ApiRet rc = b.write("b1", 2);        // ...and the server drops it unread
  EXPECT_TRUE(rc == NO_ERROR || rc == ERROR_PIPE_NOT_CONNECTED);
  EXPECT_EQ(ReadUntilClosed(b), "");

  EXPECT_EQ(Exchange(a, "a2"), "<a2>");
  a.close();
  EXPECT_EQ(first.get(), NO_ERROR);

  auto second = std::async(std::launch::async, [&] { return EchoOneClient(server); });
  LocalPipe c;
  ASSERT_EQ(c.open(kName), NO_ERROR);
  EXPECT_EQ(Exchange(c, "c1"), "<c1>");
  c.close();
  EXPECT_EQ(second.get(), NO_ERROR);
}

// The next open can reach the server before it has noticed the previous close; such a client must
// be served, not dropped as a second one.
TEST_F(LocalPipeTest, ClientThatConnectsRightAfterTheFirstClosesIsServed) {
  LocalPipeServer server;
  ASSERT_EQ(server.create(kName), NO_ERROR);
  std::thread serving([&] {
    for (int i = 0; i < 20; ++i)
      if (EchoOneClient(server) == ERROR_INTERRUPT) return;
  });
  for (int i = 0; i < 20; ++i) {
    LocalPipe client;
    EXPECT_EQ(client.open(kName), NO_ERROR);
    EXPECT_EQ(Exchange(client, "ping" + std::to_string(i)), "<ping" + std::to_string(i) + ">");
  }
  // If a client went unserved, the thread would still be waiting for another and join would hang;
  // wake() ends that wait.
  server.wake();
  serving.join();
}

TEST_F(LocalPipeTest, StaleSocketFileIsReplaced) {
  {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, socketPath().c_str());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    close(fd);  // the file stays, nobody answers on it
  }
  LocalPipe nobody;
  EXPECT_EQ(nobody.open(kName), ERROR_PIPE_NOT_CONNECTED);

  LocalPipeServer server;
  ASSERT_EQ(server.create(kName), NO_ERROR);
  auto served = std::async(std::launch::async, [&] { return EchoOneClient(server); });
  LocalPipe client;
  ASSERT_EQ(client.open(kName), NO_ERROR);
  EXPECT_EQ(Exchange(client, "x"), "<x>");
  client.close();
  served.get();
}

TEST_F(LocalPipeTest, LiveServerKeepsItsNameUntilItEnds) {
  auto first = std::make_unique<LocalPipeServer>();
  ASSERT_EQ(first->create(kName), NO_ERROR);

  LocalPipeServer second;
  EXPECT_EQ(second.create(kName), ERROR_PIPE_BUSY);
  EXPECT_EQ(second.create(kName), ERROR_PIPE_BUSY);  // and on every retry
  EXPECT_TRUE(std::filesystem::exists(socketPath()));

  // The probes of the second server reached the first as short connections
  // of their own; serve them and then the real client.
  std::thread serving([&] {
    // A probe that connects and closes without data makes EchoOneClient return early, so the loop
    // goes on until wake() yields ERROR_INTERRUPT.
    while (EchoOneClient(*first) != ERROR_INTERRUPT) {
    }
  });
  {
    LocalPipe client;
    EXPECT_EQ(client.open(kName), NO_ERROR);
    EXPECT_EQ(Exchange(client, "still mine"), "<still mine>");
  }
  first->wake();
  serving.join();

  first.reset();
  EXPECT_EQ(second.create(kName), NO_ERROR);
}

TEST_F(LocalPipeTest, FileThatIsNoSocketIsNeverReplaced) {
  // The temporary stream closes at the end of this statement, so the text is in the file before
  // create runs.
  std::ofstream(socketPath()) << "keep me";
  LocalPipeServer server;
  EXPECT_EQ(server.create(kName), ERROR_ACCESS_DENIED);
  std::ifstream in(socketPath());
  std::string text;
  std::getline(in, text);
  EXPECT_EQ(text, "keep me");
}

TEST_F(LocalPipeTest, EndingServerLeavesANewerServersFileAlone) {
  auto old = std::make_unique<LocalPipeServer>();
  ASSERT_EQ(old->create(kName), NO_ERROR);
  ASSERT_EQ(unlink(socketPath().c_str()), 0);  // someone removed it...
  LocalPipeServer newer;
  ASSERT_EQ(newer.create(kName), NO_ERROR);    // ...and a new server took the name
  // The path now leads to the newer socket, so the ending server must not remove a file merely
  // because the name matches.
  old.reset();
  EXPECT_TRUE(std::filesystem::exists(socketPath()));
}

TEST_F(LocalPipeTest, NoSocketAtAllIsFileNotFound) {
  LocalPipe client;
  EXPECT_EQ(client.open(kName), ERROR_FILE_NOT_FOUND);
}

TEST_F(LocalPipeTest, WakeEndsEveryWaitOfTheServer) {
  LocalPipeServer server;
  ASSERT_EQ(server.create(kName), NO_ERROR);

  auto waiting = std::async(std::launch::async, [&] {
    LocalPipe client;
    uint32_t uid;
    return server.connect(client, uid);
  });
  EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  server.wake();
  ASSERT_EQ(waiting.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(waiting.get(), ERROR_INTERRUPT);

  // The wake stays in force after it has ended one wait, so a later pause of 60000 ms returns
  // false without waiting.
  EXPECT_TRUE(server.woken());
  EXPECT_FALSE(server.pause(60000));  // returns at once
}

TEST_F(LocalPipeTest, WakeEndsAReadOfAConnectedClient) {
  LocalPipeServer server;
  ASSERT_EQ(server.create(kName), NO_ERROR);
  auto served = std::async(std::launch::async, [&] { return EchoOneClient(server); });
  LocalPipe client;
  ASSERT_EQ(client.open(kName), NO_ERROR);
  ASSERT_EQ(Exchange(client, "x"), "<x>");  // the server now waits in read
  server.wake();
  ASSERT_EQ(served.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(served.get(), ERROR_INTERRUPT);
}

// A client of another user must be able to reach the socket at all for the
// check to matter, so the test opens the directory and the socket to everyone.
TEST_F(LocalPipeTest, ClientOfAnotherUserGetsNoAnswer) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a client as another user";
  LocalPipeServer server;
  ASSERT_EQ(server.create(kName), NO_ERROR);
  ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
  ASSERT_EQ(chmod(socketPath().c_str(), 0666), 0);

  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Only system calls from here on: 0 when the server closed without
    // answering, 1 on any answer byte, 2 when the client could not connect.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath().c_str(), sizeof address.sun_path - 1);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) _exit(2);
    const char ping[] = "\x1b\x01\0\0\0\0\0\0\0";
    // MSG_NOSIGNAL matters if the server has closed already: SIGPIPE would kill the child and
    // WIFEXITED would be false. The 9 leaves out the literal's terminating zero.
    ssize_t sent = send(fd, ping, 9, MSG_NOSIGNAL);
    (void)sent;
    char byte;
    // A close (0) and a reset (-1) both count as no answer. _exit ends the forked copy without
    // running the parent's exit handlers a second time.
    _exit(recv(fd, &byte, 1, 0) > 0 ? 1 : 0);
  }

  LocalPipe client;
  uint32_t uid = 0;
  EXPECT_EQ(server.connect(client, uid), ERROR_ACCESS_DENIED);
  EXPECT_EQ(uid, 65534u);
  EXPECT_FALSE(client.isOpen());
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(LocalPipeTest, RootAndTheServersOwnUserAreServed) {
  LocalPipeServer server;
  ASSERT_EQ(server.create(kName), NO_ERROR);
  auto connected = std::async(std::launch::async, [&] {
    LocalPipe client;
    uint32_t uid = 12345;
    ApiRet rc = server.connect(client, uid);
    return std::make_pair(rc, uid);
  });
  LocalPipe client;
  ASSERT_EQ(client.open(kName), NO_ERROR);
  auto [rc, uid] = connected.get();
  EXPECT_EQ(rc, NO_ERROR);
  EXPECT_EQ(uid, static_cast<uint32_t>(geteuid()));
}

}  // namespace

namespace {

// A server of user 65534 in the test's directory, set up as `mode` and owned
// by `owner`; answers what the client's open gives.
ApiRet OpenServerOfAnotherUser(const std::string& dir, const std::string& socketPath,
                               mode_t mode, uid_t owner) {
  EXPECT_EQ(chown(dir.c_str(), owner, static_cast<gid_t>(-1)), 0);
  EXPECT_EQ(chmod(dir.c_str(), mode), 0);
  // The child writes a byte here once it listens; without that signal the client could open the
  // name before the socket exists.
  int ready[2];
  EXPECT_EQ(pipe(ready), 0);
  pid_t child = fork();
  if (child == 0) {
    // The group goes first, because after setuid the process no longer has the right to change it.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) _exit(4);
    chmod(socketPath.c_str(), 0666);
    if (listen(fd, 4) != 0) _exit(5);
    (void)!write(ready[1], "r", 1);
    int client = accept(fd, nullptr, nullptr);
    (void)!write(client, "I am here!\n\x1b", 12);
    _exit(0);
  }
  // With the parent's copy closed, a child that exits early makes the read below return 0 instead
  // of waiting forever.
  close(ready[1]);
  char byte;
  EXPECT_EQ(read(ready[0], &byte, 1), 1);
  close(ready[0]);
  LocalPipe client;
  ApiRet rc = client.open(kName);
  client.close();
  // A refused client may leave the child waiting in accept, so it is killed and then reaped. The
  // killed server cannot remove its file, and the next call binds the same path.
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  unlink(socketPath.c_str());
  return rc;
}

// A client sends its requests only to a server it can trust: its own user,
// root, or the owner of the socket's directory; never to whoever took the
// name first in a shared directory.
TEST_F(LocalPipeTest, ClientTalksOnlyToAServerItTrusts) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a server as another user";
  // User 65534 can create the socket here through mode 01777 but is neither the client's user,
  // root nor the directory's owner. In the next call it owns the directory, which is enough.
  EXPECT_EQ(OpenServerOfAnotherUser(dir_, socketPath(), 01777, 0), ERROR_ACCESS_DENIED);
  EXPECT_EQ(OpenServerOfAnotherUser(dir_, socketPath(), 0755, 65534), NO_ERROR);
  ASSERT_EQ(chown(dir_.c_str(), 0, static_cast<gid_t>(-1)), 0);
}

}  // namespace

// Without either variable the socket goes into the user's private folder
// under /tmp, which is made 0700 and used only while it is truly private.
TEST_F(LocalPipeTest, WithoutDirectoryVariablesTheSocketGoesIntoAPrivateFolder) {
  // Both overrides end with the test body, before TearDown restores what the fixture's own
  // override had replaced.
  EnvVar pipeDir("QARVEL_PIPE_DIR", nullptr);
  EnvVar runtimeDir("XDG_RUNTIME_DIR", nullptr);
  const std::string name = "\\pipe\\pipetest." + std::to_string(getpid());
  {
    LocalPipeServer server;
    ASSERT_EQ(server.create(name), NO_ERROR);
    EXPECT_EQ(server.path(), LocalPipeDirectory() + "/pipetest." + std::to_string(getpid()));
    struct stat info;
    ASSERT_EQ(lstat(LocalPipeDirectory().c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(info.st_uid, geteuid());
    LocalPipe client;
    EXPECT_EQ(client.open(name), NO_ERROR);
  }

  // A folder that others may enter, or a link in its place, is refused.
  const std::string folder = dir_ + "/private";
  ASSERT_EQ(PreparePrivateDirectory(folder), NO_ERROR);
  ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
  EXPECT_EQ(PreparePrivateDirectory(folder), ERROR_ACCESS_DENIED);
  // The target dir_ is itself a 0700 directory of this user, so it is the link that causes the
  // refusal.
  ASSERT_EQ(symlink(dir_.c_str(), (dir_ + "/link").c_str()), 0);
  EXPECT_EQ(PreparePrivateDirectory(dir_ + "/link"), ERROR_ACCESS_DENIED);
  // Only root can give a folder away; its mode stays 0700, so the owner alone makes the
  // difference.
  if (geteuid() == 0) {
    const std::string foreign = dir_ + "/foreign";
    ASSERT_EQ(PreparePrivateDirectory(foreign), NO_ERROR);
    ASSERT_EQ(chown(foreign.c_str(), 65534, 65534), 0);
    EXPECT_EQ(PreparePrivateDirectory(foreign), ERROR_ACCESS_DENIED);
  }
}
