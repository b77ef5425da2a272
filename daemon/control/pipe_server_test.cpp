// The pipe server as a client sees it: what one read makes of the bytes
// received, clients served side by side with deadlines of their own,
// creation while another server holds the name, and a prompt end at
// shut-down.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "daemon/control/control_test_fixture.h"

namespace control_test {
namespace {

std::string Ping() { return Request(0, 0, 0x01); }
std::string Version() { return Request(kListGroup, 0x20); }
constexpr const char* kVersionAnswer = "28.07.1999 #2.1.2\n\x1b";

// A header whose parameter length says `length`, followed by `present` bytes.
std::string HoldClaiming(uint32_t length, size_t present) {
  std::string bytes = Request(kJobGroup, 0x10, 0, std::string(present, 'u'));
  for (int i = 0; i < 4; ++i) bytes[5 + i] = static_cast<char>((length >> (8 * i)) & 0xFF);
  return bytes;
}

size_t CountOf(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class PipeServerTest : public ControlTest {};

TEST_F(PipeServerTest, EachReadIsTakenAsOneRequestFromItsMarker) {
  startServer();
  struct Case {
    const char* what;
    std::string bytes;
    std::string answer;
  } cases[] = {
      {"a second request in the same read is not run", Ping() + Version(), Msg(59)},
      {"marker alone", "\x1b", Msg(57)},
      {"ping bit, header cut short", std::string("\x1b\x01", 2), Msg(57)},
      {"eight header bytes", Ping().substr(0, 8), Msg(57)},
      {"parameter reaches past the read", HoldClaiming(50, 3), Msg(57)},
      {"parameter length near 4 GiB", HoldClaiming(0xFFFFFFFFu, 3), Msg(57)},
      {"parameter one byte short", HoldClaiming(11, 10), Msg(57)},
      {"whole parameter", HoldClaiming(10, 10), Msg(63)},
      {"length of a command without parameter ignored",
       Ping().substr(0, 5) + std::string("\xff\xff\xff\xff", 4), Msg(59)},
      {"version with a length and no parameter", Version().substr(0, 5) + std::string("\x10\0\0\0", 4),
       kVersionAnswer},
      {"stray CR LF before the marker", "\r\n" + Ping(), Msg(59)},
      {"text before the marker", "hello " + Version(), kVersionAnswer},
  };
  RawClient client;
  ASSERT_TRUE(client.open());
  for (const Case& c : cases) {
    EXPECT_EQ(client.exchange(c.bytes), c.answer) << c.what;
    // The connection serves the next request normally: nothing was left over.
    EXPECT_EQ(client.exchange(Version()), kVersionAnswer) << c.what;
  }
}

TEST_F(PipeServerTest, ReadWithoutMarkerGetsNoAnswer) {
  startServer();
  RawClient client;
  ASSERT_TRUE(client.open());
  client.send("no marker in here\r\n");
  client.send(std::string(300, '\x1a'));
  client.finishWriting();
  // The server reads to the end of what was sent and disconnects, silently.
  EXPECT_EQ(client.answer(), "");
  EXPECT_TRUE(client.closedByServer());
}

TEST_F(PipeServerTest, OversizedWriteIsReadAtMostAKilobyteAtATime) {
  startServer();
  RawClient client;
  ASSERT_TRUE(client.open());
  // 9 + 1015 bytes is the largest request that fits one read.
  EXPECT_EQ(client.exchange(HoldClaiming(1015, 1015)), Msg(63));
  // Claiming and sending 1991 bytes: the first read ends 967 bytes early;
  // the rest, holding no marker, is answered by nobody.
  EXPECT_EQ(client.exchange(HoldClaiming(1991, 1991)), Msg(57));
  EXPECT_EQ(client.exchange(Ping()), Msg(59));
}

// How long `client` takes to get the answer to a ping, in milliseconds.
double PingMs(RawClient& client) {
  const auto begin = std::chrono::steady_clock::now();
  EXPECT_EQ(client.exchange(Ping()), Msg(59));
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();
}

// The quickest of a few pings: one slow turn of a loaded machine is no delay
// that the server made.
double BestPingMs(RawClient& client) {
  double best = 1e9;
  for (int i = 0; i < 5; ++i) best = std::min(best, PingMs(client));
  return best;
}

TEST_F(PipeServerTest, IdleClientDelaysNoOtherAndBothAreServed) {
  setClientTimeout(30);
  startServer();
  RawClient idle;
  ASSERT_TRUE(idle.open());
  ASSERT_EQ(idle.exchange(Ping()), Msg(59));  // connected and served, then silent
  RawClient other;
  ASSERT_TRUE(other.open());
  EXPECT_LT(BestPingMs(other), 100.0) << "an idle client held the server";
  // The idle one is still served just as fast.
  EXPECT_LT(BestPingMs(idle), 100.0);
  // A client that sent half a request and stopped holds nobody either.
  RawClient half;
  ASSERT_TRUE(half.open());
  half.send("xx");
  EXPECT_LT(BestPingMs(other), 100.0);
}

TEST_F(PipeServerTest, ClientTricklingBytesIsLetGoAtItsRequestDeadline) {
  setClientTimeout(1);
  startServer();
  RawClient slow;
  ASSERT_TRUE(slow.open());
  // A byte every 300 ms: never silent for a whole second, never a request.
  const auto begin = std::chrono::steady_clock::now();
  bool open = true;
  for (int i = 0; i < 20 && open; ++i) {
    open = slow.trySend("x") == NO_ERROR;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  EXPECT_TRUE(slow.closedByServer());
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(4)) << "let go only after the whole trickle";
  EXPECT_EQ(ask(Ping()), Msg(59));
}

TEST_F(PipeServerTest, ClientsBeyondTheLimitAreDisconnectedUnanswered) {
  startServer();
  std::vector<std::unique_ptr<RawClient>> held;
  for (size_t i = 0; i < kMaxPipeClients; ++i) {
    // The threads of the start's probes may not all have ended yet.
    ASSERT_TRUE(WaitFor([&] {
      auto client = std::make_unique<RawClient>();
      if (!client->open() || client->trySend(Ping()) != NO_ERROR || client->answer() != Msg(59)) return false;
      held.push_back(std::move(client));
      return true;
    })) << i;
  }
  RawClient extra;
  ASSERT_TRUE(extra.open());
  ApiRet sent = extra.trySend(Version());  // may find the connection already gone
  EXPECT_TRUE(sent == NO_ERROR || sent == ERROR_PIPE_NOT_CONNECTED) << sent;
  EXPECT_EQ(extra.answer(), "");
  held.pop_back();
  EXPECT_TRUE(WaitFor([this] {
    RawClient next;
    return next.open() && next.trySend(Version()) == NO_ERROR && next.answer() == kVersionAnswer;
  }));
}

TEST_F(PipeServerTest, NewConnectionForEveryRequest) {
  startServer();
  for (int i = 0; i < 100; ++i) ASSERT_EQ(ask(Ping()), Msg(59)) << i;
}

TEST_F(PipeServerTest, ClientThatLeavesBeforeItsAnswerDoesNotStopTheServer) {
  for (int i = 0; i < 200; ++i) addJob("u" + std::to_string(i), "http://h/" + std::to_string(i));
  startServer();
  for (int i = 0; i < 5; ++i) {
    RawClient gone;
    ASSERT_TRUE(gone.open());
    gone.send(Request(kListGroup, 0x80));
    gone.close();
  }
  EXPECT_EQ(ask(Ping()), Msg(59));
}

TEST_F(PipeServerTest, BusyNameIsReportedOnceAndTakenOverOnceFree) {
  auto holder = std::make_unique<LocalPipeServer>();
  ASSERT_EQ(holder->create(MessageText(84)), NO_ERROR);
  // Every retry of the daemon's server probes the holder; count them.
  std::promise<void> probedThrice;
  std::thread holding([&] {
    int probes = 0;
    for (;;) {
      LocalPipe probe;
      uint32_t uid;
      if (holder->connect(probe, uid) != NO_ERROR) return;
      if (++probes == 3) probedThrice.set_value();
    }
  });
  server_ = std::make_unique<PipeServer>(control());
  serverThread_ = std::thread([this] { server_->run(); });

  EXPECT_EQ(probedThrice.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(CountOf(log(), "DosCreateNPipe"), 1u);

  holder->wake();
  holding.join();
  holder.reset();  // the name is free: the next retry takes it
  RawClient client;
  EXPECT_TRUE(WaitFor([&] { return client.open(); }));
  EXPECT_EQ(client.exchange(Ping()), Msg(59));
  EXPECT_EQ(CountOf(log(), "DosCreateNPipe"), 1u);
}

TEST_F(PipeServerTest, StopEndsTheServerInEveryState) {
  auto stopsPromptly = [this](const char* state) {
    auto done = std::async(std::launch::async, [this] {
      server_->stop();
      serverThread_.join();
    });
    EXPECT_EQ(done.wait_for(std::chrono::seconds(20)), std::future_status::ready) << state;
    done.get();
    server_.reset();
  };

  startServer();  // waiting for a client
  stopsPromptly("waiting for a client");
  EXPECT_FALSE(std::filesystem::exists(socketPath()));

  startServer();
  RawClient idle;
  ASSERT_TRUE(idle.open());
  ASSERT_EQ(idle.exchange(Ping()), Msg(59));  // connected, waiting for its next request
  stopsPromptly("serving a client");
  EXPECT_TRUE(idle.closedByServer());

  // Stopped before it ever ran: run returns at once.
  server_ = std::make_unique<PipeServer>(control());
  server_->stop();
  serverThread_ = std::thread([this] { server_->run(); });
  stopsPromptly("stopped before running");

  // Retrying while another server holds the name.
  LocalPipeServer holder;
  ASSERT_EQ(holder.create(MessageText(84)), NO_ERROR);
  server_ = std::make_unique<PipeServer>(control());
  serverThread_ = std::thread([this] { server_->run(); });
  ASSERT_TRUE(WaitFor([this] { return log().find("DosCreateNPipe") != std::string::npos; }));
  stopsPromptly("retrying the creation");
  EXPECT_TRUE(std::filesystem::exists(socketPath()));  // the holder's file stays
}

}  // namespace
}  // namespace control_test
