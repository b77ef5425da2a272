// Helpers of the log and history tests: a temporary folder, whole-file reads,
// a LogMutex that counts how often it is taken, and writes cut short by a file
// size limit.
#pragma once

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/semaphores.h"

namespace log_test {

class CountingMutex : public MutexSem {
 public:
  ApiRet Request(int32_t timeoutMs) override {
    ++requests;
    return MutexSem::Request(timeoutMs);
  }
  std::atomic<int> requests{0};
};

inline std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs `write` in a child process whose files cannot grow past `limit`
// bytes: the write that crosses it comes out short and the next one fails,
// the way a full disk cuts a write at any byte. False when the child did not
// end normally.
template <typename Write>
bool WithFileSizeLimit(uint64_t limit, Write write) {
  const pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    std::signal(SIGXFSZ, SIG_IGN);  // the write fails instead of killing the process
    rlimit size{};
    getrlimit(RLIMIT_FSIZE, &size);
    size.rlim_cur = static_cast<rlim_t>(limit);
    if (setrlimit(RLIMIT_FSIZE, &size) != 0) _exit(2);
    write();
    _exit(0);
  }
  int status = 0;
  return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A fresh folder of its own, and a counting mutex to serve as LogMutex.
class LogFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "qarvel-log-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::filesystem::path dir_;
  CountingMutex mutex_;
};

}  // namespace log_test
