// What the control pipe tests share: a daemon in miniature (a test context,
// published settings over a temporary folder, a queue whose runs
// are played by a fake runner) with the real pipe server on its own thread,
// and a client that speaks raw request bytes over the real socket.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "daemon/config/settings.h"
#include "daemon/control/pipe_server.h"
#include "daemon/messages/message_catalog.h"
#include "daemon/queue/job_runner.h"
#include "daemon/queue/queshed.h"
#include "platform/files.h"
#include "platform/local_pipe.h"
#include "platform/semaphores.h"
#include "tests/support/fake_job_runner.h"
#include "tests/support/pipe_answer.h"
#include "tests/support/test_context.h"

namespace control_test {

constexpr uint8_t kJobGroup = 0x80, kQueueGroup = 0x40, kDaemonGroup = 0x10, kListGroup = 0x08;

// Polls `condition` every 10 ms until it holds or 20 seconds pass.
template <typename Condition>
bool WaitFor(Condition condition) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return condition();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

inline std::string ReadFileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFileText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// The request bytes a client writes: marker, option, command, reserved,
// group, parameter length (little-endian) and the parameter.
inline std::string Request(uint8_t group, uint8_t command, uint8_t option = 0,
                           std::string_view parameter = {}) {
  std::string bytes = {'\x1b', static_cast<char>(option), static_cast<char>(command), '\0',
                       static_cast<char>(group)};
  uint32_t length = static_cast<uint32_t>(parameter.size());
  for (int i = 0; i < 4; ++i) bytes += static_cast<char>((length >> (8 * i)) & 0xFF);
  bytes.append(parameter);
  return bytes;
}

// Catalog message `n` with its arguments filled in.
inline std::string Msg(uint32_t n, ...) {
  char text[2048];
  va_list args;
  va_start(args, n);
  std::vsnprintf(text, sizeof text, MessageText(n), args);
  va_end(args);
  return text;
}

// A connection of the test's own, answers read up to their closing ESC.
class RawClient {
 public:
  bool open() { return pipe_.open(MessageText(84)) == NO_ERROR; }
  void send(const std::string& bytes) { ASSERT_EQ(trySend(bytes), NO_ERROR); }
  ApiRet trySend(const std::string& bytes) { return pipe_.write(bytes.data(), bytes.size()); }
  // The bytes with an open file handed over, as QarvelCtl add sends them.
  std::string exchangeWithFile(const std::string& bytes, const File& file) {
    EXPECT_EQ(pipe_.writeWithFile(bytes.data(), bytes.size(), file), NO_ERROR);
    return answer();
  }
  // Everything up to and including the next ESC; what came so far when the
  // server closed first.
  std::string answer() {
    for (;;) {
      if (std::optional<std::string> one = TakeAnswer(pending_)) return *one;
      char bytes[4096];
      size_t got = 0;
      if (pipe_.read(bytes, sizeof bytes, got, 20000) != NO_ERROR || got == 0) {
        std::string rest;
        rest.swap(pending_);
        return rest;
      }
      pending_.append(bytes, got);
    }
  }
  // Whatever one read delivers.
  std::string some() {
    char bytes[64];
    size_t got = 0;
    if (pipe_.read(bytes, sizeof bytes, got, 20000) != NO_ERROR) return {};
    return std::string(bytes, got);
  }
  std::string exchange(const std::string& bytes) {
    send(bytes);
    return answer();
  }
  // Whether the server has closed this connection (no further bytes).
  bool closedByServer() {
    char byte;
    size_t got = 0;
    ApiRet rc = pipe_.read(&byte, 1, got, 20000);
    return (rc == NO_ERROR && got == 0) || rc == ERROR_PIPE_NOT_CONNECTED;
  }
  void finishWriting() { pipe_.finishWriting(); }
  void close() { pipe_.close(); }

 private:
  LocalPipe pipe_;
  std::string pending_;
};

class ControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "qarvel-control-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    std::filesystem::create_directories(dir_ + "/jobs");
    std::filesystem::create_directories(dir_ + "/down");
    std::filesystem::create_directories(dir_ + "/home");
    setenv("QARVEL_PIPE_DIR", dir_.c_str(), 1);
    setenv("TZ", "UTC", 1);
    tzset();

    auto settings = std::make_shared<Settings>();
    settings->Directory = dir_;
    settings->JobPath = dir_ + "/jobs";
    settings->Download = dir_ + "/down";
    settings->UserHome = dir_ + "/home";
    settings->Log = dir_ + "/daemon.log";
    settings->LimitProcess = 2;
    settings->Interval = 60;
    settings->LocalInterval = 60;
    settings->Repeat = 3;
    settings->HoldTime = 3600;
    settings->Valid = 1;
    context_.settings.publish(settings);

    queue_ = std::make_unique<JobQueue>(context_.queue(), runner_);
    runner_.queue = queue_.get();
  }

  void TearDown() override {
    stopServer();
    // The shut-down kills the runs still going; their ends report into the
    // queue, so they are waited for before it goes.
    queue_->shutdown();
    runner_.joinEnders();
    queue_.reset();
    context_.settings.publish(nullptr);
    unsetenv("QARVEL_PIPE_DIR");
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  std::string socketPath() const { return dir_ + "/QarvelD.Control.Pipe"; }

  // Publishes the settings again with another ClientTimeout.
  void setClientTimeout(uint16_t seconds) {
    context_.changeSettings([seconds](Settings& settings) { settings.ClientTimeout = seconds; });
  }

  // Starts the server and waits until it answers.
  void startServer() {
    server_ = std::make_unique<PipeServer>(control());
    serverThread_ = std::thread([this] { server_->run(); });
    // The file appears when the socket is bound, a moment before it listens.
    ASSERT_TRUE(WaitFor([this] {
      RawClient probe;
      return probe.open();
    }));
  }
  void stopServer() {
    if (!server_) return;
    server_->stop();
    serverThread_.join();
    server_.reset();
  }

  // One request on a connection of its own, as the control client sends it.
  std::string ask(const std::string& bytes) {
    RawClient client;
    EXPECT_TRUE(client.open());
    return client.exchange(bytes);
  }

  // Puts a job file into JobPath and takes it into the queue.
  Job* addJob(const std::string& user, const std::string& url) {
    std::string path = dir_ + "/jobs/" + user + "." + std::to_string(++jobFiles_) + ".job";
    WriteFileText(path, "User " + user + "\nURL " + url + "\n");
    SemLock lock(context_.QueueMutex);
    Job* job = queue_->addJobFile(path);
    EXPECT_NE(job, nullptr) << path;
    return job;
  }
  void schedule() { queue_->schedule(); }
  // Fixed run times, so that job lines can be compared byte for byte.
  void setTimes(Job* job, int32_t begin, int32_t end) {
    SemLock lock(context_.QueueMutex);
    job->BeginTime = begin;
    job->EndTime = end;
  }
  uint32_t queueCount() {
    SemLock lock(context_.QueueMutex);
    return queue_->count();
  }
  std::string log() const { return ReadFileText(dir_ + "/daemon.log"); }
  // What the control commands of this miniature daemon work with.
  ControlContext control() {
    return ControlContext{*queue_, context_.log, context_.settings, context_.StopEvent, context_.RescanEvent};
  }

  std::string dir_;
  TestContext context_;
  FakeJobRunner runner_{context_.QueueMutex};
  std::unique_ptr<JobQueue> queue_;
  std::unique_ptr<PipeServer> server_;
  std::thread serverThread_;
  int jobFiles_ = 0;
};

}  // namespace control_test
