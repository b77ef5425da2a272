// Runs the real daemon the way an operator does: a copy of the QarvelD binary
// in a temporary folder of its own, with its configuration beside it and its
// own control socket directory. Tests write the configuration, start the
// daemon, watch its log, send signals and wait for its exit.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace qarvel_test {

// A fresh temporary directory, removed with everything in it at destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

void WriteFile(const std::string& path, const std::string& bytes);
std::string ReadFile(const std::string& path);  // empty when missing
bool FileExists(const std::string& path);
std::vector<std::string> ListDirectory(const std::string& path);  // names, sorted

// Polls `condition` every 20 ms until it holds or `timeout` passes.
template <typename Condition>
bool WaitFor(Condition condition, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return condition();
    struct timespec pause = {0, 20 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
  return true;
}

class DaemonProcess {
 public:
  // Copies `binary` (the built QarvelD, or another of the system's programs)
  // into a new temporary folder as <folder>/<name>.
  explicit DaemonProcess(const std::string& binary, std::string name = "QarvelD");
  ~DaemonProcess();  // kills a daemon still running

  const std::string& dir() const { return dir_.path(); }
  std::string path(const std::string& name) const { return dir_ / name; }
  std::string binary() const { return dir_ / name_; }
  std::string configPath() const { return dir_ / (name_ + ".cnf"); }
  std::string logPath() const { return dir_ / (name_ + ".log"); }
  std::string socketPath() const { return dir_ / "QarvelD.Control.Pipe"; }

  void writeConfig(const std::string& text) const;
  // Starts the daemon with `args`; the environment gets QARVEL_PIPE_DIR = the
  // folder, TZ=UTC and `extraEnv` on top of this process's environment.
  void start(const std::vector<std::string>& args = {},
             const std::map<std::string, std::string>& extraEnv = {});
  // A program (full path) and its arguments that start() runs the daemon
  // through, such as unshare: it must exec the daemon in its own process, so
  // that pid() is the daemon's.
  void setLauncher(std::vector<std::string> launcher) { launcher_ = std::move(launcher); }
  // Waits for the exit; answers the exit code, or -1 on time-out, or 1000 +
  // signal number when it was killed.
  int waitExit(std::chrono::milliseconds timeout = std::chrono::seconds(30));
  void signal(int number) const;
  bool running();
  pid_t pid() const { return pid_; }

  std::string log() const { return ReadFile(logPath()); }
  // The log's lines without their time stamp: "[000] text".
  std::vector<std::string> logLines() const;
  bool waitForLog(const std::string& text,
                  std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
  std::string stdoutText() const { return ReadFile(dir_ / ".stdout"); }
  std::string stderrText() const { return ReadFile(dir_ / ".stderr"); }

 private:
  TempDir dir_;
  std::string name_;
  std::vector<std::string> launcher_;
  pid_t pid_ = -1;
  int status_ = 0;
  bool reaped_ = true;
};

}  // namespace qarvel_test
