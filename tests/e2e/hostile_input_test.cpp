// Hostile input against the running daemon: shell text in URLs, addresses
// and users; paths that try to leave the daemon's folders; a control client
// of another user; truncated, oversized and garbage requests; job and
// configuration files with NUL bytes, very long lines and no line breaks; a
// full disk under the log and the history file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "daemon/messages/message_catalog.h"
#include "tests/e2e/e2e_support.h"

namespace {

using namespace e2e;

// A literal with its NUL bytes, without the final one.
template <size_t N>
std::string Bytes(const char (&literal)[N]) {
  return std::string(literal, N - 1);
}

std::string Formatted(uint32_t n, const std::string& argument) {
  char text[4096];
  std::snprintf(text, sizeof text, MessageText(n), argument.c_str());
  return text;
}

// Every file and folder under `root`, relative to it.
std::set<std::string> Tree(const std::string& root) {
  std::set<std::string> paths;
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(root, error);
       it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    paths.insert(std::filesystem::relative(it->path(), root).string());
  }
  return paths;
}

class HostileInputTest : public ::testing::Test {
 protected:
  // Starts the site and waits until it answers on the pipe.
  void startAnswering() {
    site.start();
    ASSERT_TRUE(site.answersSoon({"ping"}, Shown(59)));
  }

  Site site;
};

TEST_F(HostileInputTest, ShellTextInUrlMailAndUserIsPassedOnAndNeverExecuted) {
  WriteFile(site.path("record.sh"), "for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done >> '" + site.path("args.txt") + "'\n");
  site.configure("EMailSendFile " + site.path("record.sh") + " file %E %F\n" + "EMailSendAnswer " +
                 site.path("record.sh") + " answer %E %A\n");
  site.publish("shell", "payload");
  const std::string user = "u$(touch pwned-user)`touch pwned-tick`'q\"";
  const std::string mail = "`touch pwned-mail`|touch pwned-pipe&&x@y>pwned-redirect\"'$(touch pwned-quote)'";
  const std::string url = site.url("shell") + "?$(touch pwned-url)&x=`id`&q='$(touch pwned-sq)'\"";
  startAnswering();
  site.dropJobText("shell.job", "User " + user + "\r\nURL " + url + "\r\nEMail " + mail +
                                    "\r\nPath EMail\r\nConfirm Yes\r\n");
  ASSERT_TRUE(site.waitFetched("shell"));
  ASSERT_TRUE(site.waitNoJobFiles());
  ASSERT_TRUE(WaitFor([&] { return CountOf(ReadFile(site.path("args.txt")), "[answer]") == 1; }));
  EXPECT_EQ(site.stop(), 0);

  const std::string home = site.path("home/" + user + "/");
  // The mail and answer commands get their copies in the staging folder.
  const std::string args = ReadFile(site.path("args.txt"));
  const std::string mailed = "[file]\n[" + mail + "]\n[" + site.path("home/.staging/");
  EXPECT_EQ(args.substr(0, mailed.size()), mailed);
  const std::string answered = "/mail/shell.dat]\n[answer]\n[" + mail + "]\n[" + site.path("home/.staging/");
  EXPECT_NE(args.find(answered), std::string::npos) << args;
  EXPECT_EQ(args.substr(args.size() - 20), "/shell.dat.confirm]\n");
  EXPECT_EQ(ReadFile(home + "shell.dat"), "payload");
  // Shells would have run in the daemon's folder, its current directory.
  for (const std::string& path : Tree(site.daemon.dir()))
    EXPECT_NE(std::filesystem::path(path).filename().string().rfind("pwned", 0), 0u) << "something ran: " << path;
}

TEST_F(HostileInputTest, TraversalThroughUserAndFileNamesWritesNothingOutsideItsFolders) {
  // The download and user folders lie one level down, so that a name that
  // climbs out of them still lands inside the site, where it is seen.
  site.configure("Download box/in\nUserHome box/home\n");
  site.publish("fine", "fine");
  site.publish("up7", "up7");
  const std::string server = site.server->url("");
  struct Hostile {
    const char* file;
    std::string text;
  };
  const Hostile kJobs[] = {
      {"t1.job", "User ../up1\r\nURL " + site.url("t1") + "\r\nPath User\r\n"},
      {"t2.job", "User ..\r\nURL " + site.url("t2") + "\r\nPath User\r\n"},
      {"t3.job", "User a/b\r\nURL " + site.url("t3") + "\r\nPath User\r\n"},
      {"t4.job", "User a\\b\r\nURL " + site.url("t4") + "\r\nPath User\r\n"},
      {"t5.job", "User a\x01" "b\r\nURL " + site.url("t5") + "\r\n"},
      {"t6.job", "User ok6\r\nURL " + server + "/x/..\r\n"},
      {"t7.job", "User ok7\r\nURL " + server + "/%2E%2E\r\nPath User\r\n"},
      {"t8.job", "User ok8\r\nURL " + server + "/..%2F..%2Fup7.dat\r\n"},
  };
  startAnswering();
  for (const Hostile& job : kJobs) site.dropJobText(job.file, job.text);
  site.dropJob("fine", "alice");
  ASSERT_TRUE(site.waitFetched("fine"));
  ASSERT_TRUE(site.waitFetched("up7"));  // its file name is the last segment only
  // Operator copies whose names would leave the job folder are refused.
  for (const char* name : {"..", "sub/..", "/"}) {
    EXPECT_EQ(site.ask(Request(0x80, 0x20, 0, name)), Formatted(67, name) + MessageText(53)) << name;
  }
  EXPECT_EQ(site.stop(), 0);

  const std::set<std::string> kSiteFiles = {"QarvelD", "QarvelD.cnf", "QarvelD.log", "QarvelD.Control.Pipe",
                                       "history.hst", "fetch.sh", "ledger", ".stdout", ".stderr",
                                       ".ctl.err", "box", "box/in", "box/home"};
  for (const std::string& path : Tree(site.daemon.dir())) {
    const bool inside = kSiteFiles.count(path) || path.rfind("box/in/", 0) == 0 ||
                        path.rfind("box/home/", 0) == 0 || path.rfind("jobs", 0) == 0 ||
                        path.rfind("running", 0) == 0 || path.rfind("www", 0) == 0;
    EXPECT_TRUE(inside) << "written outside the daemon's folders: " << path;
  }
  // The refused jobs stay where they are, each reported.
  for (const Hostile& job : kJobs) {
    if (std::string(job.file) == "t8.job") continue;  // it ran
    EXPECT_TRUE(FileExists(site.path("jobs/" + std::string(job.file)))) << job.file;
  }
  EXPECT_NE(site.daemon.log().find(Formatted(66, "User ../up1")), std::string::npos);
  EXPECT_EQ(site.server->requests("/t1.dat") + site.server->requests("/t2.dat") + site.server->requests("/t3.dat"), 0u);
}

TEST_F(HostileInputTest, ControlClientOfAnotherUserGetsNoAnswer) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  site.configure();
  startAnswering();
  // Even when the folder and the socket are opened to everyone, the daemon
  // answers only its own user and root.
  ASSERT_EQ(::chmod(site.daemon.dir().c_str(), 0711), 0);
  ASSERT_EQ(::chmod(site.daemon.socketPath().c_str(), 0666), 0);
  const std::string socketPath = site.daemon.socketPath();
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // 0: connected and closed without an answer; 1: answered; 2: no connection.
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ::_exit(2);
    // The daemon may turn the connection away before the request is written.
    (void)!::send(fd, kPing.data(), kPing.size(), MSG_NOSIGNAL);
    pollfd waiting{fd, POLLIN, 0};
    char byte;
    if (::poll(&waiting, 1, 20000) <= 0) ::_exit(4);
    ::_exit(::recv(fd, &byte, 1, 0) > 0 ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0) << "0 means turned away without an answer";
  char refused[256];
  std::snprintf(refused, sizeof refused, MessageText(127), 65534u);
  EXPECT_TRUE(site.daemon.waitForLog(refused));
  EXPECT_EQ(site.ask(kPing), MessageText(59));  // the daemon's own user is served on
  EXPECT_EQ(site.stop(), 0);
}

TEST_F(HostileInputTest, TruncatedOversizedAndGarbageRequestsGetAClearAnswerOrNone) {
  site.configure();
  startAnswering();
  const std::string kNotRealized = MessageText(57);
  std::string header = Request(0x80, 0x40, 0, "http://h/x");
  struct Case {
    const char* what;
    std::string bytes;
    std::string answer;  // empty: none
  };
  const Case kCases[] = {
      {"marker alone", "\x1b", kNotRealized},
      {"half a header", header.substr(0, 5), kNotRealized},
      {"parameter cut short", header.substr(0, header.size() - 3), kNotRealized},
      {"length past the read", Request(0x80, 0x10, 0, "x").substr(0, 5) + std::string("\xff\xff\xff\xff", 4) + "x",
       kNotRealized},
      {"unknown command", Request(0x40, 0x20), kNotRealized},
      {"no marker", "GET / HTTP/1.0\r\n\r\n", ""},
      {"stray bytes before a ping", Bytes("\r\n\x00\x7f") + kPing, MessageText(59)},
  };
  {
    RawClient client(site.daemon.socketPath());
    ASSERT_TRUE(client.connected());
    for (const Case& c : kCases) {
      ASSERT_TRUE(client.send(c.bytes)) << c.what;
      if (c.answer.empty()) {
        // None comes: the next request is answered first. (One read is one
        // request, so the ping must not join the bytes in the same read.)
        EXPECT_EQ(client.answer(std::chrono::milliseconds(500)), "") << c.what;
      } else {
        EXPECT_EQ(client.answer(), c.answer) << c.what;
      }
    }
    // A request larger than one read: its first read is refused, the rest has
    // no marker and gets no answer; the connection goes on.
    std::string oversized = Request(0x80, 0x40, 0, std::string(5000, 'u'));
    ASSERT_TRUE(client.send(oversized));
    EXPECT_EQ(client.answer(), kNotRealized);
    EXPECT_EQ(client.answer(std::chrono::milliseconds(500)), "");
    ASSERT_TRUE(client.send(kPing));
    EXPECT_EQ(client.answer(), MessageText(59));
  }  // the pipe serves one client at a time: this one goes now

  // Garbage (without markers: random requests are the fuzzer's part), and
  // clients that leave before their answer: the daemon goes on.
  std::mt19937 random(7);
  for (int round = 0; round < 200; ++round) {
    std::string bytes(1 + random() % 1024, '\0');
    for (char& b : bytes) b = static_cast<char>(random());
    for (char& b : bytes)
      if (b == '\x1b') b = '\x1a';
    RawClient noisy(site.daemon.socketPath());
    noisy.send(bytes);
  }
  for (int round = 0; round < 20; ++round) {
    RawClient leaving(site.daemon.socketPath());
    leaving.send(kListQueue);
  }
  EXPECT_TRUE(WaitFor([&] { return site.ask(kPing) == MessageText(59); }));
  EXPECT_TRUE(site.daemon.running());
  EXPECT_TRUE(BrokenLogLines(site.daemon.log()).empty());
  EXPECT_EQ(site.stop(), 0);
}

TEST_F(HostileInputTest, JobFilesWithNulBytesLongLinesOrNoLineBreaksAreRefusedAndTheDaemonGoesOn) {
  site.configure();
  site.publish("long", "long desc");
  site.publish("fine", "fine");
  const std::string server = site.server->url("");
  std::mt19937 random(3);
  std::string noise(65536, '\0');
  for (char& b : noise) b = static_cast<char>(random());
  startAnswering();
  site.dropJobText("nul.job", Bytes("User a\0b\r\nURL ") + site.url("nul") + "\r\n");
  site.dropJobText("longurl.job", "User u\r\nURL " + server + "/" + std::string(100000, 'a') + ".dat\r\n");
  site.dropJobText("oneline.job", "User u URL " + site.url("oneline") + " Path User");
  site.dropJobText("onlynul.job", std::string(64, '\0'));
  site.dropJobText("noise.job", noise);
  site.dropJobText("long.job", "User u\r\nURL " + site.url("long") + "\r\nDesc " + std::string(60000, 'd'));
  site.dropJobText("huge.job", "User u\r\nURL " + site.url("huge") + "\r\nDesc " + std::string(200000, 'd'));
  ASSERT_TRUE(site.waitFetched("long"));  // a long description is only carried
  site.dropJob("fine", "alice");
  ASSERT_TRUE(site.waitFetched("fine"));
  ASSERT_TRUE(WaitFor([&] { return !FileExists(site.path("jobs/fine.job")); }));
  EXPECT_EQ(site.ask(kPing), MessageText(59));
  EXPECT_EQ(site.stop(), 0);

  for (const char* kept : {"nul.job", "longurl.job", "oneline.job", "onlynul.job", "huge.job"})
    EXPECT_TRUE(FileExists(site.path(std::string("jobs/") + kept))) << kept;
  EXPECT_EQ(site.started("nul") + site.started("oneline") + site.started("huge"), 0u);
  const std::string log = site.daemon.log();
  // A job file larger than 64 KiB is refused unread, and said so once.
  char tooLarge[1024];
  std::snprintf(tooLarge, sizeof tooLarge, MessageText(122), site.path("jobs/huge.job").c_str(), 65536ul);
  EXPECT_EQ(CountOf(log, tooLarge), 1u);
  EXPECT_NE(log.find(Formatted(42, "URL")), std::string::npos);
  const std::vector<std::string> broken = BrokenLogLines(log);
  EXPECT_TRUE(broken.empty()) << broken.front();
}

TEST_F(HostileInputTest, ConfigurationsWithNulBytesLongLinesOrNoLineBreaks) {
  const std::string valid = "JobPath jobs\nDownload incoming\nGetExec curl -s -o %F %U\nInterval 1\n";
  std::mt19937 random(5);
  std::string noise(4096, '\0');
  for (char& b : noise) b = static_cast<char>(random());
  struct Case {
    const char* what;
    std::string text;
    bool starts;
  };
  const Case kCases[] = {
      {"NUL before GetExec", Bytes("JobPath jobs\nDownload incoming\n\0GetExec x\n"), false},
      {"no line breaks", "JobPath jobs Download incoming GetExec x", false},
      {"binary noise", noise, false},
      {"an unknown key with a very long line", valid + "Foo " + std::string(100000, 'x') + "\n", true},
      {"a very long command template", valid + "GetExec " + std::string(100000, 'x') + "\n", true},
      {"a very long path", valid + "UserHome " + std::string(5000, 'h') + "\n", false},
  };
  for (const Case& c : kCases) {
    ::unlink(site.daemon.logPath().c_str());
    site.daemon.writeConfig(c.text);
    site.start();
    if (c.starts) {
      EXPECT_TRUE(site.answersSoon({"ping"}, Shown(59))) << c.what;
      EXPECT_EQ(site.stop(), 0) << c.what;
    } else {
      EXPECT_EQ(site.daemon.waitExit(), 128) << c.what;
    }
    const std::vector<std::string> broken = BrokenLogLines(site.daemon.log());
    EXPECT_TRUE(broken.empty()) << c.what << ": " << broken.front();
  }
}

// Runs jobs a to d with the log and the history on a small file system that
// is full while b and c run (and while the operator asks for 150 re-reads,
// enough lines to run past the room left in the log's last block) and has
// room again for d. False (with the reason) when no such file system can be
// mounted here.
bool RunWithFullDisk(Site& site, std::string& why) {
  SmallDisk disk(site.path("small"));
  if (!disk.error().empty()) {
    why = "cannot mount a small file system here: " + disk.error();
    return false;
  }
  site.configure("Log small/QarvelD.log\nBinLog small/history.hst\n");
  for (const char* name : {"a", "b", "c", "d"}) site.publish(name, std::string(1000, *name));
  site.start();
  EXPECT_TRUE(site.answersSoon({"ping"}, Shown(59)));
  site.dropJob("a", "alice");
  EXPECT_TRUE(site.waitFetched("a"));
  EXPECT_TRUE(site.waitNoJobFiles());

  disk.fill();
  site.dropJob("b", "bob");
  site.dropJob("c", "carol");
  EXPECT_TRUE(site.waitFetched("b"));
  EXPECT_TRUE(site.waitFetched("c"));
  EXPECT_TRUE(site.waitNoJobFiles()) << "jobs finish although their lines are lost";
  {
    RawClient client(site.daemon.socketPath());
    for (int i = 0; i < 150; ++i) {
      EXPECT_TRUE(client.send(Request(0x40, 0x80)));
      EXPECT_EQ(client.answer(), MessageText(53));
    }
  }
  EXPECT_EQ(site.ask(kPing), MessageText(59));

  disk.free();
  site.dropJob("d", "dave");
  EXPECT_TRUE(site.waitFetched("d"));
  EXPECT_TRUE(site.waitNoJobFiles());
  EXPECT_EQ(site.stop(), 0);
  // Kept for the checks, which run after the file system is gone.
  for (const char* name : {"QarvelD.log", "history.hst"}) {
    const std::string kept = site.path(std::string("kept-") + name);
    WriteFile(kept, ReadFile(site.path(std::string("small/") + name)));
  }
  return true;
}

TEST_F(HostileInputTest, FullDiskUnderLogAndHistoryStopsNothingElse) {
  std::string why;
  if (!RunWithFullDisk(site, why)) GTEST_SKIP() << why;
  for (const char* name : {"a", "b", "c", "d"})
    EXPECT_EQ(ReadFile(site.path(std::string("incoming/") + name + ".dat")), std::string(1000, *name));
  const std::string log = ReadFile(site.path("kept-QarvelD.log"));
  EXPECT_NE(log.find(MessageText(2)), std::string::npos) << "lines are written again once the disk has room";
  // The jobs that ran while there was room are told in full.
  EXPECT_EQ(LoggedEnds(log, 4, site.url("a")), 1u) << log;
  EXPECT_EQ(LoggedEnds(log, 4, site.url("d")), 1u) << log;
#if QARVEL_BINLOG
  const std::string history = ReadFile(site.path("kept-history.hst"));
  EXPECT_EQ(history.size() % 64, 0u) << "the history holds whole records only";
  ClientRun annalyx = RunQarvelCtl({site.path("kept-history.hst")}, "", ANNALYX_PATH, site.path(".annalyx.err"));
  EXPECT_EQ(CountOf(annalyx.out, "User     : [alice"), 1u);
  EXPECT_EQ(CountOf(annalyx.out, "User     : [dave"), 1u);
#endif
}

// A line that the full disk cuts short is taken back: the first line written
// once there is room again does not run into it.
TEST_F(HostileInputTest, LineCutByAFullDiskDoesNotRunIntoTheNext) {
  std::string why;
  if (!RunWithFullDisk(site, why)) GTEST_SKIP() << why;
  const std::vector<std::string> broken = BrokenLogLines(ReadFile(site.path("kept-QarvelD.log")));
  EXPECT_TRUE(broken.empty()) << "a cut line runs into the next: " << broken.front();
}

TEST_F(HostileInputTest, UnwritableLogAndHistoryStopNothing) {
  site.configure("Log /dev/full\nBinLog /dev/full\n");
  site.publish("a", "through");
  startAnswering();
  site.dropJob("a", "alice");
  ASSERT_TRUE(site.waitFetched("a"));
  ASSERT_TRUE(site.waitNoJobFiles());
  EXPECT_EQ(site.ctl({"list"}).out, Shown(48));
  EXPECT_EQ(site.stop(), 0);
  EXPECT_EQ(ReadFile(site.path("incoming/a.dat")), "through");
}

}  // namespace
