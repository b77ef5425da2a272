// A temporary directory for the platform tests, removed with its contents when
// the test ends. Header only: each platform test is a program of its own.
#pragma once

#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

class TestTempDir {
 public:
  explicit TestTempDir(const char* base = nullptr) {
    std::string pattern = base ? base : (getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp");
    pattern += "/qarvel-platform-XXXXXX";
    if (mkdtemp(pattern.data())) path_ = pattern;
  }
  ~TestTempDir() {
    if (!path_.empty()) {
      nftw(path_.c_str(), [](const char* p, const struct stat*, int, struct FTW*) { return remove(p); },
           16, FTW_DEPTH | FTW_PHYS);
    }
  }
  TestTempDir(const TestTempDir&) = delete;
  TestTempDir& operator=(const TestTempDir&) = delete;

  bool ok() const { return !path_.empty(); }
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};
