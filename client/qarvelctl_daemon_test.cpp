// The operator's work with QarvelCtl against the real QarvelD: a job added,
// watched, held, released and deleted; the exit status of each outcome; the
// JSON listing and the live view of a real download; the stop; a second
// daemon on the same socket; a socket left behind by a killed daemon.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "client/qarvelctl_runner.h"
#include "common/json/json_document.h"
#include "tests/support/http_server.h"
#include "daemon/messages/message_catalog.h"
#include "platform/local_pipe.h"
#include "tests/support/daemon_fixture.h"

namespace {

using qarvel_test::DaemonProcess;
using qarvel_test::TempDir;
using qarvel_test::FileExists;
using qarvel_test::WaitFor;
using qarvel_test::WriteFile;

extern "C" char** environ;

// Goes through Shown because it is compared with what a client printed; lines of the daemon's log
// are compared with MessageText itself.
std::string Msg(uint32_t n) { return Shown(MessageText(n)); }

// The catalogue text is itself the printf format and takes one number; it is filled in before
// Shown converts the result.
std::string Count(uint32_t n, uint32_t count) {
  char text[256];
  std::snprintf(text, sizeof text, MessageText(n), count);
  return Shown(text);
}

// The search resumes one character after a match, so overlapping matches count too: "aa" is found
// twice in "aaa".
size_t CountOf(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The download runs until it is killed.
constexpr const char* kConfig =
    "JobPath jobs\nDownload incoming\nGetExec /bin/sh -c \"exec sleep 60\" %U\n"
    "Interval 1\nLocalInterval 1\nLimitProcess 1\n";

// Real downloads: curl fetches each job's URL into its file.
constexpr const char* kCurlConfig =
    "JobPath jobs\nDownload incoming\nGetExec curl -s -f -o %F %U\n"
    "Interval 1\nLocalInterval 1\nLimitProcess 2\nRepeat 1\nHoldTime 1\n";

// The fields between the separators, empty ones at the end too; the lines of
// a text that ends with its separator.
std::vector<std::string> Split(const std::string& text, char separator) {
  // Starting with one empty part keeps empty fields: "a\t\tb\t" gives "a", "", "b" and "".
  std::vector<std::string> parts(1);
  for (char c : text) {
    if (c == separator)
      parts.emplace_back();
    else
      parts.back() += c;
  }
  // The newline that ends the last line opens one more, empty part. It is dropped for lines, so
  // "a\nb\n" gives two and an empty text none.
  if (separator == '\n' && parts.back().empty()) parts.pop_back();
  return parts;
}

// A QarvelCtl that runs on its own (watch), its output going to a file.
class BackgroundClient {
 public:
  BackgroundClient(const std::vector<std::string>& args, const std::string& pipeDir, const std::string& out) {
    std::vector<std::string> words = {QARVELCTL_PATH};
    words.insert(words.end(), args.begin(), args.end());
    // The pointers lead into the strings of `words`, which must be complete by now: a later
    // insertion could move them.
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    // This is the client's whole environment; nothing else is inherited from the test's own.
    std::vector<std::string> env = {"QARVEL_PIPE_DIR=" + pipeDir, "LC_ALL=C", "TZ=UTC"};
    if (const char* path = std::getenv("PATH")) env.push_back(std::string("PATH=") + path);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // With its output in a file instead of on a terminal, watch prints a tab-separated line per
    // change and does not redraw a screen. Errors get a file of their own so that they cannot mix
    // with those lines.
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, (out + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // posix_spawn returns an error number on failure; -1 then makes started() false and leaves the
    // destructor nothing to kill.
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  // watch goes on as long as a daemon answers, so a test that fails early would leave it running.
  // It is killed and then reaped, so that no zombie stays.
  ~BackgroundClient() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  // The exit status once it has ended by itself; -1 when it has not in time.
  int waitExit() {
    int status = 0;
    // WNOHANG makes waitpid return 0 while the client still runs, which keeps the polling going
    // until WaitFor gives up.
    if (!WaitFor([&] { return waitpid(pid_, &status, WNOHANG) == pid_; })) return -1;
    // The process has been reaped and its number may be given to another one, so the destructor
    // must not signal it.
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  bool started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

// Runs `binary` with `args` in a forked child that has become another user:
// `uid`, its own group `gid` and the supplementary `groups`.
ClientRun RunAs(uid_t uid, gid_t gid, const std::vector<gid_t>& groups, const std::string& binary,
                const std::vector<std::string>& args, const std::string& pipeDir) {
  // Both output streams of the child share one pipe, so error messages end up in run.out and
  // run.err stays empty.
  ClientRun run;
  int out[2];
  if (pipe(out) != 0) return run;
  pid_t child = fork();
  if (child == 0) {
    dup2(out[1], 1);
    dup2(out[1], 2);
    close(out[0]);
    // The user changes last: once root is given up, the groups can no longer be set. Status 126
    // tells a failure here from the client's own exit statuses.
    if (setgroups(groups.size(), groups.data()) != 0 || setgid(gid) != 0 || setuid(uid) != 0) _exit(126);
    std::vector<std::string> words = {binary};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    std::string dirVar = "QARVEL_PIPE_DIR=" + pipeDir;
    char lc[] = "LC_ALL=C";
    char* envp[] = {dirVar.data(), lc, nullptr};
    execve(binary.c_str(), argv.data(), envp);
    // Reached only when execve failed. _exit skips the exit handlers and the buffered output that
    // the child copied from the test process.
    _exit(127);
  }
  // The parent's copy of the writing end must go, or the read loop below would never see the end
  // of the output.
  close(out[1]);
  char buffer[4096];
  ssize_t got;
  while ((got = read(out[0], buffer, sizeof buffer)) > 0) run.out.append(buffer, static_cast<size_t>(got));
  close(out[0]);
  int status = 0;
  // Waiting comes after reading to the end: a child blocked on a full pipe would never exit.
  waitpid(child, &status, 0);
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// Each test gets a fixture object of its own, and with it a fresh daemon process that it must
// configure and start itself.
class QarvelCtlDaemonTest : public ::testing::Test {
 protected:
  // In the C locale the client leaves answers in the daemon's code page and escapes control
  // characters instead of converting to UTF-8.
  ClientRun ctl(const std::vector<std::string>& args, const DaemonProcess& at) {
    return RunQarvelCtl(args, "LC_ALL=C QARVEL_PIPE_DIR=" + ShellQuoted(at.dir()), QARVELCTL_PATH,
                        at.path(".ctl.err"));
  }
  ClientRun ctl(const std::vector<std::string>& args) { return ctl(args, daemon); }
  // Asks until the answer is `expected` (the daemon's passes need their time).
  bool answersSoon(const std::vector<std::string>& args, const std::string& expected) {
    // Runs a new client for each try and compares its whole output, so an extra job in a list
    // counts as a mismatch.
    return WaitFor([&] { return ctl(args).out == expected; });
  }

  DaemonProcess daemon{QARVEL_DAEMON_BINARY};
};

TEST_F(QarvelCtlDaemonTest, OperatorAddsWatchesHoldsReleasesDeletesAndStops) {
  daemon.writeConfig(kConfig);
  daemon.start();
  // The socket may not exist yet right after the start, so ping is repeated until the daemon
  // answers; the commands that follow are then sent just once.
  ASSERT_TRUE(answersSoon({"ping"}, Msg(59)));
  EXPECT_EQ(ctl({"list"}).out, Msg(48));

  // The file lies outside the job directory, so it becomes a job only through `add`.
  WriteFile(daemon.path("alice.job"), "User alice\nURL http://h/a\n");
  ClientRun add = ctl({"add", daemon.path("alice.job")});
  EXPECT_EQ(add.exitCode, 0) << add.err;
  char added[256];
  std::snprintf(added, sizeof added, MessageText(56), "alice.job");
  // The answer names the job by its file name alone, although the client was given a path.
  EXPECT_EQ(add.out, added + Msg(53));
  ASSERT_TRUE(answersSoon({"list-active"}, "alice: http://h/a\n" + Count(60, 1)));
  EXPECT_TRUE(ctl({"list"}).out.starts_with("::\nalice active 0 http://h/a "));

  // Found ignoring case; the answer names the URL in the canonical form of
  // what was asked.
  EXPECT_EQ(ctl({"hold", "HTTP://H/a"}).out, "HTTP://H/a" + Msg(54));
  ASSERT_TRUE(answersSoon({"list-held"}, "alice: http://h/a\n" + Count(60, 1)));
  EXPECT_EQ(ctl({"release", "http://h/a"}).out, "http://h/a" + Msg(97));
  ASSERT_TRUE(answersSoon({"list-active"}, "alice: http://h/a\n" + Count(60, 1)));

  // The job is deleted while its download is running; both its entry in the list and its file in
  // the job directory must go.
  EXPECT_EQ(ctl({"delete", "http://h/a"}).out, "http://h/a" + Msg(50));
  ASSERT_TRUE(answersSoon({"list"}, Msg(48)));
  EXPECT_FALSE(FileExists(daemon.path("jobs/alice.job")));

  EXPECT_EQ(ctl({"stop"}).out, Msg(58));
  EXPECT_EQ(daemon.waitExit(), 0);
  // The log is read after the daemon has exited, when its closing lines are written. The size
  // check keeps the index size() - 2 from wrapping around.
  auto lines = daemon.logLines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], std::string("[000] ") + MessageText(21));
  EXPECT_EQ(lines.back(), std::string("[000] ") + MessageText(2));
  EXPECT_EQ(ctl({"ping"}).exitCode, 1);
}

TEST_F(QarvelCtlDaemonTest, ExitStatusTellsTheOutcome) {
  daemon.writeConfig(kConfig);
  daemon.start();
  ASSERT_TRUE(answersSoon({"ping"}, Msg(59)));
  WriteFile(daemon.path("alice.job"), "User alice\nURL http://h/a\n");
  struct Case {
    std::vector<std::string> args;
    int exitCode;
  };
  // The cases run in order against one daemon, so each meets the state the earlier ones left: the
  // first deletions need an empty queue, and the `add` after them supplies the job for the second
  // batch.
  auto check = [&](const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      ClientRun run = ctl(c.args);
      EXPECT_EQ(run.exitCode, c.exitCode) << c.args[0] << " " << (c.args.size() > 1 ? c.args[1] : "") << ": "
                                          << run.out << run.err;
    }
  };
  check({
      {{"list"}, 0},
      {{"list-held"}, 0},
      {{"delete", "http://h/a"}, 3},  // the queue is empty
      {{"delete", "--id", "alice.job"}, 3},
      {{"add", daemon.path("alice.job")}, 0},
  });
  ASSERT_TRUE(answersSoon({"list-active"}, "alice: http://h/a\n" + Count(60, 1)));
  // Not all of these statuses come from the daemon. The client itself gives 5 for missing.job,
  // which it cannot open, and 2 for "launch" and for "--wait" without a number. The empty argument
  // of hold does count as one argument, so it is sent and refused by the daemon. The deletion
  // stands last because earlier cases need alice.job.
  check({
      {{"add", daemon.path("alice.job")}, 5},  // already in the job directory
      {{"add", daemon.path("missing.job")}, 5},
      {{"hold", ""}, 4},
      {{"delete-user", "alice:http://h/a"}, 4},
      {{"release", "http://h/none"}, 3},
      {{"release", "--id", "alice.job"}, 0},
      {{"hold", "--id", "bob.job"}, 3},
      {{"list", "--json"}, 0},
      {{"list", "--tsv"}, 0},
      {{"version"}, 0},
      {{"launch"}, 2},
      {{"--wait"}, 2},
      {{"delete", "--id", "alice.job"}, 0},
  });
  EXPECT_EQ(ctl({"stop"}).exitCode, 0);
  EXPECT_EQ(daemon.waitExit(), 0);
  EXPECT_EQ(ctl({"ping"}).exitCode, 1);
  EXPECT_EQ(ctl({"list", "--json"}).exitCode, 1);
}

TEST_F(QarvelCtlDaemonTest, RunningDownloadIsListedAsJsonAndWatched) {
  TempDir site;
  HttpServer http(site.path());
  ASSERT_TRUE(http.start());
  http.addSlow("/big", std::string(60000, 'x'), 4000, 150);  // about two seconds
  daemon.writeConfig(kCurlConfig);
  daemon.start();
  ASSERT_TRUE(answersSoon({"ping"}, Msg(59)));
  // Started only after the daemon has answered, because watch ends as soon as it finds no daemon.
  BackgroundClient watch({"watch"}, daemon.dir(), daemon.path("watch.out"));
  ASSERT_TRUE(watch.started());

  // Written straight into the job directory, without `add`: the daemon finds the files by itself.
  // The server has no /missing, so bob's download fails.
  WriteFile(daemon.path("jobs/alice.job"), "User alice\nURL " + http.url("/big") + "\n");
  WriteFile(daemon.path("jobs/bob.job"), "User bob\nURL " + http.url("/missing") + "\n");
  // The running download: its process and the bytes it has written so far.
  Json listing;
  // Points into `listing`, which is why both live outside the lambda; a new parse replaces the
  // document, so the pointer is cleared and looked up again.
  const Json* alice = nullptr;
  auto aliceRunning = [&] {
    ClientRun run = ctl({"list", "--json"});
    listing = ParseJsonText(run.out);
    alice = nullptr;
    const Json* jobs = ArrayMember(listing, "jobs");
    if (jobs == nullptr) return false;
    for (const Json& job : *jobs)
      if (TextMember(job, "id") == "alice.job") alice = &job;
    const Json* bytes = alice ? FindMember(*alice, "bytes") : nullptr;
    // The size may be null or 0 before curl has written anything, so the wait goes on until the
    // listing shows real progress.
    return alice && TextMember(*alice, "status") == "active" && bytes && bytes->is_number() && bytes->get<int64_t>() > 0;
  };
  ASSERT_TRUE(WaitFor(aliceRunning)) << ctl({"list", "--json"}).out;
  EXPECT_EQ(TextMember(*alice, "user"), "alice");
  EXPECT_EQ(TextMember(*alice, "url"), http.url("/big"));
  EXPECT_EQ(ScalarMember(*alice, "count"), "0");
  // The live view reads a begin time only when it closes with Z; with any other form the elapsed
  // time would show as 0.
  EXPECT_TRUE(TextMember(*alice, "begin").value_or("").ends_with("Z"));
  // For a running download these members must be present with the value null, not left out.
  EXPECT_TRUE(FindMember(*alice, "exit") && FindMember(*alice, "exit")->is_null());
  EXPECT_TRUE(FindMember(*alice, "next") && FindMember(*alice, "next")->is_null());
  std::optional<std::string> pid = ScalarMember(*alice, "pid");
  ASSERT_TRUE(pid);
  // The process number must be that of curl itself, not of a shell around it. The file exists only
  // while the process does, so the slow download has to be still running here.
  EXPECT_EQ(qarvel_test::ReadFile("/proc/" + *pid + "/comm"), "curl\n");
  WriteFile(daemon.path("listing.json"), ctl({"list", "--json"}).out);
  // Python's parser gives a second opinion, independent of the JSON code that the client and this
  // test share.
  EXPECT_EQ(std::system(("python3 -m json.tool " + daemon.path("listing.json") + " >/dev/null").c_str()), 0);

  // The failed one: its exit code, and when its hold ends.
  std::vector<std::string> bob;
  ASSERT_TRUE(WaitFor([&] {
    for (const std::string& line : Split(ctl({"list", "--tsv"}).out, '\n'))
      if (line.starts_with("bob.job\t")) bob = Split(line, '\t');
    return bob.size() >= 3 && bob[2] == "holded";
  }));
  // One column for each name in kFields, empty ones included. Counted from 0, column 2 is the
  // status, 3 the count, 8 the bytes, 9 the exit code and 10 the next start.
  ASSERT_EQ(bob.size(), 16u);
  EXPECT_EQ(bob[9], "22");  // curl -f: the server answered 404
  EXPECT_EQ(bob[3], "1");
  EXPECT_FALSE(bob[10].empty());

  // Carol's download is held while it runs: killed, it keeps the size it reached.
  http.addSlow("/slow", std::string(400000, 'y'), 4000, 100);
  // 400000 bytes in pieces of 4000, 100 ms apart, take about ten seconds, which leaves time to
  // hold the job while it still runs.
  WriteFile(daemon.path("jobs/carol.job"), "User carol\nURL " + http.url("/slow") + "\n");
  auto carol = [&] {
    for (const std::string& line : Split(ctl({"list", "--tsv"}).out, '\n'))
      if (line.starts_with("carol.job\t")) return Split(line, '\t');
    // No line for carol gives an empty vector, so callers check for 16 columns before they index.
    return std::vector<std::string>();
  };
  // Waits for a size above 0, since the size is checked again after the hold.
  ASSERT_TRUE(WaitFor([&] {
    std::vector<std::string> c = carol();
    return c.size() == 16 && c[2] == "active" && !c[8].empty() && c[8] != "0";
  })) << ctl({"list", "--tsv"}).out;
  EXPECT_EQ(ctl({"hold", "--id", "carol.job"}).exitCode, 0);
  std::vector<std::string> held;
  ASSERT_TRUE(WaitFor([&] { return (held = carol()).size() == 16 && held[2] == "holded"; }));
  EXPECT_EQ(held[9], "3");  // killed
  EXPECT_GT(std::stoll(held[8]), 0);
  // The part it had written went with its staging folder.
  EXPECT_FALSE(qarvel_test::FileExists(daemon.path("incoming/slow")));

  // Alice's download ends and the job leaves; watch saw it start, grow and end.
  ASSERT_TRUE(WaitFor([&] { return ctl({"list", "--tsv"}).out.find("alice.job") == std::string::npos; }));
  EXPECT_EQ(qarvel_test::ReadFile(daemon.path("incoming/big")), std::string(60000, 'x'));
  // watch notices the end only at its next listing. The daemon must not be stopped before that, or
  // watch would exit without having printed the "ended" line.
  ASSERT_TRUE(WaitFor([&] { return qarvel_test::ReadFile(daemon.path("watch.out")).find("alice.job\tended\t") != std::string::npos; }));
  EXPECT_EQ(ctl({"stop"}).exitCode, 0);
  EXPECT_EQ(daemon.waitExit(), 0);
  // With the daemon gone, watch ends by itself with the status for no daemon.
  EXPECT_EQ(watch.waitExit(), 1);

  std::vector<std::string> changes;
  int64_t lastBytes = -1;
  for (const std::string& line : Split(qarvel_test::ReadFile(daemon.path("watch.out")), '\n')) {
    std::vector<std::string> f = Split(line, '\t');
    // The fields are time, id, change, bytes, rate, elapsed seconds, user, URL, total size, per
    // cent and seconds left; unknown values are empty but keep their place.
    ASSERT_EQ(f.size(), 11u) << line;
    if (f[1] != "alice.job") continue;  // the others' runs are seen too
    EXPECT_EQ(f[6], "alice");
    EXPECT_EQ(f[7], http.url("/big"));
    // The size is empty as long as the daemon has none to tell. Known sizes must not shrink; the
    // "ended" line repeats the last one seen.
    if (!f[3].empty()) {
      EXPECT_GE(std::stoll(f[3]), lastBytes) << line;
      lastBytes = std::stoll(f[3]);
    }
    EXPECT_GE(std::stoll(f[4]), 0) << line;
    changes.push_back(f[2]);
  }
  ASSERT_GE(changes.size(), 3u);
  EXPECT_EQ(changes.front(), "started");
  EXPECT_EQ(changes.back(), "ended");
  // Leaves out the first and the last change. A second "started" in between would mean that the
  // begin time changed, that is, that the download ran anew.
  for (size_t i = 1; i + 1 < changes.size(); ++i) EXPECT_EQ(changes[i], "progress");
}

TEST_F(QarvelCtlDaemonTest, MembersOfTheOperatorGroupUseTheSocketOthersDoNot) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the clients as other users";
  struct group* nogroup = getgrnam("nogroup");
  if (nogroup == nullptr) GTEST_SKIP() << "needs the group 'nogroup' to serve as the operator group";
  // Copied at once, because getgrnam returns static storage that a later lookup may overwrite.
  const gid_t operators = nogroup->gr_gid;
  // Bare numbers will do, since setuid and setgid need no account. Both users have the same group
  // of their own, so only the supplementary group tells them apart.
  constexpr uid_t kMember = 64001, kOther = 64002;
  constexpr gid_t kOwnGroup = 64001;
  daemon.writeConfig(std::string(kConfig) + "OperatorGroup nogroup\n");
  // Other users must reach the socket's folder and the client.
  ASSERT_EQ(chmod(daemon.dir().c_str(), 0755), 0);
  const std::string binary = daemon.path("QarvelCtl");
  std::filesystem::copy_file(QARVELCTL_PATH, binary);
  ASSERT_EQ(chmod(binary.c_str(), 0755), 0);
  daemon.start();
  ASSERT_TRUE(answersSoon({"ping"}, Msg(59)));

  struct stat socket;
  ASSERT_EQ(stat(daemon.socketPath().c_str(), &socket), 0);
  // The mask drops the file type and keeps the permission bits: owner and group may read and
  // write, others nothing.
  EXPECT_EQ(socket.st_mode & 07777, 0660u);
  EXPECT_EQ(socket.st_gid, operators);

  ClientRun member = RunAs(kMember, kOwnGroup, {operators}, binary, {"ping"}, daemon.dir());
  EXPECT_EQ(member.exitCode, 0) << member.out;
  EXPECT_EQ(member.out, Msg(59));
  // Waiting 0 seconds keeps the client from trying again for its default three.
  ClientRun other = RunAs(kOther, kOwnGroup, {}, binary, {"--wait", "0", "ping"}, daemon.dir());
  EXPECT_EQ(other.exitCode, 1) << other.out;
  EXPECT_EQ(other.out.find(Msg(59)), std::string::npos);

  // Past the socket's mode, the daemon's own check turns the other user away.
  ASSERT_EQ(chmod(daemon.socketPath().c_str(), 0666), 0);
  other = RunAs(kOther, kOwnGroup, {}, binary, {"--wait", "0", "ping"}, daemon.dir());
  EXPECT_EQ(other.exitCode, 1) << other.out;
  char refused[256];
  // The log entry carries the refused user's number, so it proves that the daemon turned this
  // client away and that the connection did not fail earlier.
  std::snprintf(refused, sizeof refused, MessageText(127), static_cast<unsigned>(kOther));
  EXPECT_TRUE(daemon.waitForLog(refused));
  // The same user as before, now with the operator group as its primary group: that counts as well
  // as a supplementary one.
  ClientRun byOwnGroup = RunAs(kOther, operators, {}, binary, {"list"}, daemon.dir());
  EXPECT_EQ(byOwnGroup.exitCode, 0) << byOwnGroup.out;
  EXPECT_EQ(byOwnGroup.out, Msg(48));
  EXPECT_EQ(ctl({"stop"}).exitCode, 0);
  EXPECT_EQ(daemon.waitExit(), 0);
}

TEST_F(QarvelCtlDaemonTest, UnknownOperatorGroupStopsTheStart) {
  daemon.writeConfig(std::string(kConfig) + "OperatorGroup no-such-group-here\n");
  daemon.start();
  // The daemon must exit with an error instead of running without the group, and its log must name
  // the faulty setting.
  EXPECT_EQ(daemon.waitExit(), 128);
  EXPECT_NE(daemon.log().find("OperatorGroup no-such-group-here"), std::string::npos) << daemon.log();
}

TEST_F(QarvelCtlDaemonTest, SecondDaemonWaitsForTheSocketAndTakesItOver) {
  daemon.writeConfig(kConfig);
  daemon.start();
  ASSERT_TRUE(answersSoon({"ping"}, Msg(59)));

  DaemonProcess second{QARVEL_DAEMON_BINARY};
  second.writeConfig(kConfig);
  // The second daemon has its own folder and configuration but is pointed at the first one's
  // socket directory.
  second.start({}, {{"QARVEL_PIPE_DIR", daemon.dir()}});
  // Shows that the second daemon has met the taken socket; stopping the first one earlier could
  // let it start without any conflict.
  ASSERT_TRUE(second.waitForLog("DosCreateNPipe"));
  EXPECT_EQ(ctl({"stop"}).out, Msg(58));
  EXPECT_EQ(daemon.waitExit(), 0);

  ASSERT_TRUE(answersSoon({"ping"}, Msg(59)));  // the second one now
  EXPECT_TRUE(second.running());
  // It kept trying while the socket was taken, yet logged the failure just once.
  EXPECT_EQ(CountOf(second.log(), "DosCreateNPipe"), 1u);
  EXPECT_EQ(ctl({"stop"}).out, Msg(58));
  EXPECT_EQ(second.waitExit(), 0);
}

TEST_F(QarvelCtlDaemonTest, SocketOfAKilledDaemonIsReplaced) {
  daemon.writeConfig(kConfig);
  daemon.start();
  ASSERT_TRUE(answersSoon({"ping"}, Msg(59)));
  // SIGKILL cannot be caught, so the daemon has no chance to remove its socket.
  daemon.signal(SIGKILL);
  daemon.waitExit();
  ASSERT_TRUE(FileExists(daemon.socketPath()));
  // The socket file is there, but nobody listens behind it, which the client must report as no
  // daemon.
  EXPECT_EQ(ctl({"ping"}).exitCode, 1);

  daemon.start();
  ASSERT_TRUE(answersSoon({"ping"}, Msg(59)));
  // The leftover file must not be taken for another daemon's live socket.
  EXPECT_EQ(CountOf(daemon.log(), "DosCreateNPipe"), 0u);
  daemon.signal(SIGTERM);
  EXPECT_EQ(daemon.waitExit(), 0);
}

TEST_F(QarvelCtlDaemonTest, TerminationSignalStopsTheDaemonWhileAClientIsConnected) {
  daemon.writeConfig(kConfig);
  daemon.start();
  ASSERT_TRUE(answersSoon({"ping"}, Msg(59)));
  // Copied into a string, because the setenv below may invalidate the pointer that getenv
  // returned.
  std::string saved = getenv("QARVEL_PIPE_DIR") ? getenv("QARVEL_PIPE_DIR") : "";
  setenv("QARVEL_PIPE_DIR", daemon.dir().c_str(), 1);
  LocalPipe idle;
  ApiRet opened = idle.open(MessageText(84));
  // Put back before the result is checked, so that a failed assertion cannot leave the changed
  // directory to later tests. An empty value is treated as unset.
  if (saved.empty()) unsetenv("QARVEL_PIPE_DIR"); else setenv("QARVEL_PIPE_DIR", saved.c_str(), 1);
  ASSERT_EQ(opened, NO_ERROR);
  // The request contains zero bytes, so its length is given; built from the bare literal, the
  // string would end after two bytes.
  const std::string ping("\x1b\x01\0\0\0\0\0\0\0", 9);
  ASSERT_EQ(idle.write(ping.data(), ping.size()), NO_ERROR);
  std::string answer;
  // The answer may come in pieces and is complete at its closing escape byte. An error, a timeout
  // or the end of the stream leaves the loop, and the comparison below then fails instead of the
  // test hanging.
  while (answer.empty() || answer.back() != '\x1b') {
    char bytes[64];
    size_t got = 0;
    if (idle.read(bytes, sizeof bytes, got, 20000) != NO_ERROR || got == 0) break;
    answer.append(bytes, got);
  }
  ASSERT_EQ(answer, MessageText(59));  // it is the client being served now

  // `idle` is still open and sends nothing more; the daemon must not wait for it.
  daemon.signal(SIGTERM);
  EXPECT_EQ(daemon.waitExit(), 0);
  // Unlike after SIGKILL, the daemon removes its socket on the way out.
  EXPECT_FALSE(FileExists(daemon.socketPath()));
}

}  // namespace
