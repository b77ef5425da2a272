// QarvelCtl as the operator runs it, against the real pipe server.
#include <iconv.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

#include "client/qarvelctl_runner.h"
#include "client/control_client.h"
#include "daemon/control/control_test_fixture.h"
#include "daemon/control/pipe_server.h"

namespace control_test {
namespace {

// Code page 866 text as a UTF-8 terminal shows it.
std::string Utf8(const std::string& text) {
  iconv_t cd = iconv_open("UTF-8", "CP866");
  // EXPECT and not ASSERT, because the ASSERT macros return without a value and cannot stand in a
  // function that returns a string.
  EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1));
  // A code page 866 character takes at most three bytes in UTF-8, so the output always fits. The
  // extra byte keeps the buffer from being empty when the text is.
  std::string out(text.size() * 3 + 1, '\0');
  char* in = const_cast<char*>(text.data());
  size_t inLeft = text.size();
  char* next = out.data();
  size_t outLeft = out.size();
  // iconv moves `next` past what it wrote, which gives the final length below: four Cyrillic
  // letters get a buffer of 13 bytes, `next` moves by 8, and the string is cut to 8.
  EXPECT_NE(iconv(cd, &in, &inLeft, &next, &outLeft), static_cast<size_t>(-1));
  iconv_close(cd);
  out.resize(static_cast<size_t>(next - out.data()));
  return out;
}

class QarvelCtlTest : public ControlTest {
 protected:
  // The server is started only after the base fixture is set up, and before the test body, so a
  // test can run the client at once.
  void SetUp() override {
    ControlTest::SetUp();
    startServer();
  }

  // Runs the client with `args` (after `prefix`, e.g. an environment or a
  // program that runs it as someone else) in the shell of a user.
  ClientRun client(const std::vector<std::string>& args, const std::string& prefix = "LC_ALL=C",
                   const std::string& binary = QARVELCTL_PATH) {
    // Every run of a test uses the same error file. The shell empties it at the start of a run and
    // it is read back before this returns, so two runs must not overlap.
    return RunQarvelCtl(args, prefix, binary, dir_ + "/client.err");
  }
};

TEST_F(QarvelCtlTest, EachCommandPrintsTheAnswerAndExitsWithItsOutcome) {
  addJob("alice", "http://h/a");
  addJob("bob", "http://h/b");
  // Scheduling before carol's job is added leaves hers waiting: list-active shows two jobs and
  // list-all three.
  schedule();  // both run
  addJob("carol", "http://h/c");
  // The cases run from top to bottom on one queue, so their order matters: the listings come
  // before bob's job is deleted, and carol's is released before it is held. Exit code 3 means no
  // such job, 4 refused and 5 failed, as the help text says.
  struct Case {
    std::vector<std::string> args;
    std::string answer;
    int exitCode;
  } cases[] = {
      {{"ping"}, Msg(59), 0},
      {{"version"}, "28.07.1999 #2.1.2\n", 0},
      {{"list-active"}, "alice: http://h/a\nbob: http://h/b\n" + Msg(60, 2u), 0},
      {{"list-all"}, "alice: http://h/a\nbob: http://h/b\ncarol: http://h/c\n" + Msg(60, 3u), 0},
      {{"list-held"}, Msg(60, 0u), 0},
      {{"list-suspended"}, Msg(60, 0u), 0},
      {{"hold", "http://h/a"}, "http://h/a" + Msg(54), 0},
      {{"hold", ""}, Msg(49), 4},
      {{"release", "http://h/none"}, Msg(63), 3},
      {{"release", "--id", "carol.3.job"}, "http://h/c" + Msg(96), 0},
      {{"hold", "--id=carol.3.job"}, "http://h/c" + Msg(55), 0},
      {{"delete", "--id", "nobody.job"}, Msg(63), 3},
      {{"delete", "--id", ""}, Msg(49), 4},
      {{"delete", "http://h/b"}, "http://h/b" + Msg(50), 0},
      {{"delete-user", "carol::http://h/a"}, Msg(63), 3},
      {{"delete-user", "carol:http://h/c"}, Msg(61), 4},
      {{"add", dir_ + "/nowhere.job"}, "", 5},  // not read here: the daemon is not asked
      {{"reread"}, Msg(53), 0},
  };
  for (const Case& c : cases) {
    ClientRun run = client(c.args);
    EXPECT_EQ(run.exitCode, c.exitCode) << c.args[0] << " " << (c.args.size() > 1 ? c.args[1] : "") << ": " << run.err;
    EXPECT_EQ(run.out, Shown(c.answer)) << c.args[0];
  }
  // Waiting for zero time only polls, so the rescan must already have been posted when the last
  // client has exited.
  EXPECT_EQ(context_.RescanEvent.Wait(0), NO_ERROR);
}

// Deleting by URL from an empty queue is answered with message 48, while a URL not found among
// existing jobs gets 63 in the test above. Both end in exit code 3.
TEST_F(QarvelCtlTest, EmptyQueueIsNoSuchJobOnlyForACommandOnAJob) {
  EXPECT_EQ(client({"list"}).exitCode, 0);
  EXPECT_EQ(client({"list-held"}).exitCode, 0);
  ClientRun del = client({"delete", "http://h/a"});
  EXPECT_EQ(del.out, Shown(Msg(48)));
  EXPECT_EQ(del.exitCode, 3);
  EXPECT_EQ(client({"delete", "--id", "a.job"}).exitCode, 3);
}

TEST_F(QarvelCtlTest, ListingAsJsonAndAsTabSeparatedLines) {
  Job* job = addJob("alice", "http://h/a b");
  ASSERT_NE(job, nullptr);
  // Second 1000000000 is 2001-09-09 01:46:40 UTC, and 3600 more make it 02:46:40, the two times in
  // the expected line below.
  setTimes(job, 1000000000, 1000003600);
  ClientRun json = client({"list", "--json"});
  EXPECT_EQ(json.exitCode, 0) << json.err;
  // The client must pass the daemon's JSON on byte for byte, so the expected text is the answer to
  // the same request made directly, less its closing ESC.
  EXPECT_EQ(json.out, Shown(ask(Request(0x04, 0x80))));
  EXPECT_TRUE(json.out.starts_with("{\"version\":2,")) << json.out;

  ClientRun tsv = client({"list", "--tsv"});
  EXPECT_EQ(tsv.exitCode, 0) << tsv.err;
  std::string url;
  {
    // The server is running and shares the queue, so the job is read under its mutex. The inner
    // block gives the mutex back before the comparison.
    SemLock lock(context_.QueueMutex);
    url = *job->jobSpec.URL;
  }
  // Columns without a value are still written as empty fields, so the run of tabs at the end
  // belongs to the line and keeps the column count fixed.
  EXPECT_EQ(tsv.out, "alice.1.job\talice\tpassive\t0\t" + url +
                         "\t2001-09-09T01:46:40Z\t2001-09-09T02:46:40Z\t\t\t\t\t\t\t\t\t\n");
  // Tab, backslash, newline and carriage return become two characters each, so no value can split
  // a column or a line.
  EXPECT_EQ(TsvField("a\tb\\c\nd\re"), "a\\tb\\\\c\\nd\\re");
}

TEST(WatchTableTest, ColumnsFitTheTerminalAndLongUrlsAreCutInTheMiddle) {
  const std::string url = "https://downloads.example.org/pub/releases/2027/01/" + std::string(60, 'x') +
                          "/the-file-name-that-matters.tar.gz";
  const std::vector<WatchRow> rows = {
      {"alice.1f4.1.job", "alice", "1.5 MiB", "3.0 MiB", "50%", "300.0 KiB/s", "0:00:07", "0:00:05", url},
      {"b.job", "bob", "-", "-", "-", "0 B/s", "-", "0:00:00", "http://h/a.zip"},
  };
  // The long URL has 145 characters: at width 220 it may still be cut, at 240 it must be whole. A
  // `leastUrl` of 0 leaves only the line lengths and the header to check.
  struct Case {
    size_t width;
    size_t leastUrl;  // of the URL column, at the least
  } cases[] = {{100, 24}, {120, 38}, {220, 138}, {240, url.size()}, {84, 9}, {30, 0}};
  for (const Case& c : cases) {
    const std::vector<std::string> lines = WatchTable(rows, c.width);
    ASSERT_EQ(lines.size(), 3u);
    for (const std::string& line : lines) EXPECT_LE(line.size(), c.width) << c.width << ": " << line;
    EXPECT_EQ(lines[0].rfind("ID", 0), 0u);
    if (c.leastUrl == 0) continue;
    // The time of the last column before the URL, seven characters, and the gap of two spaces make
    // nine, hence the `at + 9` below.
    const size_t at = lines[1].find("0:00:05  ");
    ASSERT_NE(at, std::string::npos) << c.width << ": " << lines[1];
    const std::string shown = lines[1].substr(at + 9);
    EXPECT_EQ(shown.rfind("ht", 0), 0u) << "the start of the URL stays: " << shown;
    EXPECT_GE(shown.size(), c.leastUrl) << c.width << ": " << lines[1];
    if (shown.size() < url.size()) {
      EXPECT_NE(shown.find("..."), std::string::npos) << shown;
      EXPECT_TRUE(shown.ends_with("gz")) << "the end of the URL stays: " << shown;
    } else {
      EXPECT_EQ(shown, url);
    }
    // This URL has 14 characters, so only a column at least that wide is sure to show it uncut.
    // Width 84, with 9 promised, is left out.
    if (c.leastUrl >= 14) EXPECT_NE(lines[2].find("http://h/a.zip"), std::string::npos) << lines[2];
  }
  EXPECT_EQ(CutMiddle("abcdefghij", 10), "abcdefghij");
  // Of 8 places the dots take 3. The 5 left are split into 2 at the start and 3 at the end, so the
  // end gets the odd one.
  EXPECT_EQ(CutMiddle("abcdefghij", 8), "ab...hij");
}

TEST(EscapeControlsTest, NothingATerminalActsOnGetsThroughAsItIs) {
  // A hex escape in a C++ literal takes in every hex digit that follows, so one text below is
  // written in two pieces: joined, "\x9b" and "1m" would be read as the escape \x9b1.
  struct Case {
    std::string text;
    TextForm form;
    std::string shown;
  } cases[] = {
      {"a\tb\\c\nd\re", TextForm::kUtf8Field, "a\\tb\\\\c\\nd\\re"},
      {"a\tb\\c\nd\re", TextForm::kUtf8Lines, "a\tb\\c\nd\\re"},
      {"t\x1b]2;x\x07\x7f\x01", TextForm::kUtf8Field, "t\\x1b]2;x\\x07\\x7f\\x01"},
      // A C1 control, a byte of no UTF-8 character, a cut-off character and
      // an overlong form; letters stay.
      {"\xc2\x9b" "1m \xff \xe2\x82 \xc0\xaf \xd0\xaf\xe2\x82\xac\xf0\x9f\x98\x80", TextForm::kUtf8Field,
       "\\xc2\\x9b1m \\xff \\xe2\\x82 \\xc0\\xaf \xd0\xaf\xe2\x82\xac\xf0\x9f\x98\x80"},
      // In the daemon's code page every byte from 0x80 up is a letter.
      {"\x9b\xff\x1b[H\n", TextForm::kCodePageLines, "\x9b\xff\\x1b[H\n"},
  };
  // Bytes that form no character are escaped one at a time. For \xe2\x82 before a space, the third
  // byte is no continuation, so \xe2 is written as hex; \x82 then cannot start a character and
  // follows the same way.
  for (const Case& c : cases) EXPECT_EQ(EscapeControls(c.text, c.form), c.shown) << c.shown;
}

TEST_F(QarvelCtlTest, ListShowsJobLines) {
  Job* job = addJob("alice", "http://h/a");
  setTimes(job, 1000000000, 1000003600);
  ClientRun run = client({"list"});
  EXPECT_EQ(run.exitCode, 0);
  // The listing opens with a line of two colons, and the message with the job count follows the
  // job lines.
  EXPECT_EQ(run.out, "::\nalice passive 0 http://h/a 09-09-2001_01:46:40 09-09-2001_02:46:40\n" +
                         Shown(Msg(62, 1u)));
}

TEST_F(QarvelCtlTest, AddSendsTheAbsolutePathOfARelativeFile) {
  std::filesystem::create_directories(dir_ + "/src");
  WriteFileText(dir_ + "/src/new.job", "User alice\nURL http://h/n\n");
  // The shell opens the error file and finds the program after the `cd`, so both paths have to be
  // absolute.
  ClientRun run = client({"add", "new.job"}, "cd " + ShellQuoted(dir_ + "/src") + " && LC_ALL=C");
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, Shown(Msg(56, "new.job") + Msg(53)));
  EXPECT_EQ(ReadFileText(dir_ + "/jobs/new.job"), "User alice\nURL http://h/n\n");
}

TEST_F(QarvelCtlTest, ControlBytesOfJobsAreShownEscapedUnlessRawIsAsked) {
  // A user name the job file reader would refuse, as a faulty or hostile
  // daemon could still send it. (An ESC would end a text answer early.)
  Job* job = addJob("alice", "http://h/a");
  {
    SemLock lock(context_.QueueMutex);
    // The name is changed in the queued job, past the job file reader, and under the mutex because
    // the server may read the queue at any time.
    job->jobSpec.User = "x\x07\x08\ry";
  }
  schedule();  // it runs, so watch shows it
  const std::string shown = "x\\x07\\x08\\ry";
  for (const std::vector<std::string>& args : {std::vector<std::string>{"list"}, {"list-all"}, {"list-active"},
                                               {"list", "--tsv"}, {"--utf8", "list"}}) {
    ClientRun run = client(args, "LC_ALL=C");
    EXPECT_EQ(run.exitCode, 0) << args.back();
    EXPECT_NE(run.out.find(shown), std::string::npos) << args.back() << ": " << run.out;
    EXPECT_EQ(run.out.find_first_of("\x07\x08\r"), std::string::npos) << args.back() << ": " << run.out;
  }
  // `watch` is ended from outside: `timeout` sends it SIGINT after one second. The exit status is
  // then that of `timeout`, so only the output is checked.
  ClientRun watch = client({"watch"}, "LC_ALL=C timeout -s INT 1");
  EXPECT_NE(watch.out.find("\tstarted\t"), std::string::npos) << watch.out;
  EXPECT_NE(watch.out.find(shown), std::string::npos) << watch.out;
  EXPECT_EQ(watch.out.find_first_of("\x07\x08\r"), std::string::npos) << watch.out;
  // The counterpart of the loop above: with --raw the same bytes must arrive unchanged, which also
  // proves that the daemon really sends them.
  EXPECT_NE(client({"--raw", "list-all"}).out.find("x\x07\x08\ry"), std::string::npos);
}

TEST_F(QarvelCtlTest, ClearAndStop) {
  addJob("alice", "http://h/a");
  EXPECT_EQ(client({"clear"}).out, Shown(Msg(52)));
  EXPECT_EQ(queueCount(), 0u);
  ClientRun run = client({"stop"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.out, Shown(Msg(58)));
  // The answer goes out before the stop is posted.
  EXPECT_TRUE(WaitFor([this] { return context_.StopEvent.Wait(0) == NO_ERROR; }));
}

TEST_F(QarvelCtlTest, BadUsageHasItsOwnExitCode) {
  // Each of these must be turned down with code 2, a message on standard error and nothing on
  // standard output. They cover missing and surplus arguments, unknown words and options, a
  // waiting time that is no number and an overlong URL.
  std::vector<std::vector<std::string>> cases = {
      {},
      {"launch"},
      {"hold"},
      {"ping", "extra"},
      {"delete", "a", "b"},
      {"--wait"},
      {"--wait", "soon", "ping"},
      {"--colour", "ping"},
      {"hold", std::string(1016, 'u')},
      {"list", "--xml"},
      {"list", "--json", "extra"},
      {"hold", "--id"},
      {"ping", "--id=x"},
  };
  for (const auto& args : cases) {
    ClientRun run = client(args);
    EXPECT_EQ(run.exitCode, 2) << (args.empty() ? "(none)" : args[0]);
    EXPECT_NE(run.err.find("QarvelCtl: "), std::string::npos);
    EXPECT_EQ(run.out, "");
  }
  ClientRun help = client({"--help"});
  EXPECT_EQ(help.exitCode, 0);
  for (const char* name : {"ping", "list-suspended", "delete-user USER::URL", "add FILE", "version", "list --json",
                           "list --tsv", "hold --id NAME", "release --id NAME", "delete --id NAME", "watch",
                           "3  no such job", "4  refused", "5  failed"})
    EXPECT_NE(help.out.find(name), std::string::npos) << name;
  ClientRun version = client({"--version"});
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_TRUE(version.out.starts_with("QarvelCtl ")) << version.out;
}

TEST_F(QarvelCtlTest, NoDaemonIsReportedWithItsOwnExitCode) {
  stopServer();  // removes the socket
  ClientRun gone = client({"ping"});
  EXPECT_EQ(gone.exitCode, 1);
  EXPECT_NE(gone.err.find(socketPath()), std::string::npos) << gone.err;
  EXPECT_EQ(gone.out, "");

  // A server that takes the connection and never answers.
  LocalPipeServer hung;
  ASSERT_EQ(hung.create(MessageText(84)), NO_ERROR);
  // The short timeout bounds the wait for an answer. The message must name the limit that was
  // given, and the exit code is the same as for a missing daemon.
  ClientRun silent = client({"--timeout", "1", "ping"});
  EXPECT_EQ(silent.exitCode, 1);
  EXPECT_NE(silent.err.find("within 1 seconds"), std::string::npos) << silent.err;
}

TEST_F(QarvelCtlTest, BusyDaemonIsRetriedForTheWaitingTime) {
  // The daemon serves as many clients at once as it may.
  std::vector<std::unique_ptr<RawClient>> others;
  // A client is kept only once it has its answer, which proves that the server is serving it. Kept
  // clients stay open and hold their places; a failed attempt is dropped and a new client tried.
  for (size_t i = 0; i < kMaxPipeClients; ++i) {
    // The threads of the start's probes may not all have ended yet.
    ASSERT_TRUE(WaitFor([&] {
      auto client = std::make_unique<RawClient>();
      if (!client->open() || client->trySend(Request(0, 0, 0x01)) != NO_ERROR || client->answer() != Msg(59)) return false;
      others.push_back(std::move(client));
      return true;
    })) << i;
  }
  ClientRun busy = client({"--wait", "1", "ping"});
  EXPECT_EQ(busy.exitCode, 1);
  EXPECT_NE(busy.err.find("busy"), std::string::npos) << busy.err;

  // Another client that leaves while QarvelCtl keeps trying.
  std::thread leaving([&] {
    // The pause lets QarvelCtl start and find the server full before a place comes free. Without
    // it the first attempt could succeed and no retry would be tested.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    others.back()->close();
  });
  ClientRun patient = client({"--wait", "20", "ping"});
  // The thread uses `others`, so it must have ended before that goes out of scope; destroying a
  // thread that was not joined would also end the whole program.
  leaving.join();
  EXPECT_EQ(patient.exitCode, 0) << patient.err;
  EXPECT_EQ(patient.out, Shown(Msg(59)));
}

TEST_F(QarvelCtlTest, ClientOfAnotherUserGetsNoAnswerAndIsLogged) {
  if (std::system("test \"$(id -u)\" = 0 && command -v setpriv >/dev/null") != 0)
    GTEST_SKIP() << "needs root and setpriv to run the client as another user";
  // The socket is owner-only; open the way so that the credential check is
  // what stops the other user.
  std::string binary = dir_ + "/QarvelCtl";
  // The other user may be unable to reach the build directory, so the program is copied to a
  // directory that is opened to him below.
  std::filesystem::copy_file(QARVELCTL_PATH, binary);
  std::filesystem::permissions(dir_, std::filesystem::perms(0755));
  std::filesystem::permissions(binary, std::filesystem::perms(0755));
  std::filesystem::permissions(socketPath(), std::filesystem::perms(0666));

  // The shell opens the error file before setpriv changes the user, so the other user needs no
  // right to write there. Clearing the groups drops those inherited from root.
  ClientRun run = client({"--wait", "0", "ping"}, "LC_ALL=C setpriv --reuid=65534 --regid=65534 --clear-groups", binary);
  EXPECT_EQ(run.exitCode, 1) << run.err;
  EXPECT_EQ(run.out, "");
  // The line is written right after the connection has been closed.
  char refused[256];
  std::snprintf(refused, sizeof refused, MessageText(127), 65534u);
  EXPECT_TRUE(WaitFor([&] { return log().find(refused) != std::string::npos; })) << log();
  EXPECT_EQ(client({"ping"}).exitCode, 0);  // the daemon's own user still is served
}

// Code page 866 bytes of a user name: "иван".
constexpr const char* kIvan866 = "\xa8\xa2\xa0\xad";
constexpr const char* kIvanUtf8 = "\xd0\xb8\xd0\xb2\xd0\xb0\xd0\xbd";

TEST_F(QarvelCtlTest, CodePage866IsShownAsUtf8OnRequest) {
  Job* job = addJob(kIvan866, "http://h/a");
  setTimes(job, 1000000000, 1000003600);
  const std::string raw = std::string(kIvan866) + ": http://h/a\n" + Shown(Msg(60, 1u));
  const std::string utf8 = Utf8(raw);
  // The conversion helper is checked against known bytes first, as the comparisons below rest on
  // it. Four letters of two bytes each make the 8.
  ASSERT_EQ(utf8.substr(0, 8), kIvanUtf8);

  // An option outweighs the locale: --raw keeps the bytes under a UTF-8 locale and --utf8 converts
  // under the C locale. Without either, the locale decides.
  EXPECT_EQ(client({"--raw", "list-all"}, "LC_ALL=C.UTF-8").out, raw);
  EXPECT_EQ(client({"list-all"}, "LC_ALL=C").out, raw);
  EXPECT_EQ(client({"--utf8", "list-all"}, "LC_ALL=C").out, utf8);
  EXPECT_EQ(client({"list-all"}, "LC_ALL=C.UTF-8").out, utf8);

  // A user name typed on a UTF-8 terminal reaches the daemon in code page 866.
  ClientRun run = client({"--utf8", "delete-user", std::string(kIvanUtf8) + "::http://h/a"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  // Three bytes for the line of colons, then the eight of the name, which must come back as UTF-8.
  EXPECT_EQ(run.out.substr(0, 3 + 8), std::string("::\n") + kIvanUtf8);
  EXPECT_TRUE(run.out.ends_with(Utf8(Shown(Msg(51))))) << run.out;
}

}  // namespace
}  // namespace control_test
