// Fuzzes the control pipe's request handling with the bytes of one read (at
// most 1024), dispatched against a small queue over the real socket.
// Properties: no crash and no read outside the bytes received; a read with a
// marker always gets an answer that ends with ESC, and one ESC only, unless
// the request itself carried more; a read without a marker gets no answer.
//
// Every input starts from the same queue: a held job, an exited job that
// waits to be deleted and two passive jobs. No job is running, so that a
// clear does not wait for downloads to end.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "daemon/config/settings.h"
#include "daemon/control/pipe_request.h"
#include "daemon/messages/message_catalog.h"
#include "daemon/queue/job_runner.h"
#include "daemon/queue/queshed.h"
#include "platform/local_pipe.h"
#include "platform/semaphores.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

// No job is ever started here; a start is only recorded.
class IdleRunner : public JobRunner {
 public:
  ApiRet start(Job&) override { return NO_ERROR; }
  void kill(Job&) override {}
  void abandon(std::unique_ptr<Job> job) override { abandoned_.push_back(std::move(job)); }

 private:
  std::vector<std::unique_ptr<Job>> abandoned_;
};

struct Job0 {
  const char* user;
  const char* url;
};
// The held job comes first and the deleted one second: a pass places them
// before it reaches the passive ones.
constexpr Job0 kJobs[] = {
    {"alice", "http://127.0.0.1/a.zip"},
    {"bob", "ftp://host/pub/b.tar"},
    {"\x8f\xe0\xa8", "http://127.0.0.1/x%1B"},  // a Cyrillic user; an escaped ESC in the URL
    {"dave", "HTTP://Host/p;r?q#f"},
};

std::string gJobs;
IdleRunner* gRunner = nullptr;
JobQueue* gQueue = nullptr;
LocalPipeServer* gServer = nullptr;
LocalPipe* gServerEnd = nullptr;
LocalPipe* gClient = nullptr;

Job* AddJob(int index) {
  const std::string path = gJobs + "/job" + std::to_string(index) + ".job";
  fuzz::WriteBytes(path, std::string("User ") + kJobs[index].user + "\nURL " + kJobs[index].url + "\n");
  SemLock lock(fuzz::RunContext().QueueMutex);
  return gQueue->addJobFile(path);
}

void ResetQueue() {
  gQueue->clear(true);
  std::error_code ignored;
  std::filesystem::remove_all(gJobs, ignored);
  std::filesystem::create_directories(gJobs);
  Job* held = AddJob(0);
  Job* deleted = AddJob(1);
  {
    SemLock lock(fuzz::RunContext().QueueMutex);
    if (held) (void)gQueue->markHold(*held);
    if (deleted) (void)gQueue->markDelete(*deleted);
  }
  gQueue->schedule();
  AddJob(2);
  AddJob(3);
}

std::string DrainAnswer() {
  std::string answer;
  char bytes[4096];
  for (;;) {
    size_t got = 0;
    if (gClient->read(bytes, sizeof bytes, got, 0) != NO_ERROR || got == 0) return answer;
    answer.append(bytes, got);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::Scratch& scratch = fuzz::RunScratch();
  setenv("QARVEL_PIPE_DIR", scratch.path().c_str(), 1);
  std::filesystem::create_directories(scratch / "cwd");
  std::filesystem::current_path(scratch / "cwd");  // relative AddJob paths name nothing
  gJobs = scratch / "jobs";
  auto settings = std::make_shared<Settings>();
  settings->Directory = scratch.path();
  settings->JobPath = gJobs;
  settings->Download = scratch / "down";
  settings->UserHome = scratch / "home";
  settings->Log = "/dev/null";
  settings->LimitProcess = 2;
  settings->Interval = 60;
  settings->LocalInterval = 60;
  settings->Repeat = 3;
  settings->HoldTime = 3600;
  settings->Valid = 1;
  fuzz::RunContext().settings.publish(settings);

  gRunner = new IdleRunner;
  gQueue = new JobQueue(fuzz::RunContext().queue(), *gRunner);

  gServer = new LocalPipeServer;
  gServerEnd = new LocalPipe;
  gClient = new LocalPipe;
  uint32_t peer = 0;
  fuzz::Check(gServer->create(MessageText(84)) == NO_ERROR, "the pipe can be created");
  fuzz::Check(gClient->open(MessageText(84)) == NO_ERROR, "a client can connect");
  fuzz::Check(gServer->connect(*gServerEnd, peer) == NO_ERROR, "the server takes the client");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kPipeReadSize) return -1;  // more than one read delivers
  ResetQueue();
  const char* bytes = reinterpret_cast<const char*>(data);
  const char* marker = size > 0 ? static_cast<const char*>(std::memchr(bytes, 0x1B, size)) : nullptr;

  TestContext& context = fuzz::RunContext();
  const ControlContext control{*gQueue, context.log, context.settings, context.StopEvent, context.RescanEvent};
  PipeRequest request(control, bytes, size, *gServerEnd);
  (void)request.dispatch();
  const std::string answer = DrainAnswer();

  if (marker == nullptr) {
    fuzz::Check(answer.empty(), "a read without a marker gets no answer");
    return 0;
  }
  fuzz::Check(!answer.empty() && answer.back() == '\x1b', "every request gets an answer that ends with ESC");
  const size_t after = static_cast<size_t>(marker - bytes) + 1;
  const bool moreEscapes = std::memchr(marker + 1, 0x1B, size - after) != nullptr;
  if (!moreEscapes)
    fuzz::Check(answer.find('\x1b') == answer.size() - 1, "an answer holds no ESC before its end");
  return 0;
}
