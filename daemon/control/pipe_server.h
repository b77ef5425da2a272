// The control pipe's server: the body of the ControlSheduler thread.
//
// It creates the pipe named by message 84 (retrying every second, reporting
// only the first failure), waits for a client, reads its requests one read at
// a time, runs each (see pipe_request.h) and, when the client goes, waits for
// the next. Clients that connect while one is served, and clients of other
// users (not root), are disconnected without an answer; the latter are logged.
// A client that sends nothing, or reads no answer, for ClientTimeout seconds
// is disconnected too.
//
// run() belongs to the ControlSheduler thread; stop() is called from the main
// thread at shut-down and makes run() return promptly (after the request that
// is running, if any), even before run() has started.
#pragma once

#include <cstddef>

#include "platform/local_pipe.h"

class JobEvents;

class PipeServer {
 public:
  // `events` (none: nobody) hears of every request with its client's user.
  explicit PipeServer(JobEvents* events = nullptr) : events_(events) {}
  PipeServer(const PipeServer&) = delete;
  PipeServer& operator=(const PipeServer&) = delete;

  void run();
  void stop() { server_.wake(); }

 private:
  // Creates the pipe; false when stopped first.
  bool create();
  // Runs the requests of one client until it goes or the server is stopped.
  void serve(LocalPipe& client, uint32_t peerUid);

  JobEvents* events_;
  LocalPipeServer server_;
  char buffer_[kPipeReadSize + 1];  // the read and the NUL after it
};
