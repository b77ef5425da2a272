// What the listing and the event log tell of a download, and the settings
// that shape it: size, speed and time left of a throttled download against
// the server's own figures; failures that say why, and GiveUp ending a job at
// once; a job's SHA256 checked before delivery; RateLimit sharing the
// bandwidth between the downloads that run together.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "common/json/json_document.h"
#include "daemon/messages/message_catalog.h"
#include "tests/e2e/e2e_support.h"

namespace {

using e2e::CountOf;
using e2e::kLongWait;
using e2e::ReadFile;
using e2e::WaitFor;

class TransferTest : public ::testing::Test {
 protected:
  e2e::Site site;

  // The job with this id in a fresh JSON listing; none when it is not queued.
  std::optional<Json> job(const std::string& id) const {
    const Json listing = ParseJsonText(site.ctl({"list", "--json"}).out);
    const Json* jobs = ArrayMember(listing, "jobs");
    for (size_t i = 0; jobs && i < jobs->size(); ++i) {
      if (TextMember((*jobs)[i], "id") == id) return (*jobs)[i];
    }
    return std::nullopt;
  }
  static std::optional<int64_t> number(const Json& job, const char* field) {
    const Json* value = FindMember(job, field);
    if (value == nullptr || !value->is_number_integer()) return std::nullopt;
    return value->get<int64_t>();
  }
  static std::string text(const Json& job, const char* field) { return TextMember(job, field).value_or(""); }
  std::string events() const { return ReadFile(site.path("events.log")); }
};

TEST_F(TransferTest, AThrottledDownloadShowsItsSizeSpeedAndTimeLeft) {
  constexpr uint64_t kRate = 256 * 1024;
  constexpr uint64_t kSize = 2 << 20;
  site.configureWith(e2e::kShippedCurl);
  site.publish("slow", std::string(kSize, 's'));
  site.server->setFileRule("/slow.dat", {true, kRate});
  site.start();
  site.dropJob("slow", "alice");
  std::optional<Json> seen;
  // Listed now and then, as a person watching would; the speed is measured
  // over the last seconds.
  ASSERT_TRUE(WaitFor(
      [&] {
        seen = job("slow.job");
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        return seen && text(*seen, "status") == "active" && number(*seen, "speed") &&
               number(*seen, "bytes").value_or(0) > int64_t(kSize / 3);
      },
      kLongWait));
  EXPECT_EQ(number(*seen, "total"), int64_t(kSize));
  const int64_t speed = *number(*seen, "speed");
  EXPECT_GT(speed, int64_t(kRate * 7 / 10));
  EXPECT_LT(speed, int64_t(kRate * 13 / 10));
  const int64_t left = int64_t(kSize) - *number(*seen, "bytes");
  const std::optional<int64_t> eta = number(*seen, "eta");
  ASSERT_TRUE(eta);
  EXPECT_GE(*eta, left / int64_t(kRate * 13 / 10));
  EXPECT_LE(*eta, left / int64_t(kRate * 7 / 10) + 1);
  ASSERT_TRUE(WaitFor([&] { return ReadFile(site.path("incoming/slow.dat")).size() == kSize; }, kLongWait));
  EXPECT_EQ(site.stop(), 0);
}

TEST_F(TransferTest, A404WithGiveUpEndsAtOnceAsFailedWithOneRecord) {
  site.configureWith(e2e::kShippedCurl, "GiveUp 4xx\nEventLog events.log\n");
  site.start();
  site.dropJob("missing", "alice");
  ASSERT_TRUE(site.waitNoJobFiles());
  EXPECT_EQ(site.stop(), 0);
  EXPECT_EQ(site.server->requests("/missing.dat"), 1u);
  const std::string log = events();
  EXPECT_EQ(CountOf(log, "\"event\":\"finished\""), 1u) << log;
  EXPECT_EQ(CountOf(log, "\"event\":\"failed\""), 1u) << log;
  EXPECT_EQ(CountOf(log, "\"http\":404"), 1u) << log;
  EXPECT_EQ(CountOf(log, "\"reason\":\"exit 22 (HTTP error), HTTP 404: curl: (22) The requested URL returned error: 404"), 1u)
      << log;
  const std::string gaveUp = MessageText(93);
  EXPECT_EQ(CountOf(site.daemon.log(), gaveUp.substr(0, gaveUp.find("%s")) + "exit 22 (HTTP error), HTTP 404"), 1u);
#if QARVEL_BINLOG
  int exitCode = 0;
  const std::string history = site.annalyx(&exitCode, {"--csv"});
  EXPECT_EQ(exitCode, 0);
  EXPECT_EQ(CountOf(history, "\r\n"), 2u) << history;  // the heading and one record
  EXPECT_EQ(CountOf(history, ",deleted,"), 1u) << history;
#endif
}

TEST_F(TransferTest, A404WithoutGiveUpIsRetriedAndHeldAndTellsWhy) {
  site.configureWith(e2e::kShippedCurl, "Repeat 2\nEventLog events.log\n");
  site.start();
  site.dropJob("missing", "alice");
  std::optional<Json> held;
  ASSERT_TRUE(WaitFor([&] { return (held = job("missing.job")) && text(*held, "status") == "holded"; }, kLongWait));
  EXPECT_EQ(site.server->requests("/missing.dat"), 2u);
  EXPECT_EQ(number(*held, "http"), 404);
  EXPECT_EQ(text(*held, "reason"), "exit 22 (HTTP error), HTTP 404: curl: (22) The requested URL returned error: 404");
  EXPECT_EQ(site.jobFiles().size(), 1u);
  EXPECT_EQ(site.stop(), 0);
  EXPECT_EQ(CountOf(events(), "\"event\":\"failed\""), 2u);
  EXPECT_EQ(CountOf(events(), "\"event\":\"finished\""), 0u);
}

TEST_F(TransferTest, AWrongSha256NeverReachesTheUsersFolderARightOneIsDelivered) {
  site.configureWith(e2e::kShippedCurl, "GiveUp checksum\nEventLog events.log\n");
  site.publish("good", "right");
  site.publish("bad", "wrong");
  site.start();
  // The sum of the right body, from the system's tool.
  ASSERT_EQ(std::system(("printf right | sha256sum | cut -c1-64 > " + site.path(".sum")).c_str()), 0);
  const std::string rightSum = ReadFile(site.path(".sum")).substr(0, 64);
  site.dropJob("good", "alice", "SHA256 " + rightSum + "\r\n");
  // Upper case as written by a person; the file holds "wrong".
  std::string upper = rightSum;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  site.dropJob("bad", "alice", "SHA256 " + upper + "\r\n");
  ASSERT_TRUE(site.waitNoJobFiles());
  EXPECT_EQ(ReadFile(site.path("incoming/good.dat")), "right");
  EXPECT_FALSE(e2e::FileExists(site.path("incoming/bad.dat")));
  EXPECT_EQ(site.stop(), 0);
  EXPECT_EQ(CountOf(events(), "\"reason\":\"checksum\""), 1u) << events();
  const std::string mismatch = MessageText(92);
  EXPECT_EQ(CountOf(site.daemon.log(), mismatch.substr(mismatch.rfind("%s") + 2)), 1u);
}

TEST_F(TransferTest, AMalformedSha256IsRefusedLikeOtherInvalidFiles) {
  site.configureWith(e2e::kShippedCurl, "EventLog events.log\n");
  site.publish("odd", "odd");
  site.dropJob("odd", "alice", "SHA256 1234\r\n");
  site.start();
  ASSERT_TRUE(WaitFor([&] { return CountOf(events(), "\"reason\":\"sha256\"") == 1u; }, kLongWait)) << events();
  EXPECT_EQ(site.server->requests("/odd.dat"), 0u);
  EXPECT_EQ(site.jobFiles().size(), 1u);  // left where it is, as other refused files
  EXPECT_EQ(site.stop(), 0);
}

// Through the shipped wget template: wget keeps to its --limit-rate within a
// few per cent, while curl 7.88 overshoots its own by about a third (see the
// limits of RateLimit in docs/configuration.md).
TEST_F(TransferTest, RateLimitSharesTheCapBetweenTheDownloadsThatRunTogether) {
  site.configureWith(e2e::kShippedWget, "RateLimit 1024\n");
  const char* names[] = {"r1", "r2", "r3", "r4"};
  // Each file alone could come at 1 MiB/s, four times the cap's share.
  for (const char* name : names) {
    site.publish(name, std::string(8 << 20, 'r'));
    site.server->setFileRule(std::string("/") + name + ".dat", {true, 1 << 20});
    site.dropJob(name, "alice");
  }
  // Queued before the start, so that one pass starts all four.
  site.start();
  auto sent = [&] {
    uint64_t total = 0;
    for (const char* name : names) total += site.server->bytesSent(std::string("/") + name + ".dat");
    return total;
  };
  ASSERT_TRUE(WaitFor([&] {
    for (const char* name : names)
      if (site.server->requests(std::string("/") + name + ".dat") == 0) return false;
    return true;
  }, kLongWait));
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const uint64_t before = sent();
  const auto begun = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(20));
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
  const double rate = double(sent() - before) / seconds;
  std::printf("four downloads together: %.0f bytes per second\n", rate);
  EXPECT_LE(rate, 1.15 * 1024 * 1024);
  EXPECT_GE(rate, 0.5 * 1024 * 1024);  // they did run, at about their shares
  EXPECT_EQ(site.stop(), 0);
}

}  // namespace
