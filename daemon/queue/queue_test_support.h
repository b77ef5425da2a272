// Shared pieces of the queue tests: a temporary folder with the daemon's
// directories, a context whose published settings point into it, and the log
// read back.
#pragma once

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "daemon/config/settings.h"
#include "daemon/config/test_support.h"
#include "daemon/queue/job.h"
#include "daemon/messages/message_catalog.h"
#include "platform/semaphores.h"
#include "tests/support/test_context.h"

class QueueEnvironment : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir.path().empty());
    for (const char* sub : {"jobs", "in", "home", "special"}) std::filesystem::create_directory(dir / sub);
    auto settings = std::make_shared<Settings>();
    settings->JobPath = dir / "jobs";
    settings->Download = dir / "in";
    settings->UserHome = dir / "home";
    settings->SpecJobPath = dir / "special";
    settings->Log = dir / "queue.log";
#if QARVEL_BINLOG
    settings->BinLog = dir / "history.bin";
#endif
    settings->LimitProcess = 2;
    settings->Repeat = 3;
    settings->HoldTime = 60;
    settings->LocalInterval = 1;
    settings->Valid = 1;
    context.settings.publish(settings);
  }

  void TearDown() override { context.settings.publish(nullptr); }

  // Publishes a changed copy of the current settings.
  void changeSettings(const std::function<void(Settings&)>& edit) { context.changeSettings(edit); }
  std::shared_ptr<const Settings> settings() const { return context.settings.inForce(); }
  Logger& log() { return context.log; }

  // Reads a job file as the daemon does, its problems reported into the log.
  JobSpec readJob(const std::string& path, bool* readable = nullptr) {
    JobFileProblems problems;
    JobSpec jobSpec = JobSpec::readFile(path, *settings(), problems);
    ReportJobFileProblems(context.log, path, problems);
    if (readable) *readable = problems.readable();
    return jobSpec;
  }

  std::string jobPath(const std::string& name) const { return dir / ("jobs/" + name); }

  std::string writeJob(const std::string& name, const std::string& text) {
    std::string path = jobPath(name);
    WriteTextFile(path, text);
    return path;
  }

  // Reads the path set in SetUp; a `Log` changed through changeSettings is not followed.
  std::vector<LoggedLine> logLines() const { return ReadLogLines(dir / "queue.log"); }

  // How many log lines read exactly `text` (with `code` unless it is -1).
  int logged(const std::string& text, long code = -1) const {
    int n = 0;
    for (const LoggedLine& line : logLines()) {
      if (line.text == text && (code < 0 || line.code == static_cast<uint32_t>(code))) ++n;
    }
    return n;
  }
  // Compares the catalog text with its placeholders unexpanded; a message that takes arguments
  // goes through Format and then logged.
  int loggedMessage(uint32_t message, long code = -1) const { return logged(MessageText(message), code); }

  // The arguments must match the message's placeholders in type and order; text beyond 1023
  // characters is cut off.
  static std::string Format(uint32_t message, ...) {
    char buffer[1024];
    va_list args;
    va_start(args, message);
    vsnprintf(buffer, sizeof buffer, MessageText(message), args);
    va_end(args);
    return buffer;
  }

  static bool Exists(const std::string& path) { return std::filesystem::exists(path); }

  ConfigTempDir dir;
  TestContext context;
};
