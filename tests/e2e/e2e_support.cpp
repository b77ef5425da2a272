/*
 * Builds the surroundings an end-to-end test needs: a folder with the daemon's configuration, an
 * HTTP server for the downloads, and a fetch script that the daemon runs for each job. Tests act
 * on the daemon through job files, the control program or a raw socket. They learn the outcome by
 * polling what is left on disk, above all the script's ledger, its process marks and the job
 * folder. The configuration has to be written before the daemon starts, and files published before
 * their jobs run.
 */
#include "tests/e2e/e2e_support.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "daemon/messages/message_catalog.h"
#include "tests/support/pipe_answer.h"

namespace e2e {

namespace {

// A URL ending in /slow.dat gives the name slow and the key /slow.dat, and a run whose key is in
// no job file is noted as an orphan. Each run leaves an empty mark named after its process id;
// marks without a /proc entry are removed and the rest counted against the limit. Because exec
// keeps the process id, the mark stays valid for curl, which adds "end slow 200" or another status
// when it finishes.
constexpr const char* kFetchScript = R"(#!/bin/sh
# fetch.sh URL FILE: fetches one job's URL with curl, keeping a ledger.
site='@SITE@'
url="$1"
file="$2"
name="${url##*/}"
name="${name%%.*}"
key="/$name.dat"
case "$url" in
  *\?job=*) name="${url##*\?job=}"; key="?job=$name" ;;
esac
echo "start $name" >> "$site/ledger"
grep -qsF "$key" "$site"/jobs/*.job || echo "orphan $name" >> "$site/ledger"
mkdir -p "$site/running"
: > "$site/running/$$"
n=0
for mark in "$site"/running/*; do
  if [ -e "/proc/${mark##*/}" ]; then n=$((n + 1)); else rm -f "$mark"; fi
done
[ "$n" -gt @LIMIT@ ] && echo "over $n" >> "$site/ledger"
# curl takes the place of this process, so that a kill reaches it directly.
exec curl -s -f @CONTINUE@-o "$file" -w "end $name %{http_code}\n" "$url" >> "$site/ledger"
)";

// The search goes on behind the inserted text, so a replacement that contains the searched text is
// not replaced again. The searched text must not be empty, or the loop would never end.
std::string Replace(std::string text, const std::string& what, const std::string& with) {
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
  return text;
}

// The message itself is the printf format, so it may ask for no more than this one unsigned
// number. Text beyond 511 characters is cut.
std::string Format(uint32_t n, uint32_t value) {
  char text[512];
  std::snprintf(text, sizeof text, MessageText(n), value);
  return text;
}

}  // namespace

// The wire order differs from the parameter order: ESC, option, command, a zero byte, group, then
// the length in four bytes, lowest first, and the parameter. A parameter of 300 bytes has the
// length bytes 2C 01 00 00.
std::string Request(uint8_t group, uint8_t command, uint8_t option, const std::string& parameter) {
  std::string bytes = {'\x1b', static_cast<char>(option), static_cast<char>(command), '\0',
                       static_cast<char>(group)};
  const uint32_t length = static_cast<uint32_t>(parameter.size());
  for (int i = 0; i < 4; ++i) bytes += static_cast<char>((length >> (8 * i)) & 0xFF);
  return bytes + parameter;
}

const std::string kPing = Request(0, 0, 0x01);
const std::string kListQueue = Request(0x08, 0x80);

// The leading colons are needed: a plain Shown would find the functions of this namespace and hide
// the global one.
std::string Shown(uint32_t n) { return ::Shown(MessageText(n)); }
std::string ShownCount(uint32_t n, uint32_t count) { return ::Shown(Format(n, count)); }

// In the shape, 9 stands for a digit, A for a capital, a for a small letter, and other characters
// for themselves. " 05 Jan 12:30:01 [" fits; a line with fewer than 18 characters left from the
// position does not.
bool StampAt(const std::string& line, size_t at) {
  static const std::string kShape = " 99 Aaa 99:99:99 [";
  if (at + kShape.size() > line.size()) return false;
  for (size_t i = 0; i < kShape.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(line[at + i]);
    const char want = kShape[i];
    const bool fits = want == '9' ? std::isdigit(c) != 0 : want == 'A' ? std::isupper(c) != 0
                                                       : want == 'a' ? std::islower(c) != 0
                                                                     : c == static_cast<unsigned char>(want);
    if (!fits) return false;
  }
  return true;
}

// A message with fewer than three %s ignores the surplus arguments; one with other conversions
// must not be passed here.
std::string Formatted(uint32_t n, const std::string& a, const std::string& b, const std::string& c) {
  char text[4096];
  std::snprintf(text, sizeof text, MessageText(n), a.c_str(), b.c_str(), c.c_str());
  return text;
}

// A line is whole when it is empty or has exactly one stamp, at its start. Two stamps show two
// entries run together, and a stamp missing from the start shows a torn one. A tail without CR LF
// is reported and ends the search.
std::vector<std::string> BrokenLogLines(const std::string& log) {
  std::vector<std::string> broken;
  size_t start = 0;
  while (start < log.size()) {
    size_t end = log.find("\r\n", start);
    if (end == std::string::npos) {
      broken.push_back("(no line end) " + log.substr(start, 80));
      break;
    }
    const std::string line = log.substr(start, end - start);
    size_t stamps = 0;
    // A stamp begins with a blank, so only the blanks need trying.
    for (size_t at = line.find(' '); at != std::string::npos; at = line.find(' ', at + 1)) stamps += StampAt(line, at);
    if (!line.empty() && (!StampAt(line, 0) || stamps != 1)) broken.push_back(line.substr(0, 120));
    start = end + 2;
  }
  return broken;
}

// Counts the places where a line with exactly the message's text is followed directly by a line
// with exactly the URL. The text is what follows "] ", so " 05 Jan 12:30:01 [x] done" gives
// "done"; a line without a code is kept whole.
size_t LoggedEnds(const std::string& log, uint32_t message, const std::string& url) {
  // Each line's text: what follows its time stamp and its code.
  std::vector<std::string> texts;
  for (size_t start = 0; start < log.size();) {
    size_t end = log.find("\r\n", start);
    if (end == std::string::npos) end = log.size();
    const std::string line = log.substr(start, end - start);
    const size_t code = line.find(" [");
    const size_t text = code == std::string::npos ? std::string::npos : line.find("] ", code);
    texts.push_back(text == std::string::npos ? line : line.substr(text + 2));
    start = end + 2;
  }
  size_t n = 0;
  // Written as i + 1 < size because size - 1 would wrap around for an empty log.
  for (size_t i = 0; i + 1 < texts.size(); ++i) n += texts[i] == MessageText(message) && texts[i + 1] == url ? 1 : 0;
  return n;
}

// Moves on by one character, so overlapping matches count too: "aa" is found twice in "aaa".
size_t CountOf(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

SmallDisk::SmallDisk(const std::string& path, const std::string& size) : path_(path) {
  ::mkdir(path.c_str(), 0755);
  // Mounting needs privileges the test may lack; the reason is kept in error_, which also tells
  // the destructor whether there is anything to unmount.
  if (::mount("tmpfs", path.c_str(), "tmpfs", 0, ("size=" + size).c_str()) != 0) error_ = std::strerror(errno);
}

SmallDisk::~SmallDisk() {
  // MNT_DETACH takes the mount out of the tree even while files on it are still open.
  if (error_.empty()) ::umount2(path_.c_str(), MNT_DETACH);
}

// Whole blocks are written until one fails, then single bytes use up what a block no longer fitted
// into.
void SmallDisk::fill() {
  int fd = ::open((path_ + "/filler").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  char block[4096] = {};
  while (::write(fd, block, sizeof block) > 0) {
  }
  while (::write(fd, block, 1) > 0) {
  }
  ::close(fd);
}

void SmallDisk::free() { ::unlink((path_ + "/filler").c_str()); }

RawClient::RawClient(const std::string& socketPath) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The terminating zero must fit as well, so a path as long as the field is refused and no
  // connection is made.
  if (socketPath.size() >= sizeof address.sun_path) return;
  std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
  fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

RawClient::~RawClient() {
  if (fd_ >= 0) ::close(fd_);
}

// A stream socket may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed
// peer into a false result instead of a SIGPIPE.
bool RawClient::send(const std::string& bytes) {
  size_t sent = 0;
  while (fd_ >= 0 && sent < bytes.size()) {
    ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return fd_ >= 0;
}

// Gathers bytes until TakeAnswer finds an answer. On timeout, close or error it returns the bytes
// received so far, so the result can be empty or incomplete. The deadline is set once, so an
// answer that trickles in does not extend it.
std::string RawClient::answer(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (std::optional<std::string> one = TakeAnswer(pending_)) return *one;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd waiting{fd_, POLLIN, 0};
    char bytes[8192];
    ssize_t got = 0;
    // The time left is checked before poll, because a negative timeout would make poll wait
    // without end.
    if (fd_ < 0 || left.count() <= 0 || ::poll(&waiting, 1, static_cast<int>(left.count())) <= 0 ||
        (got = ::recv(fd_, bytes, sizeof bytes, 0)) <= 0) {
      std::string rest;
      rest.swap(pending_);
      return rest;
    }
    pending_.append(bytes, static_cast<size_t>(got));
  }
}

// Silence until the timeout gives false, since the connection is still open. If data does arrive,
// one byte of it is consumed.
bool RawClient::closedWithoutAnswer(std::chrono::milliseconds timeout) {
  if (fd_ < 0) return true;
  pollfd waiting{fd_, POLLIN, 0};
  if (::poll(&waiting, 1, static_cast<int>(timeout.count())) <= 0) return false;
  char byte;
  return ::recv(fd_, &byte, 1, 0) <= 0;
}

Site::Site() {
  ::mkdir(path("www").c_str(), 0755);
  server = std::make_unique<HttpServer>(path("www"));
  server->start();
}

// The daemon is stopped in the body, while the server and the other members still exist.
Site::~Site() {
  if (daemon.running()) {
    daemon.signal(SIGTERM);
    daemon.waitExit();
  }
}

std::string Site::url(const std::string& name) const { return server->url("/" + name + ".dat"); }

// The same limit goes into the script and into LimitProcess, so the script's "over" lines measure
// the rule the daemon was given. resumeDownloads is read here and has to be set earlier.
void Site::configure(const std::string& extra, unsigned limitProcess) {
  std::string script = Replace(Replace(kFetchScript, "@SITE@", daemon.dir()), "@LIMIT@", std::to_string(limitProcess));
  script = Replace(script, "@CONTINUE@", resumeDownloads ? "-C - " : "");
  WriteFile(path("fetch.sh"), script);
  daemon.writeConfig("JobPath jobs\nDownload incoming\nUserHome home\nInterval 1\nLocalInterval 1\n"
                     "BinLog history.hst\nGetExec " + path("fetch.sh") + " %U %F\nLimitProcess " +
                     std::to_string(limitProcess) + "\n" + extra);
}

// The fetch script is not used, so the ledger and the process marks stay empty unless the given
// command writes them.
void Site::configureWith(const std::string& getExec, const std::string& extra) {
  daemon.writeConfig("JobPath jobs\nDownload incoming\nUserHome home\nInterval 1\nLocalInterval 1\n"
                     "StartOnFree 1\nBinLog history.hst\nGetExec " + getExec + "\n" + extra);
}

void Site::publish(const std::string& name, const std::string& body) { WriteFile(path("www/" + name + ".dat"), body); }

// Pieces are 16 bytes each: 100 of them at 100 ms make 1600 bytes in about ten seconds.
void Site::publishSlow(const std::string& name, unsigned chunks, int intervalMs) {
  server->addSlow("/" + name + ".dat", std::string(chunks * 16, 's'), 16, intervalMs);
}

void Site::dropJob(const std::string& name, const std::string& user, const std::string& extraLines) {
  dropJobText(name + ".job", "User " + user + "\r\nURL " + url(name) + "\r\n" + extraLines);
}

void Site::dropJobText(const std::string& fileName, const std::string& text) {
  ::mkdir(path("jobs").c_str(), 0755);
  // The temporary name ends in .new, so neither jobFiles() nor the script's *.job pattern sees it
  // before the rename puts the finished file in place.
  const std::string beside = path("jobs/." + fileName + ".new");
  WriteFile(beside, text);
  ::rename(beside.c_str(), path("jobs/" + fileName).c_str());
}

void Site::start() {
  daemon.start({}, {{"COMSPEC", "/bin/sh"}});
}

int Site::stop() {
  // A daemon just started may not serve its socket yet: ask until it answers.
  WaitFor([&] { return ctl({"stop"}).exitCode == 0 || !daemon.running(); }, kLongWait);
  // The wait above also ends when the daemon has exited by itself; its exit code is returned in
  // either case.
  return daemon.waitExit(kLongWait);
}

ClientRun Site::ctl(const std::vector<std::string>& args) const {
  std::vector<std::string> all = {"--raw"};
  all.insert(all.end(), args.begin(), args.end());
  return RunQarvelCtl(all, "QARVEL_PIPE_DIR=" + ShellQuoted(daemon.dir()), QARVELCTL_PATH, path(".ctl.err"));
}

bool Site::answersSoon(const std::vector<std::string>& args, const std::string& expected,
                       std::chrono::milliseconds timeout) const {
  return WaitFor([&] { return ctl(args).out == expected; }, timeout);
}

// An empty result means that sending failed or that nothing came back in time.
std::string Site::ask(const std::string& request) const {
  RawClient client(daemon.socketPath());
  if (!client.send(request)) return {};
  return client.answer();
}

std::vector<std::string> Site::ledger() const {
  std::vector<std::string> lines;
  std::istringstream in(ReadFile(path("ledger")));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Whole lines are compared, so "start r1" does not count "start r10".
size_t Site::ledgerCount(const std::string& line) const {
  size_t n = 0;
  for (const std::string& entry : ledger()) n += entry == line ? 1 : 0;
  return n;
}

// Counts from the start of the ledger, not from this call: to see a second run, ask for two.
bool Site::waitLedger(const std::string& line, size_t times, std::chrono::milliseconds timeout) const {
  return WaitFor([&] { return ledgerCount(line) >= times; }, timeout);
}

size_t Site::downloadsAlive() const {
  size_t alive = 0;
  for (const std::string& pid : ListDirectory(path("running"))) {
    // A download handed to this process (its daemon was killed) is reaped
    // here; for any other process this does nothing.
    ::waitpid(static_cast<pid_t>(std::stoi(pid)), nullptr, WNOHANG);
    // An ended but unreaped process keeps its /proc entry, so without the waitpid above it would
    // count as alive.
    alive += FileExists("/proc/" + pid) ? 1 : 0;
  }
  return alive;
}

// A name must be longer than the ending, so a file called just .job is left out.
std::vector<std::string> Site::jobFiles() const {
  std::vector<std::string> jobs;
  for (const std::string& name : ListDirectory(path("jobs")))
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".job") == 0) jobs.push_back(name);
  return jobs;
}

bool Site::waitNoJobFiles(std::chrono::milliseconds timeout) const {
  return WaitFor([&] { return jobFiles().empty(); }, timeout);
}

// The options go before the history file; the exit code is stored only when a pointer is given.
std::string Site::annalyx(int* exitCode, const std::vector<std::string>& options) const {
  std::vector<std::string> args = options;
  args.push_back(path("history.hst"));
  ClientRun run = RunQarvelCtl(args, "", ANNALYX_PATH, path(".annalyx.err"));
  if (exitCode) *exitCode = run.exitCode;
  return run.out;
}

}  // namespace e2e
