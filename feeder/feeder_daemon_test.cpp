// Two hosts fed from one stream: real QarvelD copies with their event logs,
// a QarvelFeed beside each, a real redis-server, and the real curl against a
// local HTTP server. Every entry is done once, on one of the hosts, and its
// result is published once; a bad entry is a dead letter.
#include <gtest/gtest.h>
#include <signal.h>

#include <map>
#include <memory>
#include <set>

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

TEST(FeederDaemonTest, EveryEntryIsDoneOnceOnOneHostAndItsResultPublishedOnce) {
  if (qarvel_test::RedisServerProgram().empty())
    GTEST_SKIP() << "redis-server is not installed (tools/setup.sh installs it): skipped";
  RedisServer redis;
  ASSERT_TRUE(redis.start());
  StreamClient client("127.0.0.1", redis.port());
  ASSERT_EQ(client.connect(2000, 5000), 0u);

  Host hosts[2];
  for (int h = 0; h < 2; ++h) {
    hosts[h].site = std::make_unique<Site>();
    hosts[h].site->configure("EventLog events.log\n", 5);
  }
  std::map<std::string, std::string> nameOf;  // entry id -> job name in the ledgers
  for (int i = 0; i < 40; ++i) {
    // Each job its own file: jobs that fetch one name would share one target file.
    const std::string name = "j" + std::to_string(i);
    hosts[0].site->publish(name, std::string(2048, 'x'));
    RedisAnswer answer;
    ASSERT_EQ(client.run(AddCommand("qarvel:requests",
                                    {{"user", "u" + std::to_string(i % 3)},
                                     {"url", hosts[0].site->url(name)}}),
                         answer),
              0u);
    nameOf[answer.text] = name;
  }
  RedisAnswer bad;
  ASSERT_EQ(client.run(AddCommand("qarvel:requests", {{"user", "u0"}, {"url", "file:///etc/passwd"}}), bad), 0u);

  for (int h = 0; h < 2; ++h) {
    Site& site = *hosts[h].site;
    site.start();
    ASSERT_TRUE(site.answersSoon({"ping"}, Shown(59)));
    hosts[h].feeder = std::make_unique<DaemonProcess>(QARVELFEED_PATH, "QarvelFeed");
    const std::string name = "host" + std::to_string(h + 1);
    hosts[h].feeder->writeConfig("Server 127.0.0.1:" + std::to_string(redis.port()) + "\nConsumer " + name +
                                 "\nHost " + name + "\nJobPath " + site.path("jobs") + "\nControlDir " +
                                 site.daemon.dir() + "\nEventLog " + site.path("events.log") +
                                 "\nQueueLimit 10\nBatch 5\nPollInterval 50\n");
    hosts[h].feeder->start({hosts[h].feeder->configPath()});
  }

  auto length = [&](const char* stream) {
    RedisAnswer answer;
    return client.run({"XLEN", stream}, answer) == 0 ? answer.integer : -1;
  };
  ASSERT_TRUE(WaitFor([&] { return length("qarvel:results") >= 40; }, kLongWait))
      << hosts[0].feeder->stderrText() << hosts[1].feeder->stderrText();
  EXPECT_EQ(length("qarvel:dead"), 1);

  RedisAnswer results;
  ASSERT_EQ(client.run({"XRANGE", "qarvel:results", "-", "+"}, results), 0u);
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
    EXPECT_EQ(hosts[0].site->fetched(name) + hosts[1].site->fetched(name), 1u) << name;
  }
  for (Host& host : hosts) {
    EXPECT_TRUE(host.site->waitNoJobFiles());
    host.feeder->signal(SIGTERM);
    EXPECT_EQ(host.feeder->waitExit(), 0);
    EXPECT_EQ(host.site->stop(), 0);
  }
}

}  // namespace
