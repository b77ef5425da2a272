// Helpers of the log and history tests: a temporary folder, whole-file reads
// and a LogMutex that counts how often it is taken.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "daemon/core/globals.h"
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

// A fresh folder of its own, and a counting LogMutex installed for the test.
class LogFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "qarvel-log-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    LogMutex = &mutex_;
  }
  void TearDown() override {
    LogMutex = nullptr;
    std::filesystem::remove_all(dir_);
  }

  std::filesystem::path dir_;
  CountingMutex mutex_;
};

}  // namespace log_test
