// What the end-to-end scenarios share: a site the way an operator sets one
// up (the real QarvelD copy in a folder of its own with its configuration,
// job folders, a local HTTP server, a downloader script that runs the real
// curl and keeps a ledger of its runs), and the operator's tools: QarvelCtl,
// raw requests on the control socket and Annalyx.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "client/qarvelctl_runner.h"
#include "tests/support/daemon_fixture.h"
#include "tests/support/http_server.h"

namespace e2e {

using qarvel_test::DaemonProcess;
using qarvel_test::FileExists;
using qarvel_test::ListDirectory;
using qarvel_test::ReadFile;
using qarvel_test::WaitFor;
using qarvel_test::WriteFile;

constexpr auto kLongWait = std::chrono::seconds(60);

// The installed configuration's downloaders, kept to the site's scheme.
constexpr char kShippedCurl[] =
    "curl -sSfL --proto =http --proto-redir =http --continue-at - --dump-header %D/headers --header @%D/if-range "
    "--limit-rate %R --stderr %L -o %F --config %C";
constexpr char kShippedWget[] = "wget --continue --progress=dot:mega --limit-rate=%R -o %L -O %F -i %W";

// A control request's bytes: marker, option, command, reserved, group, the
// parameter's length (little-endian) and the parameter.
std::string Request(uint8_t group, uint8_t command, uint8_t option = 0, const std::string& parameter = {});
extern const std::string kPing;
extern const std::string kListQueue;

// Catalog message `n` as QarvelCtl shows it (without the closing ESC), and
// with a number filled in.
std::string Shown(uint32_t n);
std::string ShownCount(uint32_t n, uint32_t count);

size_t CountOf(const std::string& text, const std::string& what);

// Whether a log line's time stamp, " dd Mon hh:mm:ss [", begins at `at`.
bool StampAt(const std::string& line, size_t at);
// The lines of a log that are not whole: each must hold one time stamp, at
// its start, a code in brackets and end with CR LF, with no second line run
// into it. (A system message ends with its own line break, which leaves an
// empty line; those are whole.)
std::vector<std::string> BrokenLogLines(const std::string& log);

// Catalog message `n` with its "%s" places filled in, as the log says it.
std::string Formatted(uint32_t n, const std::string& a, const std::string& b = "", const std::string& c = "");

// How often the log tells that the job of `url` left the queue with catalog
// message `message`: the message's line, then the URL's line. (The log holds
// the job-level facts in every build; the history file only in a build with
// the history feature.)
size_t LoggedEnds(const std::string& log, uint32_t message, const std::string& url);

// A small file system of its own (tmpfs of `size`, e.g. "128k"), mounted at
// `path` and unmounted at the end. Needs root; error() tells why not.
class SmallDisk {
 public:
  SmallDisk(const std::string& path, const std::string& size = "128k");
  ~SmallDisk();
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  const std::string& error() const { return error_; }
  // Fills the file system to its last byte.
  void fill();
  void free();

 private:
  std::string path_;
  std::string error_;
};

// One connection to the control socket, speaking raw bytes.
class RawClient {
 public:
  explicit RawClient(const std::string& socketPath);
  ~RawClient();
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool connected() const { return fd_ >= 0; }
  bool send(const std::string& bytes);
  // Everything up to and including the next ESC; what came before the
  // server closed the connection or `timeout` passed otherwise.
  std::string answer(std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // True when the server closes the connection without sending a byte.
  bool closedWithoutAnswer(std::chrono::milliseconds timeout = std::chrono::seconds(20));

 private:
  int fd_ = -1;
  std::string pending_;
};

// The downloader of the scenarios, run by the daemon through COMSPEC as
// "fetch.sh URL FILE": curl fetches the URL into the file. NAME is what
// follows "?job=" in the URL, else the URL's last segment up to its first
// "."; every run appends "start NAME" to the
// ledger, and curl appends "end NAME CODE" with the HTTP status when its
// transfer ended (a killed run writes none). A run for which no job file in
// jobs/ names its URL ("/NAME.dat" or "?job=NAME") when it starts writes
// "orphan NAME"; one that finds
// more than LimitProcess runs under way writes "over". Each run leaves its
// process id in running/.
class Site {
 public:
  Site();
  ~Site();

  DaemonProcess daemon{QARVEL_DAEMON_BINARY};
  std::unique_ptr<HttpServer> server;
  // fetch.sh continues a part an earlier run left (curl -C -); set before
  // configure().
  bool resumeDownloads = false;

  std::string path(const std::string& name) const { return daemon.path(name); }
  // The URL of NAME.dat on the server.
  std::string url(const std::string& name) const;
  // Writes the configuration: the site's folders, Interval and LocalInterval
  // of 1, the history file, the fetch.sh downloader and `extra` lines.
  void configure(const std::string& extra = {}, unsigned limitProcess = 10);
  // The same with `getExec` as the downloader (the shipped templates below).
  void configureWith(const std::string& getExec, const std::string& extra = {});
  // Serves NAME.dat with `body` from the server's folder.
  void publish(const std::string& name, const std::string& body);
  // Serves NAME.dat slowly: `chunks` pieces, one every `intervalMs`.
  void publishSlow(const std::string& name, unsigned chunks, int intervalMs);
  // A job file jobs/NAME.job for `user` and the URL of NAME.dat, appearing at
  // once (written beside and renamed).
  void dropJob(const std::string& name, const std::string& user, const std::string& extraLines = {});
  void dropJobText(const std::string& fileName, const std::string& text);

  void start();
  // Stops through the control pipe; the exit code.
  int stop();

  // QarvelCtl with raw bytes in and out.
  ClientRun ctl(const std::vector<std::string>& args) const;
  // Asks until QarvelCtl prints `expected`.
  bool answersSoon(const std::vector<std::string>& args, const std::string& expected,
                   std::chrono::milliseconds timeout = kLongWait) const;
  // One request on a connection of its own.
  std::string ask(const std::string& request) const;

  std::vector<std::string> ledger() const;
  // Ledger lines of successful and started runs of NAME.
  size_t fetched(const std::string& name) const { return ledgerCount("end " + name + " 200"); }
  size_t started(const std::string& name) const { return ledgerCount("start " + name); }
  bool waitFetched(const std::string& name, std::chrono::milliseconds timeout = kLongWait) const {
    return waitLedger("end " + name + " 200", 1, timeout);
  }
  bool waitStarted(const std::string& name, std::chrono::milliseconds timeout = kLongWait) const {
    return waitLedger("start " + name, 1, timeout);
  }
  // Downloads whose process still lives; reaps those that were handed to
  // this process.
  size_t downloadsAlive() const;
  size_t ledgerCount(const std::string& line) const;
  bool waitLedger(const std::string& line, size_t times = 1, std::chrono::milliseconds timeout = kLongWait) const;
  // The job files left in jobs/.
  std::vector<std::string> jobFiles() const;
  bool waitNoJobFiles(std::chrono::milliseconds timeout = kLongWait) const;

  // Annalyx's output for the history file, given after `options`, and its
  // exit code.
  std::string annalyx(int* exitCode = nullptr, const std::vector<std::string>& options = {}) const;
};

}  // namespace e2e
