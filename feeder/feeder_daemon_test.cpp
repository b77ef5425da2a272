// Hosts fed from one stream: real QarvelD copies (with their event logs), a
// QarvelFeed beside each, a real redis-server, and the real curl against a
// local HTTP server. Every entry is done once, on one of the hosts, and its
// result is published once; a bad entry is a dead letter; a slow host holds
// no more jobs than its queue limit.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <deque>
#include <map>
#include <memory>

#include "feeder/stream_client.h"
#include "tests/e2e/e2e_support.h"
#include "tests/support/redis_server.h"

namespace {

using namespace e2e;
using qarvel_test::RedisServer;

struct Host {
  std::unique_ptr<Site> site;
  std::unique_ptr<DaemonProcess> feeder;
};

class FeederDaemonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (qarvel_test::RedisServerProgram().empty())
      GTEST_SKIP() << "redis-server is not installed (tools/setup.sh installs it): skipped";
    ASSERT_TRUE(redis_.start());
    client_ = std::make_unique<StreamClient>("127.0.0.1", redis_.port());
    ASSERT_EQ(client_->connect(2000, 5000), 0u);
  }

  // A site with `limitProcess` downloads at a time; its daemon and feeder are
  // started by start().
  Host& addHost(unsigned limitProcess) {
    hosts_.emplace_back();
    hosts_.back().site = std::make_unique<Site>();
    hosts_.back().site->configure("EventLog events.log\n", limitProcess);
    return hosts_.back();
  }
  void start(Host& host, const std::string& name, const std::string& feederConfig) {
    Site& site = *host.site;
    site.start();
    ASSERT_TRUE(site.answersSoon({"ping"}, Shown(59)));
    host.feeder = std::make_unique<DaemonProcess>(QARVELFEED_PATH, "QarvelFeed");
    host.feeder->writeConfig("Server 127.0.0.1:" + std::to_string(redis_.port()) + "\nConsumer " + name +
                             "\nHost " + name + "\nJobPath " + site.path("jobs") + "\nControlDir " +
                             site.daemon.dir() + "\nEventLog " + site.path("events.log") +
                             "\nPollInterval 50\n" + feederConfig);
    host.feeder->start({host.feeder->configPath()});
  }
  std::string add(const Fields& fields) {
    RedisAnswer answer;
    EXPECT_EQ(client_->run(AddCommand("qarvel:requests", fields), answer), 0u);
    return answer.text;
  }
  long long length(const char* stream) {
    RedisAnswer answer;
    return client_->run({"XLEN", stream}, answer) == 0 ? answer.integer : -1;
  }
  std::string feederReports() const {
    std::string all;
    for (const Host& host : hosts_) all += host.feeder ? host.feeder->stderrText() : "";
    return all;
  }

  void TearDown() override {
    for (Host& host : hosts_) {
      if (host.feeder && host.feeder->running()) {
        host.feeder->signal(SIGTERM);
        EXPECT_EQ(host.feeder->waitExit(), 0);
      }
      if (host.site->daemon.running()) {
        EXPECT_EQ(host.site->stop(), 0);
      }
    }
  }

  RedisServer redis_;
  std::unique_ptr<StreamClient> client_;
  std::deque<Host> hosts_;
};

TEST_F(FeederDaemonTest, EveryEntryIsDoneOnceOnOneHostAndItsResultPublishedOnce) {
  Host& first = addHost(5);
  Host& second = addHost(5);
  std::map<std::string, std::string> nameOf;  // entry id -> job name in the ledgers
  for (int i = 0; i < 40; ++i) {
    // Each job its own file: jobs that fetch one name would share one target file.
    const std::string name = "j" + std::to_string(i);
    first.site->publish(name, std::string(2048, 'x'));
    nameOf[add({{"user", "u" + std::to_string(i % 3)}, {"url", first.site->url(name)}})] = name;
  }
  add({{"user", "u0"}, {"url", "file:///etc/passwd"}});
  start(first, "host1", "QueueLimit 10\nBatch 5\n");
  start(second, "host2", "QueueLimit 10\nBatch 5\n");

  ASSERT_TRUE(WaitFor([&] { return length("qarvel:results") >= 40; }, kLongWait)) << feederReports();
  EXPECT_EQ(length("qarvel:dead"), 1);
  RedisAnswer results;
  ASSERT_EQ(client_->run({"XRANGE", "qarvel:results", "-", "+"}, results), 0u);
  std::map<std::string, int> published;
  for (const RedisAnswer& entry : results.items) {
    std::map<std::string, std::string> fields;
    for (size_t i = 0; i + 1 < entry.items[1].items.size(); i += 2)
      fields[entry.items[1].items[i].text] = entry.items[1].items[i + 1].text;
    ++published[fields["entry"]];
    EXPECT_EQ(fields["status"], "done") << fields["entry"];
    EXPECT_EQ(fields["bytes"], "2048") << fields["entry"];
    EXPECT_TRUE(fields["host"] == "host1" || fields["host"] == "host2") << fields["host"];
    EXPECT_EQ(fields["job"], "feed." + fields["entry"] + ".job");
  }
  EXPECT_EQ(published.size(), 40u);
  for (const auto& [id, name] : nameOf) {
    EXPECT_EQ(published[id], 1) << id;
    EXPECT_EQ(first.site->fetched(name) + second.site->fetched(name), 1u) << name;
  }
  EXPECT_TRUE(first.site->waitNoJobFiles());
  EXPECT_TRUE(second.site->waitNoJobFiles());
}

TEST_F(FeederDaemonTest, ASlowHostHoldsNoMoreJobsThanItsQueueLimit) {
  Host& slow = addHost(1);
  std::vector<std::string> names;
  for (int i = 0; i < 5; ++i) {
    names.push_back("s" + std::to_string(i));
    slow.site->publishSlow(names.back(), 4, 100);
    add({{"user", "u0"}, {"url", slow.site->url(names.back())}});
  }
  start(slow, "slow", "QueueLimit 2\n");
  // Sampled while it works through the stream: never more than two jobs,
  // queued or waiting in its folder.
  size_t most = 0;
  ASSERT_TRUE(WaitFor(
      [&] {
        most = std::max(most, slow.site->jobFiles().size());
        size_t done = 0;
        for (const std::string& name : names) done += slow.site->fetched(name);
        return done == names.size();
      },
      kLongWait))
      << feederReports();
  EXPECT_EQ(most, 2u);
}

TEST_F(FeederDaemonTest, WithAckOnFinishAHostKilledForGoodLosesNothingToItsQueue) {
  Host& doomed = addHost(1);
  Host& survivor = addHost(5);
  std::vector<std::string> ids;
  for (int i = 0; i < 8; ++i) {
    const std::string name = "k" + std::to_string(i);
    doomed.site->publishSlow(name, 10, 200);  // two seconds each
    ids.push_back(add({{"user", "u0"}, {"url", doomed.site->url(name)}}));
  }
  const std::string feeding = "AckOn finish\nQueueLimit 3\nClaimIdle 1000\n";
  start(doomed, "doomed", feeding);
  // Its three jobs are queued and stay pending until they finish.
  ASSERT_TRUE(WaitFor([&] { return doomed.site->jobFiles().size() == 3; }, kLongWait)) << feederReports();
  RedisAnswer pending;
  ASSERT_EQ(client_->run({"XPENDING", "qarvel:requests", "qarvel"}, pending), 0u);
  EXPECT_EQ(pending.items[0].integer, 3);
  // The host dies for good, its queue with it.
  doomed.feeder->signal(SIGKILL);
  doomed.site->daemon.signal(SIGKILL);
  EXPECT_EQ(doomed.feeder->waitExit(), 1000 + SIGKILL);
  EXPECT_EQ(doomed.site->daemon.waitExit(), 1000 + SIGKILL);

  start(survivor, "survivor", feeding);
  std::map<std::string, std::string> doneOn;  // entry -> host of its result
  ASSERT_TRUE(WaitFor(
      [&] {
        RedisAnswer results;
        if (client_->run({"XRANGE", "qarvel:results", "-", "+"}, results) != 0) return false;
        for (const RedisAnswer& entry : results.items) {
          std::map<std::string, std::string> fields;
          for (size_t i = 0; i + 1 < entry.items[1].items.size(); i += 2)
            fields[entry.items[1].items[i].text] = entry.items[1].items[i + 1].text;
          if (fields["status"] == "done") doneOn[fields["entry"]] = fields["host"];
        }
        return doneOn.size() == ids.size();
      },
      kLongWait))
      << feederReports();
  for (const std::string& id : ids) EXPECT_EQ(doneOn[id], "survivor") << id;
  ASSERT_EQ(client_->run({"XPENDING", "qarvel:requests", "qarvel"}, pending), 0u);
  EXPECT_EQ(pending.items[0].integer, 0);
  EXPECT_NE(feederReports().find("claimed"), std::string::npos) << feederReports();
}

}  // namespace
