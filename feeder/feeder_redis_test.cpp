// QarvelFeed as a process against a real redis-server on 127.0.0.1: entries
// become job files or dead letters, the queue limit holds entries back, the
// entries of a dead consumer are claimed, an entry delivered again never
// becomes a second job, and results are published once each across restarts
// of the feeder and of the server. The daemon's side is played by a control
// socket that lists the job folder and by event log lines written here.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <fstream>
#include <set>

#include "feeder/stream_client.h"
#include "tests/support/daemon_fixture.h"
#include "tests/support/listing_daemon.h"
#include "tests/support/redis_server.h"

namespace {

using qarvel_test::DaemonProcess;
using qarvel_test::FileExists;
using qarvel_test::ListDirectory;
using qarvel_test::ListingDaemon;
using qarvel_test::RedisServer;
using qarvel_test::TempDir;
using qarvel_test::WaitFor;
using qarvel_test::WriteFile;

class FeederRedisTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (qarvel_test::RedisServerProgram().empty())
      GTEST_SKIP() << "redis-server is not installed (tools/setup.sh installs it): skipped";
    ASSERT_TRUE(redis_.start());
    ASSERT_EQ(mkdir((site_ / "jobs").c_str(), 0755), 0);
    daemon_ = std::make_unique<ListingDaemon>(site_.path(), jobPath());
    ASSERT_TRUE(daemon_->created());
    client_ = std::make_unique<StreamClient>("127.0.0.1", redis_.port());
    ASSERT_EQ(client_->connect(2000, 5000), 0u);
  }

  std::string jobPath() const { return site_ / "jobs"; }
  std::string eventLog() const { return site_ / "events.log"; }

  void startFeeder(const std::string& extra = "") {
    feeder_.writeConfig("Server 127.0.0.1:" + std::to_string(redis_.port()) +
                        "\nConsumer host1\nHost host1\nJobPath " + jobPath() + "\nControlDir " + site_.path() +
                        "\nEventLog " + eventLog() +
                        "\nPollInterval 50\nBackoffMax 200\nClaimIdle 200\n" + extra);
    feeder_.start({feeder_.configPath()});
  }

  RedisAnswer run(const Command& command) {
    RedisAnswer answer;
    if (!client_->connected()) {
      EXPECT_EQ(client_->connect(2000, 5000), 0u);
    }
    EXPECT_EQ(client_->run(command, answer), 0u) << client_->lastError();
    return answer;
  }
  std::string add(const Fields& fields) { return run(AddCommand("qarvel:requests", fields)).text; }
  long long length(const std::string& stream) { return run({"XLEN", stream}).integer; }
  long long pending() {
    RedisAnswer answer = run({"XPENDING", "qarvel:requests", "qarvel"});
    return answer.items.empty() ? -1 : answer.items[0].integer;
  }
  std::vector<std::string> jobFiles() const {
    std::vector<std::string> jobs;
    for (const std::string& name : ListDirectory(jobPath()))
      if (name.size() > 4 && name.compare(name.size() - 4, 4, ".job") == 0) jobs.push_back(name);
    return jobs;
  }
  // Every entry of a stream as its fields.
  std::vector<std::map<std::string, std::string>> entries(const std::string& stream) {
    std::vector<std::map<std::string, std::string>> all;
    for (const RedisAnswer& entry : run({"XRANGE", stream, "-", "+"}).items) {
      std::map<std::string, std::string> fields;
      for (size_t i = 0; i + 1 < entry.items[1].items.size(); i += 2)
        fields[entry.items[1].items[i].text] = entry.items[1].items[i + 1].text;
      all.push_back(fields);
    }
    return all;
  }
  void appendEvent(const std::string& text) {
    std::ofstream out(eventLog(), std::ios::binary | std::ios::app);
    out << text;
  }
  static std::string finished(const std::string& entryId) {
    return R"({"time":"2026-12-25T23:59:59.123Z","event":"finished","job":"feed.)" + entryId +
           R"(.job","user":"alice","url":"http://h/a","status":1,"exit":0,"bytes":10,"begin":null,)"
           R"("end":null,"count":0})" "\n";
  }

  RedisServer redis_;
  TempDir site_;
  std::unique_ptr<ListingDaemon> daemon_;
  std::unique_ptr<StreamClient> client_;
  DaemonProcess feeder_{QARVELFEED_PATH, "QarvelFeed"};

  void TearDown() override {
    if (feeder_.running()) {
      feeder_.signal(SIGTERM);
      EXPECT_EQ(feeder_.waitExit(), 0) << feeder_.stderrText();
    }
  }
};

TEST_F(FeederRedisTest, EntriesBecomeJobFilesAndBadOnesDeadLettersWithTheirReason) {
  std::set<std::string> good;
  for (int i = 0; i < 12; ++i) good.insert(add({{"user", "alice"}, {"url", "http://h/f" + std::to_string(i)}}));
  const std::string noUrl = add({{"user", "alice"}, {"desc", "no url"}});
  const std::string fileScheme = add({{"user", "alice"}, {"url", "file:///etc/passwd"}});
  const std::string badUser = add({{"user", ".."}, {"url", "http://h/x"}});
  // A submitter made the job file of the next entry first.
  const std::string taken = add({{"user", "alice"}, {"url", "http://h/taken"}});
  WriteFile(jobPath() + "/feed." + taken + ".job", "User\tmallory\r\nURL\thttp://h/m\r\n");
  startFeeder();

  ASSERT_TRUE(WaitFor([&] { return jobFiles().size() == 13 && length("qarvel:dead") == 4 && pending() == 0; }))
      << feeder_.stderrText();
  for (const std::string& id : good) EXPECT_TRUE(FileExists(jobPath() + "/feed." + id + ".job")) << id;
  auto dead = entries("qarvel:dead");
  ASSERT_EQ(dead.size(), 4u);
  EXPECT_EQ(dead[0]["entry"], noUrl);
  EXPECT_EQ(dead[0]["reason"], "no URL");
  EXPECT_EQ(dead[0]["desc"], "no url");
  EXPECT_EQ(dead[1]["entry"], fileScheme);
  EXPECT_EQ(dead[1]["reason"], "the URL's scheme is not allowed: file");
  EXPECT_EQ(dead[2]["entry"], badUser);
  EXPECT_EQ(dead[2]["host"], "host1");
  EXPECT_EQ(dead[3]["entry"], taken);
  EXPECT_EQ(dead[3]["reason"], "its job file name is taken in the job folder of host1");
  // No hidden file is left behind.
  EXPECT_EQ(ListDirectory(jobPath()).size(), 13u);
}

TEST_F(FeederRedisTest, TakesEntriesOnlyWhileTheQueueHasRoom) {
  for (int i = 0; i < 8; ++i) add({{"user", "alice"}, {"url", "http://h/f" + std::to_string(i)}});
  startFeeder("QueueLimit 3\n");
  ASSERT_TRUE(WaitFor([&] { return jobFiles().size() == 3; })) << feeder_.stderrText();
  // The feeder keeps asking; the queue stays full, so nothing more is taken.
  const unsigned asked = daemon_->listings();
  ASSERT_TRUE(WaitFor([&] { return daemon_->listings() >= asked + 5; }));
  EXPECT_EQ(jobFiles().size(), 3u);
  EXPECT_EQ(length("qarvel:requests"), 8);

  // Two jobs leave the queue: two more entries are taken.
  std::vector<std::string> first = jobFiles();
  std::remove((jobPath() + "/" + first[0]).c_str());
  std::remove((jobPath() + "/" + first[1]).c_str());
  ASSERT_TRUE(WaitFor([&] { return jobFiles().size() == 3; })) << feeder_.stderrText();
  const unsigned again = daemon_->listings();
  ASSERT_TRUE(WaitFor([&] { return daemon_->listings() >= again + 5; }));
  EXPECT_EQ(jobFiles().size(), 3u);
  EXPECT_EQ(pending(), 0);
}

TEST_F(FeederRedisTest, EntriesOfADeadConsumerAreClaimedAndOwnOnesNeverBecomeASecondJob) {
  std::vector<std::string> ids;
  for (int i = 0; i < 5; ++i) ids.push_back(add({{"user", "alice"}, {"url", "http://h/f" + std::to_string(i)}}));
  ASSERT_EQ(run({"XGROUP", "CREATE", "qarvel:requests", "qarvel", "0"}).text, "OK");
  // A consumer that died holding three entries.
  EXPECT_EQ(run({"XREADGROUP", "GROUP", "qarvel", "ghost", "COUNT", "3", "STREAMS", "qarvel:requests", ">"})
                .items[0].items[1].items.size(), 3u);
  // This feeder's own two, from before its restart: the job of the first is in
  // place, the job of the second has run and its file is gone, and only the
  // intake journal tells that it was taken.
  EXPECT_EQ(run({"XREADGROUP", "GROUP", "qarvel", "host1", "COUNT", "2", "STREAMS", "qarvel:requests", ">"})
                .items[0].items[1].items.size(), 2u);
  WriteFile(jobPath() + "/feed." + ids[3] + ".job", "User\tbob\r\nURL\thttp://h/kept\r\n");
  WriteFile(feeder_.dir() + "/QarvelFeed.intake", ids[4] + "\n");

  startFeeder();
  ASSERT_TRUE(WaitFor([&] { return jobFiles().size() == 4 && pending() == 0; })) << feeder_.stderrText();
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(FileExists(jobPath() + "/feed." + ids[i] + ".job")) << i;
  EXPECT_EQ(qarvel_test::ReadFile(jobPath() + "/feed." + ids[3] + ".job"), "User\tbob\r\nURL\thttp://h/kept\r\n");
  EXPECT_FALSE(FileExists(jobPath() + "/feed." + ids[4] + ".job"));
  EXPECT_NE(feeder_.stderrText().find("claimed 3 entries"), std::string::npos) << feeder_.stderrText();
  // Nothing is left unconfirmed, so the journal is empty again.
  EXPECT_TRUE(WaitFor([&] { return qarvel_test::ReadFile(feeder_.dir() + "/QarvelFeed.intake").empty(); }));
}

TEST_F(FeederRedisTest, ResultsArePublishedOnceAcrossRestartsOfTheFeederAndTheServer) {
  appendEvent(finished("1-0") + R"({"event":"started","job":"feed.2-0.job","pid":7})" "\n" + finished("2-0"));
  startFeeder();
  ASSERT_TRUE(WaitFor([&] { return length("qarvel:results") == 2; })) << feeder_.stderrText();

  // Killed outright, then started again: it goes on where the results end,
  // and a line still being written waits for its end.
  feeder_.signal(SIGKILL);
  EXPECT_EQ(feeder_.waitExit(), 1000 + SIGKILL);
  const std::string third = finished("3-0");
  appendEvent(third + third.substr(0, 20));
  startFeeder();
  ASSERT_TRUE(WaitFor([&] { return length("qarvel:results") == 3; })) << feeder_.stderrText();
  appendEvent(third.substr(20));  // a second "finished" of 3-0, now whole
  ASSERT_TRUE(WaitFor([&] { return length("qarvel:results") == 4; })) << feeder_.stderrText();

  // The server stops; results wait in the log, and requests in the stream
  // are taken once it is back.
  redis_.stop(SIGTERM);
  client_->close();
  appendEvent(finished("4-0") + finished("5-0"));
  ASSERT_TRUE(WaitFor([&] { return feeder_.stderrText().find("unreachable") != std::string::npos; }));
  ASSERT_TRUE(redis_.start());
  const std::string request = add({{"user", "alice"}, {"url", "http://h/after"}});
  ASSERT_TRUE(WaitFor([&] { return length("qarvel:results") == 6 && jobFiles().size() == 1; }))
      << feeder_.stderrText();
  EXPECT_TRUE(FileExists(jobPath() + "/feed." + request + ".job"));

  std::vector<std::string> published;
  for (auto& result : entries("qarvel:results")) {
    published.push_back(result["entry"]);
    EXPECT_EQ(result["host"], "host1");
    EXPECT_EQ(result["status"], "done");
  }
  EXPECT_EQ(published, (std::vector<std::string>{"1-0", "2-0", "3-0", "3-0", "4-0", "5-0"}));
  EXPECT_NE(feeder_.stderrText().find("connected to the Redis server again"), std::string::npos);
}

TEST_F(FeederRedisTest, AStepEndsAtItsFirstFailingCommand) {
  // A dead letter that cannot be stored must not be acknowledged; results
  // that cannot be stored must not move the saved position.
  run({"SET", "not-a-stream", "x"});
  RedisAnswer answer;
  EXPECT_EQ(client_->transaction({AddCommand("ok", {{"a", "1"}}), AddCommand("not-a-stream", {{"a", "1"}}),
                                  {"SET", "after", "1"}},
                                 answer),
            kStreamRefused);
  EXPECT_NE(client_->lastError().find("WRONGTYPE"), std::string::npos) << client_->lastError();
  EXPECT_EQ(run({"EXISTS", "after"}).integer, 0);
  EXPECT_EQ(length("ok"), 1);
  EXPECT_EQ(client_->transaction({AddCommand("ok", {{"a", "2"}}), {"SET", "after", "1"}}, answer), 0u);
  EXPECT_EQ(run({"GET", "after"}).text, "1");
}

}  // namespace
