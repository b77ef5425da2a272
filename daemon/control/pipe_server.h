// The control pipe's server: the body of the ControlScheduler thread.
//
// It creates the pipe named by message 84 (retrying every second, reporting
// only the first failure) and waits for clients. Each client is served on a
// thread of its own, so that an idle or slow client never delays another:
// its requests are read one read at a time and run (see pipe_request.h) one
// at a time across all clients, and each answer is written after the request
// has let go of the command lock. Clients of other users (not root) are
// disconnected without an answer and logged; so are clients beyond
// kMaxPipeClients at once.
//
// A client thread that has served its client waits a moment for the next
// one, so that a new connection seldom costs a thread start.
//
// Each connection has its own deadlines: a client that sends nothing, or
// reads no answer, for ClientTimeout seconds is disconnected, and so is one
// whose reads have not made a request that is answered within ClientTimeout
// seconds of its first byte (a client that trickles bytes cannot hold its
// connection either).
//
// run() belongs to the ControlScheduler thread and returns once every client
// thread has ended; stop() is called from the main thread at shut-down and
// makes run() return promptly (after the requests that are running, if any),
// even before run() has started.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

#include "daemon/control/pipe_request.h"
#include "platform/local_pipe.h"

class JobEvents;

// The most clients served at once.
constexpr size_t kMaxPipeClients = 16;

class PipeServer {
 public:
  // `events` (none: nobody) hears of every request with its client's user;
  // `wakeQueue` asks for an early queue pass (RetryById).
  explicit PipeServer(const ControlContext& context, JobEvents* events = nullptr,
                      std::function<void()> wakeQueue = {})
      : context_(context), events_(events), wakeQueue_(std::move(wakeQueue)) {}
  PipeServer(const PipeServer&) = delete;
  PipeServer& operator=(const PipeServer&) = delete;
  ~PipeServer();

  void run();
  void stop() { server_.wake(); }

 private:
  // Creates the pipe; false when stopped first.
  bool create();
  // Runs the requests of one client until it goes or the server is stopped.
  void serve(LocalPipe& client, uint32_t peerUid);
  // A client just connected, for a client thread.
  struct Handed {
    LocalPipe pipe;
    uint32_t peerUid = 0;
  };
  // Hands a client just connected to a waiting client thread or starts one;
  // false when there is no room for one (the client is then let go).
  bool startClient(LocalPipe client, uint32_t peerUid);
  // The body of a client thread: serves `next`, then waits up to kIdleMs for
  // another client handed over before it ends.
  void serveClients(Handed next);
  void waitForClients();

  // How long a client thread waits for the next client: long enough for a
  // script that asks again and again, short enough that an idle daemon keeps
  // no thread.
  static constexpr uint32_t kIdleMs = 1000;

  ControlContext context_;
  JobEvents* events_;
  std::function<void()> wakeQueue_;
  LocalPipeServer server_;
  std::mutex commands_;  // held while a request runs: one at a time
  std::mutex clientsLock_;
  std::condition_variable clientsDone_;
  std::condition_variable clientWaiting_;  // a client handed over, or closing
  size_t clients_ = 0;  // client threads under way, the waiting ones included
  size_t idle_ = 0;     // client threads waiting for a client
  std::deque<Handed> handed_;  // clients handed over, not yet taken
  bool closing_ = false;  // run() is ending: waiting threads end
};
