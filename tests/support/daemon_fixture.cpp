/*
 * Gives each daemon test a private folder and a child process to run in it. Constructing a
 * DaemonProcess places the binary in a fresh TempDir, start() spawns it there, and the other
 * methods signal it, collect its exit or poll its log. pid_, status_ and reaped_ tie these
 * together: reaped_ is false only between a successful spawn and the waitpid that collects the
 * exit. That exit can be collected once, so its status is kept for later calls.
 */
#include "tests/support/daemon_fixture.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace qarvel_test {

namespace {

// lstat does not follow symbolic links, so a link to a directory is unlinked and its target stays
// untouched. Failures are ignored.
void RemoveTree(const std::string& path) {
  DIR* dir = opendir(path.c_str());
  if (dir) {
    while (dirent* entry = readdir(dir)) {
      std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      std::string child = path + "/" + name;
      struct stat st;
      if (lstat(child.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        RemoveTree(child);
      } else {
        unlink(child.c_str());
      }
    }
    closedir(dir);
  }
  rmdir(path.c_str());
}

// A hard link avoids copying the bytes but fails across file systems; the fallback copy needs
// chmod because a newly created stream file is not executable.
void CopyBinary(const std::string& from, const std::string& to) {
  if (link(from.c_str(), to.c_str()) == 0) return;
  std::ifstream in(from, std::ios::binary);
  std::ofstream out(to, std::ios::binary);
  out << in.rdbuf();
  out.close();
  chmod(to.c_str(), 0755);
}

}  // namespace

TempDir::TempDir() {
  const char* base = getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/qarvel-test-XXXXXX";
  // mkdtemp replaces the X's in place, so it needs a writable buffer ending in NUL.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (!mkdtemp(buffer.data())) throw std::runtime_error("mkdtemp failed");
  path_ = buffer.data();
}

TempDir::~TempDir() { RemoveTree(path_); }

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool FileExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

std::vector<std::string> ListDirectory(const std::string& path) {
  std::vector<std::string> names;
  if (DIR* dir = opendir(path.c_str())) {
    while (dirent* entry = readdir(dir)) {
      std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
  }
  std::sort(names.begin(), names.end());
  return names;
}

DaemonProcess::DaemonProcess(const std::string& binary, std::string name) : name_(std::move(name)) {
  CopyBinary(binary, this->binary());
}

DaemonProcess::~DaemonProcess() {
  // reaped_ starts out true, so an object that never spawned skips this; kill with pid_ still -1
  // would signal every process it may.
  if (!reaped_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, &status_, 0);
  }
}

void DaemonProcess::writeConfig(const std::string& text) const { WriteFile(configPath(), text); }

void DaemonProcess::start(const std::vector<std::string>& args,
                          const std::map<std::string, std::string>& extraEnv) {
  // Keyed by name, so later values replace earlier ones: inherited environment, then the two fixed
  // settings, then extraEnv.
  std::map<std::string, std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    auto eq = entry.find('=');
    if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  env["QARVEL_PIPE_DIR"] = dir();
  env["TZ"] = "UTC";
  for (const auto& [key, value] : extraEnv) env[key] = value;
  std::vector<std::string> envStrings;
  for (const auto& [key, value] : env) envStrings.push_back(key + "=" + value);
  std::vector<char*> envp;
  // These pointers lead into envStrings, which must not grow from here on, as a reallocation would
  // leave them dangling.
  for (auto& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);

  // With a launcher, its program becomes argv[0] and the daemon's path one of its arguments.
  // posix_spawn does not search PATH.
  std::vector<std::string> argStrings = launcher_;
  argStrings.push_back(binary());
  argStrings.insert(argStrings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : argStrings) argv.push_back(s.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  std::string out = dir() + "/.stdout", err = dir() + "/.stderr";
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addchdir_np(&actions, dir().c_str());
  int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error(std::string("spawn failed: ") + strerror(rc));
  // Start again only after the previous process is reaped, since one pid_ is held.
  reaped_ = false;
}

int DaemonProcess::waitExit(std::chrono::milliseconds timeout) {
  if (!reaped_) {
    bool ended = WaitFor(
        [this] {
          pid_t r = waitpid(pid_, &status_, WNOHANG);
          return r == pid_;
        },
        timeout);
    // After a time-out the child remains unreaped, so waiting again is possible.
    if (!ended) return -1;
    reaped_ = true;
  }
  if (WIFEXITED(status_)) return WEXITSTATUS(status_);
  // Death by SIGKILL (9) gives 1009, beyond the 0 to 255 of exit codes.
  if (WIFSIGNALED(status_)) return 1000 + WTERMSIG(status_);
  return -2;
}

void DaemonProcess::signal(int number) const {
  // A reaped pid may already belong to another process.
  if (!reaped_) kill(pid_, number);
}

bool DaemonProcess::running() {
  if (reaped_) return false;
  pid_t r = waitpid(pid_, &status_, WNOHANG);
  // This collects the exit, and waitExit() later decodes the saved status_.
  if (r == pid_) reaped_ = true;
  return !reaped_;
}

std::vector<std::string> DaemonProcess::logLines() const {
  std::vector<std::string> lines;
  std::string text = log();
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find("\r\n", start);
    // A last line without CR LF is still returned; start then passes the end and stops the loop.
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    // " 07 Mar 14:05:09 [000] text" -> "[000] text"
    size_t bracket = line.find(" [");
    lines.push_back(bracket == std::string::npos ? line : line.substr(bracket + 1));
    start = end + 2;
  }
  return lines;
}

bool DaemonProcess::waitForLog(const std::string& text, std::chrono::milliseconds timeout) const {
  // Each poll rereads the whole log, so text written before the call matches at once.
  return WaitFor([&] { return log().find(text) != std::string::npos; }, timeout);
}

}  // namespace qarvel_test
