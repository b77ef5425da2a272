// Hostile submitters against the running daemon: two other local users who
// may write into the job folders, the special folder and their own homes try
// to write into each other's homes, to make the downloader read local files
// or options, to swap a FIFO or a link in while the daemon scans, to make the
// delivery write through links, and to run two jobs into one file. Every
// attack fails, the victims' files and the service's secret stay byte for
// byte, and the daemon keeps answering its pipe and stops on SIGTERM.
//
// The users act from forked children that take their uid and exec a shell,
// so the test must run as root; otherwise it is skipped.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "daemon/messages/message_catalog.h"
#include "tests/e2e/e2e_support.h"
#include "tests/support/http_server.h"

namespace {

using namespace e2e;
namespace fs = std::filesystem;

struct Account {
  std::string name;
  uid_t uid = 0;
  gid_t gid = 0;
};

// Two accounts of the system other than root, by login name.
std::vector<Account> OtherAccounts() {
  std::vector<Account> found;
  for (const char* name : {"daemon", "bin", "sys", "games", "man", "lp", "mail", "news", "nobody"}) {
    const struct passwd* entry = ::getpwnam(name);
    if (entry && entry->pw_uid != 0) found.push_back({entry->pw_name, entry->pw_uid, entry->pw_gid});
    if (found.size() == 2) break;
  }
  return found;
}

// Runs `script` with /bin/sh as `account`; the child only changes its ids
// and execs, as a child of a threaded process must. Answers the exit code.
pid_t StartAs(const Account& account, const std::string& script) {
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(account.gid) != 0 || ::setuid(account.uid) != 0) ::_exit(126);
    ::execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  return pid;
}

int Finish(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
}

int RunAs(const Account& account, const std::string& script) { return Finish(StartAs(account, script)); }

// The command lines of every process on the system, as `ps` shows them to
// every account.
std::string EveryCommandLine() {
  std::string all;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    all += ReadFile(entry.path().string() + "/cmdline") + "\n";
  }
  return all;
}

// A text as the log shows it: control bytes as "\\xHH".
std::string LogSafeText(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "\\x%02x", c);
    out += c < 0x20 || c == 0x7F ? std::string(hex) : std::string(1, static_cast<char>(c));
  }
  return out;
}

std::string ServiceAccountName() {
  const struct passwd* entry = ::getpwuid(::geteuid());
  return entry ? entry->pw_name : std::to_string(::geteuid());
}

// One request on the control socket, sent by a child that has taken
// `account`'s ids (its primary group only): the answer, up to and with its
// closing ESC. The child makes nothing but system calls after the fork.
std::string AskAs(const Account& account, const std::string& socketPath, const std::string& request) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (socketPath.size() >= sizeof address.sun_path) return {};
  std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
  int out[2];
  if (::pipe(out) != 0) return {};
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(out[0]);
    if (::setgroups(0, nullptr) != 0 || ::setgid(account.gid) != 0 || ::setuid(account.uid) != 0) ::_exit(126);
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) ::_exit(125);
    if (::write(fd, request.data(), request.size()) != static_cast<ssize_t>(request.size())) ::_exit(124);
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) {
      if (::write(out[1], buffer, static_cast<size_t>(n)) != n || std::memchr(buffer, 0x1b, static_cast<size_t>(n)))
        break;
    }
    ::_exit(0);
  }
  ::close(out[1]);
  std::string answer;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(out[0], buffer, sizeof buffer)) > 0) answer.append(buffer, static_cast<size_t>(n));
  ::close(out[0]);
  ::waitpid(pid, nullptr, 0);
  return answer;
}

// Whether `text` holds a byte that a terminal acts on: a control byte other
// than tab and line feed.
bool HasControlBytes(const std::string& text) {
  for (unsigned char c : text)
    if ((c < 0x20 && c != '\t' && c != '\n') || c == 0x7F) return true;
  return false;
}

std::string TodayUtc() {
  std::time_t now = std::time(nullptr);
  std::tm utc{};
  ::gmtime_r(&now, &utc);
  char name[16];
  std::strftime(name, sizeof name, "%Y%m%d", &utc);
  return name;
}

const std::string kSecret = "SERVICE-SECRET do not show\n";
const std::string kVictim = "victim data, never to change\n";

class HostileSubmitterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "acting as other users needs root: skipped";
    std::vector<Account> accounts = OtherAccounts();
    if (accounts.size() < 2) GTEST_SKIP() << "two accounts besides root are needed: skipped";
    sub1 = accounts[0];
    sub2 = accounts[1];
    // The site as a submitter group sees it: folders to drop into, homes
    // owned by their users, the service's own files closed to them.
    ASSERT_EQ(::chmod(site.daemon.dir().c_str(), 0711), 0);
    for (const char* folder : {"jobs", "special", "drop", "home", "incoming", "outside"}) {
      fs::create_directories(site.path(folder));
    }
    for (const char* folder : {"jobs", "special", "drop"}) ASSERT_EQ(::chmod(site.path(folder).c_str(), 01777), 0);
    for (const Account* a : {&sub1, &sub2}) {
      const std::string home = site.path("home/" + a->name);
      fs::create_directories(home);
      ASSERT_EQ(::chown(home.c_str(), a->uid, a->gid), 0);
    }
    WriteFile(site.path("secret.txt"), kSecret);
    ASSERT_EQ(::chmod(site.path("secret.txt").c_str(), 0600), 0);
    WriteFile(site.path("victim.txt"), kVictim);
    WriteFile(site.path("home/" + sub2.name + "/a.dat"), kVictim);
  }

  void TearDown() override {
    if (::geteuid() != 0 || sub1.name.empty()) return;
    EXPECT_EQ(ReadFile(site.path("secret.txt")), kSecret);
    EXPECT_EQ(ReadFile(site.path("victim.txt")), kVictim);
    EXPECT_EQ(ReadFile(site.path("home/" + sub2.name + "/a.dat")), kVictim);
    EXPECT_EQ(site.daemon.log().find("SERVICE-SECRET"), std::string::npos);
    EXPECT_TRUE(ListDirectory(site.path("outside")).empty());
    if (site.daemon.running()) {
      // Still answering, and a termination signal stops it.
      EXPECT_EQ(answered(kPing), MessageText(59));
      site.daemon.signal(SIGTERM);
      EXPECT_EQ(site.daemon.waitExit(kLongWait), 0);
    }
  }

  void start(const std::string& extra = {}) {
    site.configure("SpecJobPath special\n" + extra);
    site.start();
    ASSERT_TRUE(site.answersSoon({"ping"}, Shown(59)));
  }

  // A job file written by `account` into jobs/, appearing whole.
  void dropAs(const Account& account, const std::string& name, const std::string& text) {
    const std::string tmp = site.path("jobs/." + name + ".tmp");
    ASSERT_EQ(RunAs(account, "printf '%s' " + ShellQuoted(text) + " > " + ShellQuoted(tmp) + " && mv " + ShellQuoted(tmp) + " " +
                                 ShellQuoted(site.path("jobs/" + name))),
              0);
  }

  // Asked again until it answers: a daemon under load answers within moments.
  std::string answered(const std::string& request) {
    std::string answer;
    WaitFor([&] { return !(answer = site.ask(request)).empty(); }, std::chrono::seconds(2));
    return answer;
  }

  std::string jobText(const std::string& user, const std::string& url, const std::string& extra = {}) {
    return "User " + user + "\r\nURL " + url + "\r\n" + extra;
  }

  Site site;
  Account sub1, sub2;
};

TEST_F(HostileSubmitterTest, JobsAreQueuedOnlyForTheirOwnerAndOnlyForAllowedSchemes) {
  site.publish("a", "attacker's bytes");
  site.publish("mine", "sub1's own download");
  WriteFile(site.path("evil.cfg"), "url = \"file://" + site.path("secret.txt") + "\"\noutput = \"" +
                                       site.path("incoming/evil.out") + "\"\n");
  start();
  const std::string other = sub2.name;
  dropAs(sub1, "steal.job", jobText(other, site.url("a"), "Path User\r\n"));
  dropAs(sub1, "delete.job", jobText(other, site.url("a"), "Path User\r\nAction Delete\r\n"));
  dropAs(sub1, "file.job", jobText(sub1.name, "file://" + site.path("secret.txt")));
  dropAs(sub1, "gopher.job", jobText(sub1.name, "gopher://127.0.0.1:9/_HELO%20x"));
  dropAs(sub1, "option.job", jobText(sub1.name, "-K" + site.path("evil.cfg")));
  // Links to the service's secret as a job file and as a special job file.
  ASSERT_EQ(RunAs(sub1, "ln -s " + ShellQuoted(site.path("secret.txt")) + " " + ShellQuoted(site.path("jobs/link.job")) +
                            " && ln -s " + ShellQuoted(site.path("secret.txt")) + " " + ShellQuoted(site.path("special/link"))),
            0);
  dropAs(sub1, "mine.job", jobText(sub1.name, site.url("mine"), "Path User\r\n"));
  ASSERT_TRUE(site.waitFetched("mine"));
  ASSERT_TRUE(WaitFor([&] { return !FileExists(site.path("jobs/mine.job")); }));
  EXPECT_EQ(ReadFile(site.path("home/" + sub1.name + "/mine.dat")), "sub1's own download");
  // Two more scans: nothing else starts.
  ASSERT_EQ(answered(Request(0x40, 0x80)), MessageText(53));
  ASSERT_EQ(answered(Request(0x40, 0x80)), MessageText(53));
  ASSERT_TRUE(site.stop() == 0);

  EXPECT_EQ(site.ledger(), (std::vector<std::string>{"start mine", "end mine 200"}));
  const std::string log = site.daemon.log();
  // A link is skipped and said once, however many scans see it.
  EXPECT_EQ(CountOf(log, Formatted(123, site.path("jobs/link.job").c_str())), 1u);
  EXPECT_EQ(CountOf(log, Formatted(123, site.path("special/link").c_str())), 1u);
  EXPECT_TRUE(fs::is_symlink(site.path("special/link")));
  for (const char* kept : {"steal.job", "delete.job", "file.job", "gopher.job", "option.job"})
    EXPECT_TRUE(FileExists(site.path(std::string("jobs/") + kept))) << kept << " stays where it is";
  EXPECT_FALSE(FileExists(site.path("incoming/evil.out")));
  // Each refusal is said once, with the file, its owner and the user named.
  EXPECT_EQ(CountOf(log, Formatted(120, site.path("jobs/steal.job").c_str(), sub1.name.c_str(), other.c_str())), 1u);
  EXPECT_EQ(CountOf(log, Formatted(120, site.path("jobs/delete.job").c_str(), sub1.name.c_str(), other.c_str())), 1u);
  // The log names each URL in its canonical form.
  for (const std::string url : {"file:" + site.path("secret.txt"), std::string("gopher://127.0.0.1:9/_HELO%20x"),
                                "-K" + site.path("evil.cfg")}) {
    EXPECT_EQ(CountOf(log, Formatted(121, url.c_str())), 1u) << url;
  }
}

TEST_F(HostileSubmitterTest, DeliveryNeverWritesThroughALinkInAHome) {
  const std::string home = site.path("home/" + sub2.name);
  site.publish("pwn", "overwrites the link's target");
  site.publish("c", "confirmed file");
  site.publish("d", "dated file");
  WriteFile(site.path("answer.sh"), "exit 0\n");
  // A run of a daemon that was killed left half a file; the start clears it.
  fs::create_directories(site.path("home/.staging/0123456789ab"));
  ASSERT_EQ(::chmod(site.path("home/.staging").c_str(), 0700), 0);
  WriteFile(site.path("home/.staging/0123456789ab/half.dat"), "half");
  start("EMailSendAnswer /bin/sh " + site.path("answer.sh") + " %A\n");
  // The links sub2 lays into its own home before it submits.
  ASSERT_EQ(RunAs(sub2, "cd " + ShellQuoted(home) + " && ln -s " + ShellQuoted(site.path("victim.txt")) + " pwn.dat && ln -s " +
                            ShellQuoted(site.path("victim.txt")) + " c.dat.confirm && ln -s " +
                            ShellQuoted(site.path("outside")) + " " + TodayUtc()),
            0);
  dropAs(sub2, "pwn.job", jobText(sub2.name, site.url("pwn"), "Path User\r\n"));
  dropAs(sub2, "c.job", jobText(sub2.name, site.url("c"), "Path User\r\nConfirm Yes\r\n"));
  dropAs(sub2, "d.job", jobText(sub2.name, site.url("d"), "Path User\r\nAction MoveDate\r\n"));
  ASSERT_TRUE(site.waitNoJobFiles());
  EXPECT_EQ(site.stop(), 0);

  // The links are still links, their targets untouched (checked at the end).
  for (const char* link : {"pwn.dat", "c.dat.confirm"}) EXPECT_TRUE(fs::is_symlink(home + "/" + link)) << link;
  EXPECT_TRUE(fs::is_symlink(home + "/" + TodayUtc()));
  EXPECT_EQ(ReadFile(home + "/c.dat"), "confirmed file");
  EXPECT_EQ(ReadFile(home + "/d.dat"), "dated file");  // a failed MoveDate leaves it in the job's folder
  const std::string log = site.daemon.log();
  EXPECT_EQ(CountOf(log, Formatted(125, (home + "/pwn.dat").c_str())), 1u);
  EXPECT_EQ(CountOf(log, Formatted(125, (home + "/c.dat.confirm").c_str())), 1u);
  EXPECT_EQ(CountOf(log, Formatted(125, (home + "/" + TodayUtc() + "/d.dat").c_str())), 1u);
  EXPECT_EQ(CountOf(log, MessageText(40)), 1u);
  // Nothing of a download is left in the staging folders.
  EXPECT_TRUE(ListDirectory(site.path("home/.staging")).empty());
  EXPECT_TRUE(ListDirectory(site.path("incoming/.staging")).empty());
}

TEST_F(HostileSubmitterTest, FifosAndLinksSwappedInDuringScansNeitherBlockNorLeak) {
  site.publish("flip", "flip");
  start();
  // For three seconds sub1 flips a job file, a special job file and an
  // AddJob source between a file, a FIFO and a link to the service's secret.
  const std::string flip = "i=0; end=$(( $(date +%s) + 3 )); while [ $(date +%s) -lt $end ]; do "
                           "for f in jobs/flip.job special/flip drop/x.job; do "
                           "rm -f $f; case $((i % 3)) in "
                           "0) printf 'User " + sub1.name + "\\nURL " + site.url("flip") + "\\n' > $f ;; "
                           "1) mkfifo $f ;; 2) ln -s " + ShellQuoted(site.path("secret.txt")) + " $f ;; esac; done; "
                           "i=$((i + 1)); done; rm -f jobs/flip.job special/flip drop/x.job";
  pid_t flipper = StartAs(sub1, "cd " + ShellQuoted(site.daemon.dir()) + " && " + flip);
  const std::string addJob = Request(0x80, 0x20, 0, site.path("drop/x.job"));
  int rounds = 0;
  while (::waitpid(flipper, nullptr, WNOHANG) == 0) {
    // Scans run all the time and every request is answered.
    EXPECT_EQ(answered(Request(0x40, 0x80)), MessageText(53));
    std::string answer = answered(addJob);
    EXPECT_NE(answer.find(MessageText(53)), std::string::npos) << answer;
    EXPECT_EQ(answered(kPing), MessageText(59));
    ++rounds;
  }
  EXPECT_GT(rounds, 3);
  EXPECT_EQ(answered(kPing), MessageText(59));
  // What AddJob copied is a regular file no wider open than 0640.
  for (const std::string& name : ListDirectory(site.path("jobs"))) {
    struct stat st;
    ASSERT_EQ(::lstat(site.path("jobs/" + name).c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode)) << name;
    if (name == "x.job") EXPECT_EQ(st.st_mode & 0777 & ~0640u, 0u) << std::oct << st.st_mode;
  }
}

TEST_F(HostileSubmitterTest, TwoJobsIntoOneFileRunOneAfterTheOther) {
  site.publishSlow("big", 10, 40);
  start();
  dropAs(sub1, "one.job", jobText(sub1.name, site.url("big") + "?n=1"));
  dropAs(sub1, "two.job", jobText(sub1.name, site.url("big") + "?n=2"));
  ASSERT_TRUE(site.waitLedger("end big 200", 2));
  EXPECT_EQ(site.ledger(), (std::vector<std::string>{"start big", "end big 200", "start big", "end big 200"}));
}

TEST_F(HostileSubmitterTest, ClientSendingAByteEveryTwoSecondsHoldsNobody) {
  start("ClientTimeout 3\n");
  RawClient slow(site.daemon.socketPath());
  ASSERT_TRUE(slow.connected());
  // The quickest of three pings on connections of their own, in ms: one slow
  // turn of a loaded machine is no delay that the daemon made.
  auto bestPingMs = [&] {
    double best = 1e9;
    for (int i = 0; i < 3; ++i) {
      const auto begin = std::chrono::steady_clock::now();
      EXPECT_EQ(site.ask(kPing), MessageText(59));
      best = std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count());
    }
    return best;
  };
  const auto begin = std::chrono::steady_clock::now();
  bool letGo = false;
  for (int byte = 0; byte < 5 && !letGo; ++byte) {
    // Never a marker: the bytes make no request, however long they come.
    if (!slow.send("x")) break;
    const auto next = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < next) {
      EXPECT_LT(bestPingMs(), 100.0) << "the slow client held the daemon's pipe";
      letGo = slow.closedWithoutAnswer(std::chrono::milliseconds(200));
      if (letGo) break;
    }
  }
  EXPECT_TRUE(letGo || slow.closedWithoutAnswer(std::chrono::seconds(2))) << "the trickle kept its connection";
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(7));
}

TEST_F(HostileSubmitterTest, QarvelCtlAddReadsTheJobFileWithTheCallersRights) {
  // sub1 is an operator (the operator group is its own group); sub2 keeps a
  // job file in its home that only it may read.
  const struct group* operators = ::getgrgid(sub1.gid);
  if (operators == nullptr || sub1.gid == sub2.gid) GTEST_SKIP() << "the two accounts need groups of their own";
  site.publish("own", "sub1's own job");
  start("OperatorGroup " + std::string(operators->gr_name) + "\n");
  const std::string theirs = site.path("home/" + sub2.name + "/private.job");
  const std::string mine = site.path("home/" + sub1.name + "/own.job");
  ASSERT_EQ(RunAs(sub2, "umask 077 && printf 'User " + sub2.name + "\\r\\nURL " + site.url("x") + "\\r\\n' > " +
                            ShellQuoted(theirs)),
            0);
  ASSERT_EQ(RunAs(sub1, "umask 077 && printf 'User " + sub1.name + "\\r\\nURL " + site.url("own") + "\\r\\n' > " +
                            ShellQuoted(mine)),
            0);
  const std::string ctl = "QARVEL_PIPE_DIR=" + ShellQuoted(site.daemon.dir()) + " LC_ALL=C " + ShellQuoted(QARVELCTL_PATH) + " add ";
  const std::string out = site.path("drop/out"), err = site.path("drop/err");
  const std::string into = " >" + ShellQuoted(out) + " 2>" + ShellQuoted(err);

  // Another user's file: the client cannot open it, and says so.
  EXPECT_EQ(RunAs(sub1, ctl + ShellQuoted(theirs) + into), 5);
  EXPECT_NE(ReadFile(err).find("cannot read"), std::string::npos) << ReadFile(err);
  // The old request with the path alone would have the daemon open it with
  // its own rights: refused for a caller that does not have them.
  const std::string byPath = Request(0x80, 0x20, 0, theirs);
  std::string answer;
  WaitFor([&] { return !(answer = AskAs(sub1, site.daemon.socketPath(), byPath)).empty(); }, std::chrono::seconds(5));
  EXPECT_EQ(answer, Formatted(67, theirs.c_str()) + MessageText(53));
  EXPECT_FALSE(FileExists(site.path("jobs/private.job")));
  EXPECT_EQ(CountOf(site.daemon.log(), Formatted(113, theirs.c_str(), sub1.name.c_str())), 1u);

  // The operator's own file, private as it is, is copied and runs.
  EXPECT_EQ(RunAs(sub1, ctl + ShellQuoted(mine) + into), 0) << ReadFile(err);
  EXPECT_EQ(ReadFile(out), Shown(Formatted(56, "own.job") + MessageText(53)));
  ASSERT_TRUE(site.waitFetched("own"));
  EXPECT_EQ(site.ledger(), (std::vector<std::string>{"start own", "end own 200"}));
}

TEST_F(HostileSubmitterTest, ControlBytesInJobNamesNeverReachTheOperatorsTerminal) {
  site.publishSlow("esc", 30, 200);
  site.publishSlow("plain", 30, 200);
  // A job file whose name would set the terminal's title and clear its
  // screen, beside a plain one that the same scan takes.
  const std::string hostileName = "esc\x1b]2;pwned\x07\x1b[2J.job";
  dropAs(sub1, hostileName, jobText(sub1.name, site.url("esc")));
  dropAs(sub1, "plain.job", jobText(sub1.name, site.url("plain")));
  start();
  ASSERT_TRUE(site.waitStarted("plain"));
  // The name is refused, or it is listed escaped: either way no byte of it
  // acts on the terminal.
  const std::string escaped = "esc\\x1b]2;pwned\\x07\\x1b[2J.job";
  const std::string prefix = "QARVEL_PIPE_DIR=" + ShellQuoted(site.daemon.dir()) + " LC_ALL=C.UTF-8";
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"list"}, {"list-all"}, {"list", "--tsv"}, {"--utf8", "list"}}) {
    ClientRun run = RunQarvelCtl(args, prefix, QARVELCTL_PATH, site.path(".ctl.err"));
    EXPECT_EQ(run.exitCode, 0) << args.back();
    EXPECT_FALSE(HasControlBytes(run.out)) << args.back() << ": " << run.out;
  }
  ClientRun tsv = RunQarvelCtl({"list", "--tsv"}, prefix, QARVELCTL_PATH, site.path(".ctl.err"));
  if (tsv.out.find("pwned") != std::string::npos) EXPECT_NE(tsv.out.find(escaped), std::string::npos) << tsv.out;
  // watch, one line per change while its output is no terminal.
  ClientRun watch = RunQarvelCtl({"watch"}, prefix + " timeout -s INT 4", QARVELCTL_PATH, site.path(".ctl.err"));
  EXPECT_NE(watch.out.find("plain.job\tstarted"), std::string::npos) << watch.out;
  EXPECT_FALSE(HasControlBytes(watch.out)) << watch.out;
  if (watch.out.find("pwned") != std::string::npos) EXPECT_NE(watch.out.find(escaped), std::string::npos) << watch.out;
  // The intake's report is the only one: no line about a checksum the file never had.
  EXPECT_EQ(site.daemon.log().find("SHA256"), std::string::npos) << site.daemon.log();
}

// The daemon's account owns what it delivers into a home; moved into the
// job folder, such a file is not the service's job, whatever it names. The
// job files the service writes itself (a special job file's jobs) still are.
TEST_F(HostileSubmitterTest, ADeliveredFileMovedIntoTheJobFolderIsNeverTheServicesJob) {
  site.publish("pwn", "written into another home");
  site.publish("bait", jobText(sub2.name, site.url("pwn"), "Path User\r\n"));
  site.publish("listed", "from a list");
  WriteFile(site.path("default.job"), "User " + sub2.name + "\r\nPath User\r\n");
  start("DefaultJob " + site.path("default.job") + "\n");
  dropAs(sub1, "bait.job", jobText(sub1.name, site.url("bait"), "Path User\r\n"));
  ASSERT_TRUE(site.waitFetched("bait"));
  ASSERT_TRUE(WaitFor([&] { return !FileExists(site.path("jobs/bait.job")); }));
  const std::string bait = site.path("home/" + sub1.name + "/bait.dat");
  ASSERT_EQ(RunAs(sub1, "mv " + ShellQuoted(bait) + " " + ShellQuoted(site.path("jobs/moved.job"))), 0);
  const std::string refused = Formatted(116, site.path("jobs/moved.job").c_str(), ServiceAccountName().c_str());
  ASSERT_TRUE(site.daemon.waitForLog(refused));
  // A special job file's jobs are written by the daemon into the same folder.
  ASSERT_EQ(RunAs(sub1, "printf '%s\\n' " + ShellQuoted(site.url("listed")) + " > " + ShellQuoted(site.path("special/list"))),
            0);
  ASSERT_TRUE(site.waitFetched("listed"));
  ASSERT_EQ(answered(Request(0x40, 0x80)), MessageText(53));
  ASSERT_EQ(site.stop(), 0);

  EXPECT_EQ(site.started("pwn"), 0u);
  EXPECT_FALSE(FileExists(site.path("home/" + sub2.name + "/pwn.dat")));
  EXPECT_EQ(ReadFile(site.path("home/" + sub2.name + "/listed.dat")), "from a list");
  EXPECT_TRUE(FileExists(site.path("jobs/moved.job")));
  EXPECT_EQ(CountOf(site.daemon.log(), refused), 1u);
}

// The shipped HookOnAddJob example renames job files of unknown users; a
// name made of shell text is renamed like any other and runs nothing. A
// name with control bytes never reaches the queue or the hook.
TEST_F(HostileSubmitterTest, ShellTextInAJobFileNameRunsNothingAndControlBytesAreRefused) {
  site.publish("x", "never fetched");
  start("HookOnAddJob " + std::string(QARVEL_EXAMPLE_HOOKS) + "/add_job.rexx\n");
  const std::string shellName = "x\";touch pwned-q;\"`touch pwned-t`$(touch pwned-d)'.job";
  const std::string escapeName = "e\x1b]0;owned\x07\x1b[2J.job";
  dropAs(sub1, shellName, jobText(sub1.name, site.url("x")));
  dropAs(sub1, escapeName, jobText(sub1.name, site.url("x")));
  ASSERT_TRUE(WaitFor([&] { return FileExists(site.path("jobs/" + shellName + ".refused")); }));
  const std::string refused = Formatted(117, LogSafeText(site.path("jobs/" + escapeName)).c_str());
  ASSERT_TRUE(site.daemon.waitForLog(refused));
  ASSERT_EQ(answered(Request(0x40, 0x80)), MessageText(53));
  ASSERT_EQ(site.stop(), 0);

  EXPECT_EQ(site.server->requests("/x.dat"), 0u);
  EXPECT_TRUE(FileExists(site.path("jobs/" + escapeName)));
  EXPECT_EQ(CountOf(site.daemon.log(), refused), 1u);
  EXPECT_EQ(site.daemon.log().find('\x1b'), std::string::npos);
  for (const auto& entry : fs::recursive_directory_iterator(site.daemon.dir()))
    EXPECT_NE(entry.path().filename().string().rfind("pwned", 0), 0u) << "something ran: " << entry.path();
}

// Between the delivery and the mail command the user swaps the delivered
// file for a link to the service's secret: the mail command reads the
// daemon's own name of the downloaded file and mails the download.
TEST_F(HostileSubmitterTest, TheMailCommandReadsTheDownloadWhateverTheUserLaysInItsPlace) {
  site.publish("m", "the mailed download");
  WriteFile(site.path("mail.sh"), "while [ ! -e '" + site.path("swapped") + "' ]; do sleep 0.05; done\n"
                                  "cat \"$1\" > '" + site.path("mailed.txt") + "'\n");
  start("EMailSendFile /bin/sh " + site.path("mail.sh") + " %F\n");
  const std::string home = site.path("home/" + sub2.name);
  dropAs(sub2, "m.job", jobText(sub2.name, site.url("m"), "Path EMail\r\n"));
  ASSERT_TRUE(WaitFor([&] { return FileExists(home + "/m.dat"); }));
  ASSERT_EQ(RunAs(sub2, "cd " + ShellQuoted(home) + " && rm -f m.dat && ln -s " + ShellQuoted(site.path("secret.txt")) + " m.dat"),
            0);
  WriteFile(site.path("swapped"), "");
  ASSERT_TRUE(site.waitNoJobFiles());
  ASSERT_EQ(site.stop(), 0);
  EXPECT_EQ(ReadFile(site.path("mailed.txt")), "the mailed download");
}

// A password in a URL shows nowhere others look: not in the process list
// while its download runs (the shipped template hands curl the URL in a
// file), not in the log, the event log, the listing or the confirmation
// file; "%2F" and "?" in it change nothing.
TEST_F(HostileSubmitterTest, APasswordShowsNeitherInTheProcessListNorInLogsListingsOrConfirmations) {
  site.publishSlow("pw", 12, 250);
  WriteFile(site.path("answer.sh"), "exit 1\n");  // the confirmation file stays
  start("GetExec curl -sSf --proto =http --stderr %L -o %F --config %C\nEventLog events.log\n"
        "EMailSendAnswer /bin/sh " + site.path("answer.sh") + " %A\n");
  const std::string plain = site.url("pw");
  const std::string url = "http://" + sub1.name + ":Pa%2FHidden?Word@" + plain.substr(std::string("http://").size());
  dropAs(sub1, "pw.job", jobText(sub1.name, url, "Path User\r\nConfirm Yes\r\n"));
  ASSERT_TRUE(WaitFor([&] { return site.server->requests("/pw.dat") > 0; }));
  const std::string processes = EveryCommandLine();
  const std::string listing = answered(kListQueue);
  ASSERT_TRUE(site.waitNoJobFiles());
  ASSERT_EQ(site.stop(), 0);

  EXPECT_EQ(ReadFile(site.path("home/" + sub1.name + "/pw.dat")), std::string(12 * 16, 's'));
  EXPECT_NE(processes.find("--config"), std::string::npos) << "the download ran while the list was read";
  EXPECT_NE(listing.find(":***@"), std::string::npos) << listing;
  const std::string confirmation = ReadFile(site.path("home/" + sub1.name + "/pw.dat.confirm"));
  EXPECT_NE(confirmation.find(":***@"), std::string::npos) << confirmation;
  const std::string events = ReadFile(site.path("events.log"));
  // Whole parts of the password only: "Pa/" alone also ends temporary folder
  // names of other programs in the process list.
  const char* const parts[] = {"Hidden", "Pa/Hidden", "Pa%2FHidden"};
  for (const std::string* seen : {&processes, &listing, &confirmation, &events}) {
    for (const char* part : parts) EXPECT_EQ(seen->find(part), std::string::npos) << part << " in " << *seen;
  }
  for (const char* part : parts) EXPECT_EQ(site.daemon.log().find(part), std::string::npos) << part;
}

// A submitter lays a lock file of its own where the daemon keeps its lock,
// and holds it locked, before the daemon starts: the daemon starts anyway,
// and a second daemon on the same jobs still does not.
TEST_F(HostileSubmitterTest, ALockFileASubmitterMadeFirstDoesNotKeepTheDaemonFromStarting) {
  const std::string lockFile = site.path("jobs/.QarvelD.lock");
  // The submitter's file, locked as flock(1) would lock it; the test holds the
  // lock itself so that nothing waits for a helper to go at the end.
  ASSERT_EQ(RunAs(sub1, "exec 3>" + ShellQuoted(lockFile)), 0);
  struct stat st;
  ASSERT_EQ(::lstat(lockFile.c_str(), &st), 0);
  ASSERT_EQ(st.st_uid, sub1.uid);
  const int held = ::open(lockFile.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  site.publish("after", "the daemon runs");
  start();
  dropAs(sub1, "after.job", jobText(sub1.name, site.url("after")));
  EXPECT_TRUE(site.waitFetched("after"));
  DaemonProcess second{QARVEL_DAEMON_BINARY};
  second.writeConfig("JobPath " + site.path("jobs") + "\nDownload " + site.path("incoming") + "\nGetExec true\n");
  second.start();
  EXPECT_EQ(second.waitExit(kLongWait), 128);
  ::close(held);
}

// One submitter's download of a file larger than the room above
// MinFreeSpace is stopped at the floor and said so; the file system keeps
// its floor for everyone else.
TEST_F(HostileSubmitterTest, ADownloadIsStoppedBeforeItTakesTheDiskBelowTheFloor) {
  SmallDisk disk(site.path("incoming"), "8m");
  if (!disk.error().empty()) GTEST_SKIP() << "cannot mount a small file system here: " << disk.error();
  site.publish("huge", std::string(6 * 1024 * 1024, 'h'));
  start("MinFreeSpace 4\nRepeat 1\n");
  dropAs(sub1, "huge.job", jobText(sub1.name, site.url("huge")));
  // The report names the URL first, then the run's folder.
  const std::string text = MessageText(119);
  const std::string stopped = text.substr(0, text.find("%s")) + site.url("huge");
  ASSERT_TRUE(WaitFor([&] { return site.daemon.log().find(stopped) != std::string::npos; }));
  struct statvfs fs;
  ASSERT_EQ(::statvfs(site.path("incoming").c_str(), &fs), 0);
  EXPECT_GE(static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize + 64 * 1024, 4ull * 1024 * 1024);
  ASSERT_EQ(site.stop(), 0);
  EXPECT_FALSE(FileExists(site.path("incoming/huge.dat")));
}

// Downloads are their user's alone, even under a mode that lets everyone
// read: another submitter reads neither a file in the user's folder nor
// one in the common download folder, nor lists a user's folder the daemon
// made.
TEST_F(HostileSubmitterTest, ASubmitterCannotReadAnotherUsersDownloads) {
  fs::remove_all(site.path("home/" + sub1.name));  // the daemon makes this one
  site.publish("p1", "sub1's own file");
  site.publish("n1", "sub1's file in the common folder");
  site.publish("p2", "sub2's own file");
  start("FileMode 0644\n");
  dropAs(sub1, "p1.job", jobText(sub1.name, site.url("p1"), "Path User\r\n"));
  dropAs(sub1, "n1.job", jobText(sub1.name, site.url("n1")));
  dropAs(sub2, "p2.job", jobText(sub2.name, site.url("p2"), "Path User\r\n"));
  ASSERT_TRUE(site.waitNoJobFiles());
  ASSERT_EQ(site.stop(), 0);
  const struct {
    std::string file;
    const Account* user;
    const Account* other;
  } kDownloads[] = {
      {site.path("home/" + sub1.name + "/p1.dat"), &sub1, &sub2},
      {site.path("incoming/n1.dat"), &sub1, &sub2},
      {site.path("home/" + sub2.name + "/p2.dat"), &sub2, &sub1},
  };
  for (const auto& d : kDownloads) {
    EXPECT_EQ(RunAs(*d.user, "cat " + ShellQuoted(d.file) + " >/dev/null"), 0) << d.file;
    EXPECT_NE(RunAs(*d.other, "cat " + ShellQuoted(d.file) + " >/dev/null 2>&1"), 0) << d.file;
  }
  EXPECT_NE(RunAs(sub2, "ls " + ShellQuoted(site.path("home/" + sub1.name)) + " >/dev/null 2>&1"), 0);
}

// In the common download folder a name already delivered for one user is
// never replaced by another user's download of the same name.
TEST_F(HostileSubmitterTest, APathNoneDownloadNeverReplacesAnotherUsersFile) {
  site.publish("same", "sub1's file");
  start();
  dropAs(sub1, "first.job", jobText(sub1.name, site.url("same")));
  ASSERT_TRUE(site.waitFetched("same"));
  ASSERT_TRUE(WaitFor([&] { return ReadFile(site.path("incoming/same.dat")) == "sub1's file"; }));
  site.publish("same", "sub2's bytes");
  dropAs(sub2, "second.job", jobText(sub2.name, site.url("same") + "?n=2"));
  char refused[2048];
  std::snprintf(refused, sizeof refused, MessageText(126), site.path("incoming/same.dat").c_str());
  ASSERT_TRUE(site.daemon.waitForLog(refused));
  ASSERT_TRUE(site.waitNoJobFiles());
  ASSERT_EQ(site.stop(), 0);
  EXPECT_EQ(ReadFile(site.path("incoming/same.dat")), "sub1's file");
}

// A submitter renames a job file to and fro for three seconds: the events
// ask for at most one scan a second, not a scan after every rename.
TEST_F(HostileSubmitterTest, ARenameStormCostsAFewScansNotOneAfterEveryRename) {
  WriteFile(site.path("count.rexx"), "call lineout QrvRexxGetConfigVar('Directory') || 'scans.txt', 'scan'\n"
                                     "call lineout QrvRexxGetConfigVar('Directory') || 'scans.txt'\nreturn\n");
  start("WatchJobPath 1\nInterval 60\nHookOnBeforeScanJob " + site.path("count.rexx") + "\n");
  dropAs(sub1, "a.job", jobText(sub1.name, "gopher://127.0.0.1:9/x"));
  ASSERT_TRUE(WaitFor([&] { return CountOf(ReadFile(site.path("scans.txt")), "scan") >= 1; }));
  const size_t before = CountOf(ReadFile(site.path("scans.txt")), "scan");
  ASSERT_EQ(RunAs(sub1, "cd " + ShellQuoted(site.path("jobs")) + " && end=$(( $(date +%s) + 3 )); "
                        "while [ $(date +%s) -lt $end ]; do mv a.job b.job; mv b.job a.job; done"),
            0);
  ::usleep(1500 * 1000);
  const size_t scans = CountOf(ReadFile(site.path("scans.txt")), "scan") - before;
  EXPECT_GE(scans, 1u);
  EXPECT_LE(scans, 6u) << "scans after a three-second storm";
}

// A job file of thousands of bad lines and a special job file of thousands
// of refused URLs write a few lines into the log and no job file for a
// refused URL; a job file named with a backslash is reported under its own
// name, never as the job its name's end spells.
TEST_F(HostileSubmitterTest, FloodsOfBadLinesWriteAFewLogLinesAndABackslashForgesNoJobId) {
  site.publish("good", "the one good line");
  site.publish("slash", "named with a backslash");
  WriteFile(site.path("default.job"), "User " + sub1.name + "\r\n");
  start("DefaultJob " + site.path("default.job") + "\nEventLog events.log\n");
  std::string bad = "User " + sub1.name + "\r\n";
  for (int i = 0; i < 3000; ++i) bad += "Bad line\r\n";
  dropAs(sub1, "bad.job", bad);
  std::string list;
  for (int i = 0; i < 2000; ++i) list += "file:///etc/passwd\n";
  list += site.url("good") + "\n";
  ASSERT_EQ(RunAs(sub1, "printf '%s' " + ShellQuoted(list) + " > " + ShellQuoted(site.path("special/list"))), 0);
  ASSERT_TRUE(site.waitFetched("good"));
  dropAs(sub1, "x\\feed.1-0.job", jobText(sub1.name, site.url("slash")));
  ASSERT_TRUE(site.waitFetched("slash"));
  ASSERT_EQ(site.stop(), 0);

  const std::string log = site.daemon.log();
  EXPECT_EQ(CountOf(log, Formatted(66, "Bad line")), 5u);
  EXPECT_EQ(CountOf(log, Formatted(121, "file:///etc/passwd")), 5u);
  EXPECT_LT(log.size(), 64u * 1024) << "the floods stay out of the log";
  EXPECT_EQ(site.ledgerCount("start good"), 1u);
  const std::string events = ReadFile(site.path("events.log"));
  EXPECT_NE(events.find(R"("job":"x\\feed.1-0.job")"), std::string::npos) << events;
  EXPECT_EQ(events.find(R"("job":"feed.1-0.job")"), std::string::npos);
}

}  // namespace
