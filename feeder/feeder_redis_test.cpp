// QarvelFeed as a process against a real redis-server on 127.0.0.1: entries
// become job files or dead letters, the queue limit holds entries back, the
// entries of a dead consumer are claimed, an entry delivered again never
// becomes a second job, and results are published once each across restarts
// of the feeder and of the server. The daemon's side is played by a control
// socket that lists the job folder and by event log lines written here.
#include <gtest/gtest.h>
#include <signal.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>

#include "feeder/stream_client.h"
#include "platform/clock.h"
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
    ASSERT_EQ(mkdir((site_ / "jobs").c_str(), 0755), 0);
    daemon_ = std::make_unique<ListingDaemon>(site_.path(), jobPath());
    ASSERT_TRUE(daemon_->created());
    useServer(std::make_unique<RedisServer>());
  }

  // The server the feeder and the test talk to from now on, started.
  void useServer(std::unique_ptr<RedisServer> server, const std::string& password = "") {
    redis_ = std::move(server);
    ASSERT_TRUE(redis_->start());
    client_ = std::make_unique<StreamClient>("127.0.0.1", redis_->port());
    ASSERT_EQ(client_->connect(2000, 5000), 0u);
    if (!password.empty()) ASSERT_EQ(Authenticate(*client_, std::nullopt, password), 0u);
  }

  std::string jobPath() const { return site_ / "jobs"; }
  std::string eventLog() const { return site_ / "events.log"; }

  std::string config(const std::string& name, const std::string& site, const std::string& extra) const {
    return "Server 127.0.0.1:" + std::to_string(redis_->port()) + "\nConsumer " + name + "\nHost " + name +
           "\nJobPath " + site + "/jobs\nControlDir " + site + "\nEventLog " + site +
           "/events.log\nPollInterval 50\nBackoffMax 200\nClaimIdle 200\n" + extra;
  }
  void startFeeder(const std::string& extra = "") {
    feeder_.writeConfig(config("host1", site_.path(), extra));
    feeder_.start({feeder_.configPath()});
  }
  std::string reports() const { return feeder_.stderrText(); }
  bool reported(const std::string& text) const { return reports().find(text) != std::string::npos; }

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

  std::unique_ptr<RedisServer> redis_;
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
  redis_->stop(SIGTERM);
  client_->close();
  appendEvent(finished("4-0") + finished("5-0"));
  ASSERT_TRUE(WaitFor([&] { return feeder_.stderrText().find("unreachable") != std::string::npos; }));
  ASSERT_TRUE(redis_->start());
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


// A second host beside the fixture's: its own folder, job folder, control
// socket and feeder.
struct OtherHost {
  TempDir site;
  std::unique_ptr<ListingDaemon> daemon;
  DaemonProcess feeder{QARVELFEED_PATH, "QarvelFeed"};

  OtherHost() {
    EXPECT_EQ(mkdir((site / "jobs").c_str(), 0755), 0);
    daemon = std::make_unique<ListingDaemon>(site.path(), site / "jobs");
  }
  ~OtherHost() {
    if (feeder.running()) {
      feeder.signal(SIGTERM);
      EXPECT_EQ(feeder.waitExit(), 0) << feeder.stderrText();
    }
  }
  size_t jobs() const {
    size_t count = 0;
    for (const std::string& name : ListDirectory(site / "jobs")) count += name.size() > 4 && name.rfind(".job") == name.size() - 4;
    return count;
  }
};

TEST_F(FeederRedisTest, AServerWithoutAnAppendOnlyFileIsFedOnlyWhenTheLossIsAccepted) {
  useServer(std::make_unique<RedisServer>(RedisServer::Persistence::kSnapshots));
  add({{"user", "alice"}, {"url", "http://h/a"}});
  startFeeder();
  ASSERT_TRUE(WaitFor([&] { return reported("keeps no append-only file (appendonly no)"); })) << reports();
  // It keeps asking and stays quiet about it; nothing is taken, no group made.
  SleepMs(300);
  EXPECT_TRUE(jobFiles().empty());
  EXPECT_EQ(run({"XINFO", "GROUPS", "qarvel:requests"}).items.size(), 0u);
  size_t said = 0;
  for (size_t at = 0; (at = reports().find("append-only", at)) != std::string::npos; ++at) ++said;
  EXPECT_EQ(said, 1u) << reports();
  // The site turns the file on: feeding begins.
  run({"CONFIG", "SET", "appendonly", "yes"});
  ASSERT_TRUE(WaitFor([&] { return jobFiles().size() == 1; })) << reports();

  feeder_.signal(SIGTERM);
  ASSERT_EQ(feeder_.waitExit(), 0);
  run({"CONFIG", "SET", "appendonly", "no"});
  add({{"user", "alice"}, {"url", "http://h/b"}});
  startFeeder("AllowVolatile 1\n");
  ASSERT_TRUE(WaitFor([&] { return jobFiles().size() == 2; })) << reports();
}

TEST_F(FeederRedisTest, AServerKilledWithItsAppendOnlyFileLosesNothing) {
  std::set<std::string> ids;
  for (int i = 0; i < 60; ++i) ids.insert(add({{"user", "alice"}, {"url", "http://h/f" + std::to_string(i)}}));
  startFeeder("QueueLimit 1000\nBatch 5\n");
  ASSERT_TRUE(WaitFor([&] { return jobFiles().size() >= 10; })) << reports();
  redis_->stop(SIGKILL);
  client_->close();
  ASSERT_TRUE(redis_->start());
  for (int i = 60; i < 70; ++i) ids.insert(add({{"user", "alice"}, {"url", "http://h/f" + std::to_string(i)}}));
  ASSERT_TRUE(WaitFor([&] { return jobFiles().size() == 70 && pending() == 0; })) << reports();
  for (const std::string& id : ids) EXPECT_TRUE(FileExists(jobPath() + "/feed." + id + ".job")) << id;
  EXPECT_FALSE(reported("ALARM")) << reports();
}

TEST_F(FeederRedisTest, AServerThatLostItsDataStopsTheFeedingUntilTheGroupIsSetRight) {
  useServer(std::make_unique<RedisServer>(RedisServer::Persistence::kSnapshots));
  std::string last;
  for (int i = 0; i < 5; ++i) last = add({{"user", "alice"}, {"url", "http://h/f" + std::to_string(i)}});
  startFeeder("AllowVolatile 1\nMetricsFile " + site_ / "feed.prom" + "\n");
  ASSERT_TRUE(WaitFor([&] { return jobFiles().size() == 5 && pending() == 0; })) << reports();
  // The group's position reaches the feeder's own file within a second.
  ASSERT_TRUE(WaitFor([&] { return qarvel_test::ReadFile(feeder_.dir() + "/QarvelFeed.seen") == last + "\n"; }));

  // Killed before any snapshot: it comes back empty. A new entry makes a
  // new stream, but its group is not made again.
  redis_->stop(SIGKILL);
  client_->close();
  ASSERT_TRUE(redis_->start());
  const std::string after = add({{"user", "alice"}, {"url", "http://h/after"}});
  ASSERT_TRUE(WaitFor([&] { return reported("ALARM: the group qarvel of the stream qarvel:requests is gone"); }))
      << reports();
  EXPECT_TRUE(reported("delivered its entries up to " + last)) << reports();
  ASSERT_TRUE(WaitFor([&] {
    return qarvel_test::ReadFile(site_ / "feed.prom").find("qarvelfeed_alarm 1") != std::string::npos;
  }));
  SleepMs(300);
  EXPECT_EQ(run({"XINFO", "GROUPS", "qarvel:requests"}).items.size(), 0u);
  EXPECT_EQ(jobFiles().size(), 5u);

  // The operator makes the group again at the position the alarm names.
  run({"XGROUP", "CREATE", "qarvel:requests", "qarvel", last});
  ASSERT_TRUE(WaitFor([&] { return jobFiles().size() == 6; })) << reports();
  EXPECT_TRUE(FileExists(jobPath() + "/feed." + after + ".job"));

  // A group set back behind what was delivered (a restored copy) stops it too.
  ASSERT_TRUE(WaitFor([&] { return qarvel_test::ReadFile(feeder_.dir() + "/QarvelFeed.seen") == after + "\n"; }));
  run({"XGROUP", "SETID", "qarvel:requests", "qarvel", "0"});
  ASSERT_TRUE(WaitFor([&] { return reported("after it had delivered entries up to " + after); })) << reports();
  EXPECT_TRUE(reported("feeding stops until the group is set right")) << reports();
  SleepMs(300);
  EXPECT_EQ(jobFiles().size(), 6u);
}

TEST_F(FeederRedisTest, PasswordsAndAclUsersAreUsedAndAWrongOneIsAClearError) {
  // The minimal rights of a feeder, as the scale-out guide gives them.
  useServer(std::make_unique<RedisServer>(
                RedisServer::Persistence::kAppendOnly,
                std::vector<std::string>{"--requirepass", "s3cret", "--user", "feeder", "on", ">feeder-pw",
                                         "~qarvel:*", "resetchannels", "-@all", "+xreadgroup", "+xack", "+xadd",
                                         "+xautoclaim", "+xclaim", "+xpending", "+xinfo", "+xrange", "+xgroup|create",
                                         "+xtrim", "+eval", "+get", "+set", "+zadd", "+zmscore",
                                         "+zremrangebyscore", "+pexpire", "+info"}),
            "s3cret");
  struct Case {
    const char* config;
    const char* report;  // empty: it feeds
  } cases[] = {
      {"", "asks for a password (NOAUTH"},
      {"Password wrong\n", "refuses the password (WRONGPASS"},
      {"User feeder\nPassword s3cret\n", "refuses the password of the user feeder (WRONGPASS"},
      {"Password s3cret\n", ""},
      {"User feeder\nPassword feeder-pw\nMaxLenResults 100\nMaxLenDeadLetters 100\nTrimRequests 1\n", ""},
  };
  for (const Case& c : cases) {
    const std::string id = add({{"user", "alice"}, {"url", "http://h/" + std::string(c.report).substr(0, 3) + "x"}});
    feeder_.writeConfig(config("host1", site_.path(), c.config));
    ASSERT_EQ(chmod(feeder_.configPath().c_str(), 0600), 0);
    feeder_.start({feeder_.configPath()});
    if (*c.report) {
      ASSERT_TRUE(WaitFor([&] { return reported(c.report); })) << c.config << reports();
    } else {
      ASSERT_TRUE(WaitFor([&] { return FileExists(jobPath() + "/feed." + id + ".job") && pending() == 0; }))
          << c.config << reports();
      const long long results = length("qarvel:results");
      appendEvent(finished(id));
      ASSERT_TRUE(WaitFor([&] { return length("qarvel:results") == results + 1; })) << reports();
      SleepMs(1100);  // a look at the group and a trimming pass, with these rights
      EXPECT_FALSE(reported("refuses")) << c.config << reports();
    }
    EXPECT_EQ(reports().find("s3cret"), std::string::npos);
    EXPECT_EQ(reports().find("feeder-pw"), std::string::npos);
    feeder_.signal(SIGTERM);
    EXPECT_EQ(feeder_.waitExit(), 0) << reports();
  }
  // The status is asked with the same rights.
  DaemonProcess status{QARVELFEED_PATH, "QarvelFeed"};
  status.start({"--status", feeder_.configPath()});
  EXPECT_EQ(status.waitExit(), 0) << status.stderrText();
  EXPECT_NE(status.stdoutText().find("pending: 0"), std::string::npos) << status.stdoutText();

  // A password in a file others may read is refused before anything is sent.
  ASSERT_EQ(chmod(feeder_.configPath().c_str(), 0644), 0);
  feeder_.start({feeder_.configPath()});
  EXPECT_EQ(feeder_.waitExit(), 1);
  EXPECT_TRUE(reported("holds a Password, so it must belong to this user and be readable by it alone")) << reports();
}

TEST_F(FeederRedisTest, AnEntryDeliveredTooOftenOrTooLargeIsADeadLetter) {
  const std::string poison = add({{"user", "alice"}, {"url", "http://h/poison"}});
  const std::string large = add({{"user", "alice"}, {"url", "http://h/" + std::string(70000, 'a')}});
  ASSERT_EQ(run({"XGROUP", "CREATE", "qarvel:requests", "qarvel", "0"}).text, "OK");
  // A consumer that took the first entry three times and died.
  run({"XREADGROUP", "GROUP", "qarvel", "ghost", "COUNT", "1", "STREAMS", "qarvel:requests", ">"});
  for (int i = 0; i < 2; ++i) run({"XREADGROUP", "GROUP", "qarvel", "ghost", "STREAMS", "qarvel:requests", "0"});
  startFeeder("MaxDeliveries 3\nMetricsFile " + site_ / "feed.prom" + "\n");
  ASSERT_TRUE(WaitFor([&] { return length("qarvel:dead") == 2 && pending() == 0; })) << reports();
  EXPECT_TRUE(jobFiles().empty());
  auto dead = entries("qarvel:dead");
  std::map<std::string, std::map<std::string, std::string>> byEntry;
  for (auto& letter : dead) byEntry[letter["entry"]] = letter;
  EXPECT_EQ(byEntry[poison]["reason"], "delivered 4 times, more than MaxDeliveries (3)");
  EXPECT_EQ(byEntry[poison]["deliveries"], "4");
  EXPECT_NE(byEntry[large]["reason"].find("more than the daemon reads (65536)"), std::string::npos);
  // The dead letter keeps 4 KiB of each field and says which were cut.
  EXPECT_EQ(byEntry[large]["url"].size(), 4096u);
  EXPECT_EQ(byEntry[large]["cut"], "url");
  ASSERT_TRUE(WaitFor([&] {
    const std::string metrics = qarvel_test::ReadFile(site_ / "feed.prom");
    return metrics.find("qarvelfeed_dead_letters_total{reason=\"deliveries\"} 1") != std::string::npos &&
           metrics.find("qarvelfeed_dead_letters_total{reason=\"too_large\"} 1") != std::string::npos &&
           metrics.find("qarvelfeed_claims_total 1") != std::string::npos;
  })) << qarvel_test::ReadFile(site_ / "feed.prom");

  DaemonProcess status{QARVELFEED_PATH, "QarvelFeed"};
  status.start({"--status", "--json", feeder_.configPath()});
  EXPECT_EQ(status.waitExit(), 0) << status.stderrText();
  EXPECT_NE(status.stdoutText().find("\"entry\":\"" + poison + "\""), std::string::npos) << status.stdoutText();
  EXPECT_NE(status.stdoutText().find("\"lag\":0"), std::string::npos) << status.stdoutText();
}

TEST_F(FeederRedisTest, AnEntryClaimedAgainAfterItWasTakenMakesNoSecondJob) {
  const std::string id = add({{"user", "alice"}, {"url", "http://h/once"}});
  startFeeder("DoneTTL 3600\n");
  ASSERT_TRUE(WaitFor([&] { return FileExists(jobPath() + "/feed." + id + ".job") && pending() == 0; }))
      << reports();
  std::remove((jobPath() + "/feed." + id + ".job").c_str());  // its job ran and left
  // Handed back to a consumer by force: this feeder claims it once it is idle.
  run({"XCLAIM", "qarvel:requests", "qarvel", "ghost", "0", id, "FORCE"});
  ASSERT_TRUE(WaitFor([&] { return pending() == 0 && reported("came again after they were taken"); })) << reports();
  EXPECT_TRUE(jobFiles().empty());
  const long long ttl = run({"PTTL", "qarvel:requests:done:qarvel"}).integer;
  EXPECT_GT(ttl, 3500 * 1000);
  EXPECT_LE(ttl, 3600 * 1000);
}

TEST_F(FeederRedisTest, AJobFolderThatCannotBeWrittenHandsItsEntriesToAnotherHost) {
  std::set<std::string> ids;
  for (int i = 0; i < 6; ++i) ids.insert(add({{"user", "alice"}, {"url", "http://h/f" + std::to_string(i)}}));
  // Read-only for this user; root writes anywhere unless the folder is immutable.
  const bool root = geteuid() == 0;
  if (root ? std::system(("chattr +i " + jobPath() + " 2>/dev/null").c_str()) != 0
           : chmod(jobPath().c_str(), 0555) != 0)
    GTEST_SKIP() << "the job folder cannot be made read-only here";
  startFeeder("ClaimIdle 400\n");
  ASSERT_TRUE(WaitFor([&] { return reported("this host reads no entries while it lasts"); })) << reports();
  ASSERT_EQ(pending(), 6);

  OtherHost second;
  second.feeder.writeConfig(config("host2", second.site.path(), "ClaimIdle 400\n"));
  second.feeder.start({second.feeder.configPath()});
  ASSERT_TRUE(WaitFor([&] { return second.jobs() == 6 && pending() == 0; })) << reports() << second.feeder.stderrText();
  for (const std::string& id : ids) EXPECT_TRUE(FileExists(second.site / ("jobs/feed." + id + ".job"))) << id;
  EXPECT_EQ(reports().find("cannot write the job"), reports().rfind("cannot write the job")) << reports();

  if (root) ASSERT_EQ(std::system(("chattr -i " + jobPath()).c_str()), 0);
  else ASSERT_EQ(chmod(jobPath().c_str(), 0755), 0);
  ASSERT_TRUE(WaitFor([&] { return reported("can be written again: reading goes on"); })) << reports();
  EXPECT_TRUE(jobFiles().empty());
}

TEST_F(FeederRedisTest, ReachesTheServerThroughAStunnelTunnelThatChecksItsCertificate) {
  if (qarvel_test::StunnelProgram().empty()) GTEST_SKIP() << "stunnel4 is not installed (tools/setup.sh installs it)";
  qarvel_test::StunnelTunnel tunnel, wrongName;
  ASSERT_TRUE(tunnel.start(redis_->port()));
  ASSERT_TRUE(wrongName.start(redis_->port(), "other.test"));
  const std::string id = add({{"user", "alice"}, {"url", "http://h/tunnelled"}});
  // A certificate that does not name the server ends the connection.
  startFeeder("Server 127.0.0.1:" + std::to_string(wrongName.port()) + "\n");
  ASSERT_TRUE(WaitFor([&] { return reported("is unreachable"); })) << reports();
  EXPECT_TRUE(jobFiles().empty());
  feeder_.signal(SIGTERM);
  ASSERT_EQ(feeder_.waitExit(), 0);
  startFeeder("Server 127.0.0.1:" + std::to_string(tunnel.port()) + "\n");
  ASSERT_TRUE(WaitFor([&] { return FileExists(jobPath() + "/feed." + id + ".job") && pending() == 0; })) << reports();
}

TEST_F(FeederRedisTest, StreamsAreTrimmedToTheirCapsAndRequestsOnceEveryGroupIsPastThem) {
  for (int i = 0; i < 150; ++i) add({{"url", "http://h/no-user" + std::to_string(i)}});
  const std::string last = add({{"user", "alice"}, {"url", "http://h/kept"}});
  // Another reader of the stream that has not read anything yet.
  ASSERT_EQ(run({"XGROUP", "CREATE", "qarvel:requests", "audit", "0", "MKSTREAM"}).text, "OK");
  startFeeder("MaxLenDeadLetters 20\nTrimRequests 1\n");
  ASSERT_TRUE(WaitFor([&] { return jobFiles().size() == 1 && pending() == 0; })) << reports();
  // Trimmed in whole blocks of the stream: about the cap, never below it.
  EXPECT_GE(length("qarvel:dead"), 20);
  EXPECT_LT(length("qarvel:dead"), 150);
  SleepMs(1200);  // a trimming pass
  EXPECT_EQ(length("qarvel:requests"), 151);
  // Once the other group is past them too, acknowledged entries go.
  run({"XGROUP", "SETID", "qarvel:requests", "audit", "$"});
  ASSERT_TRUE(WaitFor([&] { return length("qarvel:requests") == 1; })) << reports();
  EXPECT_EQ(run({"XRANGE", "qarvel:requests", "-", "+"}).items[0].items[0].text, last);
}

TEST_F(FeederRedisTest, WithAckOnFinishAQueuedJobKeepsItsEntryUntilItLeaves) {
  const std::string id = add({{"user", "alice"}, {"url", "http://h/long"}});
  startFeeder("AckOn finish\nClaimIdle 400\n");
  ASSERT_TRUE(WaitFor([&] { return FileExists(jobPath() + "/feed." + id + ".job"); })) << reports();
  // Another host looks for idle entries for several times ClaimIdle: the job
  // queued here keeps its entry.
  OtherHost second;
  second.feeder.writeConfig(config("host2", second.site.path(), "AckOn finish\nClaimIdle 400\n"));
  second.feeder.start({second.feeder.configPath()});
  SleepMs(1500);
  EXPECT_EQ(second.jobs(), 0u) << second.feeder.stderrText();
  EXPECT_EQ(pending(), 1);
  second.feeder.signal(SIGTERM);
  ASSERT_EQ(second.feeder.waitExit(), 0);
  // A restart of the feeder does not count as a delivery of a queued job.
  feeder_.signal(SIGTERM);
  ASSERT_EQ(feeder_.waitExit(), 0);
  for (int i = 0; i < 6; ++i) {
    startFeeder("AckOn finish\nClaimIdle 400\nMaxDeliveries 2\n");
    ASSERT_TRUE(WaitFor([&] { return reported("feeding"); }));
    SleepMs(100);
    feeder_.signal(SIGTERM);
    ASSERT_EQ(feeder_.waitExit(), 0);
  }
  // Each start read its own pending entry again, more often than MaxDeliveries.
  EXPECT_GT(run({"XPENDING", "qarvel:requests", "qarvel", "-", "+", "1"}).items[0].items[3].integer, 2);
  startFeeder("AckOn finish\nClaimIdle 400\nMaxDeliveries 2\n");
  EXPECT_EQ(length("qarvel:dead"), 0);
  // The job leaves: its result and its acknowledgement are one step.
  std::remove((jobPath() + "/feed." + id + ".job").c_str());
  appendEvent(finished(id));
  ASSERT_TRUE(WaitFor([&] { return pending() == 0 && length("qarvel:results") == 1; })) << reports();
  EXPECT_EQ(second.jobs(), 0u);
  EXPECT_TRUE(WaitFor([&] { return qarvel_test::ReadFile(feeder_.dir() + "/QarvelFeed.intake").empty(); }));
}

}  // namespace
