// Shared pieces of the job running tests: a temporary daemon tree (download
// and home directories, a log) with its settings published, jobs built from
// values, and small shell scripts that stand in for mail programs and record
// their arguments.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "daemon/config/settings.h"
#include "daemon/config/text_helpers.h"
#include "daemon/queue/job.h"
#include "platform/processes.h"
#include "platform/semaphores.h"
#include "tests/support/daemon_fixture.h"
#include "tests/support/test_context.h"

using qarvel_test::ReadFile;
using qarvel_test::WriteFile;

struct LoggedLine {
  uint32_t code;
  std::string text;
};

// The coded lines of a log (" 07 Mar 14:05:09 [000] text" CR LF); the empty
// lines that follow a system message text are left out.
inline std::vector<LoggedLine> ReadLogLines(const std::string& path) {
  std::vector<LoggedLine> lines;
  std::string text = ReadFile(path);
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find("\r\n", start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    size_t open = line.find(" [");
    size_t close = open == std::string::npos ? open : line.find("] ", open);
    if (close != std::string::npos) {
      lines.push_back({static_cast<uint32_t>(std::stoul(line.substr(open + 2, close - open - 2))),
                       line.substr(close + 2)});
    }
    start = end + 2;
  }
  return lines;
}

class ExecTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(tmp_.path().empty());
    BecomeSubreaper();
    std::filesystem::create_directories(download());
    std::filesystem::create_directories(home());
    settings.Download = download();
    settings.UserHome = home();
    settings.DownloadURL = "ftp://files.example/in";
    settings.UserHomeURL = "ftp://files.example/home";
    settings.Log = logFile();
    settings.ConfirmTemplate = root() + "/QarvelD.confirm";
    publish();
  }
  void TearDown() override {
    if (HasFailure()) std::cerr << "log:\n" << ReadFile(logFile());
    context.settings.publish(nullptr);
  }

  // Makes the changes to `settings` visible to the code under test.
  void publish() { context.settings.publish(std::make_shared<const Settings>(settings)); }
  // The dated folder's name as a MoveDate delivery forms it now.
  std::string dateDir() const {
    ApiRet rc = NO_ERROR;
    return DateDirName(settings.FormatDirDate, rc);
  }

  TestContext context;
  Logger& log = context.log;

  std::string root() const { return tmp_.path(); }
  std::string download() const { return root() + "/in"; }
  std::string home() const { return root() + "/home"; }
  std::string logFile() const { return root() + "/QarvelD.log"; }

  // A job of `user` for `url`, whose local file is `file`, as the job file
  // reader builds it.
  std::unique_ptr<Job> makeJob(const std::string& user, const std::string& url,
                               const std::string& file, PathMode path = PathMode::None) {
    auto job = std::make_unique<Job>();
    job->jobSpec.User = user;
    job->jobSpec.URL = url;
    job->jobSpec.Path = path;
    job->jobSpec.EMail = user + "@mail.example";
    job->jobSpec.File = file;
    job->jobSpec.Log = home() + "/" + user + "/log/" + file;
    job->jobSpec.FileJobName = root() + "/jobs/" + user + ".job";
    return job;
  }

  // An executable shell script in the test folder; answers its path.
  std::string script(const std::string& name, const std::string& body) {
    std::string path = root() + "/" + name;
    WriteFile(path, "#!/bin/sh\n" + body + "\n");
    ::chmod(path.c_str(), 0755);
    return path;
  }
  // A script that writes each of its arguments on a line of `<name>.args`
  // and ends with `exitCode`.
  std::string recorder(const std::string& name, int exitCode = 0) {
    return script(name, "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + argsFile(name) +
                            "'\nexit " + std::to_string(exitCode));
  }
  std::string argsFile(const std::string& name) const { return root() + "/" + name + ".args"; }
  std::vector<std::string> recordedArgs(const std::string& name) const {
    std::vector<std::string> args;
    std::string text = ReadFile(argsFile(name));
    for (size_t start = 0; start < text.size();) {
      size_t end = text.find('\n', start);
      args.push_back(text.substr(start, end - start));
      start = end + 1;
    }
    return args;
  }

  // The log's lines whose code is `code` and whose text contains `part`.
  size_t logged(uint32_t code, const std::string& part) const {
    size_t n = 0;
    for (const LoggedLine& line : ReadLogLines(logFile())) {
      if (line.code == code && line.text.find(part) != std::string::npos) ++n;
    }
    return n;
  }

  // Polls `condition` for up to a minute.
  // True once `pid` is no child of this process any more: ended and reaped.
  // Its number may already belong to another process on a busy machine.
  static bool childGone(uint32_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t nameEnd = text.rfind(')');  // the name may hold blanks and parentheses
    if (nameEnd == std::string::npos) return true;
    char state = 0;
    long parent = 0;
    std::istringstream(text.substr(nameEnd + 1)) >> state >> parent;
    return parent != static_cast<long>(::getpid());
  }

  static bool eventually(const std::function<bool()>& condition) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!condition()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

  Settings settings;

 private:
  qarvel_test::TempDir tmp_;
};
