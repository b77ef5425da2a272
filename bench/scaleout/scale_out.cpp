// Many daemons fed from one Redis stream on one machine: each host is a real
// QarvelD in a folder of its own with its QarvelFeed beside it, all taking
// jobs from one request stream and publishing to one results stream; every
// job fetches a small file from one local HTTP server with the real curl,
// and each host's downloader keeps a ledger of its runs.
//
//   scale_out run JOBS HOSTS [FAILURE] [finish]
//                                     every job done, and how often each ran.
//                                     Half-way FAILURE strikes: "kill", one
//                                     host's daemon and feeder get SIGKILL
//                                     and are started again; "lose", they get
//                                     SIGKILL for good; "redis", the Redis
//                                     server gets SIGKILL and is started
//                                     again (its append-only file flushed at
//                                     every write). "finish": the feeders
//                                     acknowledge when a job leaves (AckOn
//                                     finish)
//   scale_out intake ENTRIES          entries per second from the stream to
//                                     durable job files (one feeder, the
//                                     daemon's socket played by a listing)
//
// Exits 0 when every entry was done at least once (and, without a failure or
// after the Redis server's, none twice; a host lost with AckOn intake may
// keep the jobs of its queue), 1 otherwise, 77 when redis-server is not
// installed.
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "feeder/stream_client.h"
#include "tests/e2e/e2e_support.h"
#include "tests/support/listing_daemon.h"
#include "tests/support/redis_server.h"

using namespace e2e;
using qarvel_test::RedisServer;

namespace {

constexpr const char* kRequests = "qarvel:requests";
constexpr const char* kResults = "qarvel:results";

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

std::string FeederConfig(uint16_t port, const std::string& name, const std::string& jobPath,
                         const std::string& controlDir, const std::string& eventLog) {
  return "Server 127.0.0.1:" + std::to_string(port) + "\nConsumer " + name + "\nHost " + name + "\nJobPath " +
         jobPath + "\nControlDir " + controlDir + (eventLog.empty() ? "" : "\nEventLog " + eventLog) +
         "\nQueueLimit 50\nBatch 25\nPollInterval 100\nBackoffMax 500\nClaimIdle 5000\n";
}

enum class Failure { kNone, kKill, kLose, kRedis };

struct Host {
  std::string name;
  std::unique_ptr<Site> site;
  std::unique_ptr<DaemonProcess> feeder;
  std::string extra;  // more of the feeder's configuration

  void startFeeder(uint16_t port) {
    feeder = std::make_unique<DaemonProcess>(QARVELFEED_PATH, "QarvelFeed");
    feeder->writeConfig(FeederConfig(port, name, site->path("jobs"), site->daemon.dir(), site->path("events.log")) +
                        extra);
    feeder->start({feeder->configPath()});
  }
  void stop() {
    if (feeder && feeder->running()) {
      feeder->signal(SIGTERM);
      feeder->waitExit();
    }
    if (site->daemon.running()) site->stop();
  }
  void kill() {
    site->daemon.signal(SIGKILL);
    feeder->signal(SIGKILL);
    site->daemon.waitExit();
    feeder->waitExit();
  }
};

std::string JobName(unsigned i) {
  char name[16];
  std::snprintf(name, sizeof name, "j%05u", i);
  return name;
}

// Entry i fetches `urlOf(name of job i)`.
template <typename UrlOf>
bool AddEntries(StreamClient& client, unsigned count, UrlOf urlOf, std::vector<std::string>& ids) {
  for (unsigned i = 0; i < count; ++i) {
    RedisAnswer answer;
    if (client.run(AddCommand(kRequests, {{"user", "u" + std::to_string(i % 7)}, {"url", urlOf(JobName(i))}}),
                   answer) != 0)
      return false;
    ids.push_back(answer.text);
  }
  return true;
}

long long Length(StreamClient& client, const char* stream) {
  RedisAnswer answer;
  return client.run({"XLEN", stream}, answer) == 0 ? answer.integer : -1;
}

// entry id -> the hosts that published a result for it, and how it ended.
std::map<std::string, std::vector<std::string>> Results(StreamClient& client, std::map<std::string, unsigned>& statuses) {
  std::map<std::string, std::vector<std::string>> results;
  RedisAnswer answer;
  if (client.run({"XRANGE", kResults, "-", "+"}, answer) != 0) return results;
  for (const RedisAnswer& entry : answer.items) {
    std::map<std::string, std::string> fields;
    for (size_t i = 0; i + 1 < entry.items[1].items.size(); i += 2)
      fields[entry.items[1].items[i].text] = entry.items[1].items[i + 1].text;
    results[fields["entry"]].push_back(fields["host"]);
    ++statuses[fields["status"]];
  }
  return results;
}

int RunHosts(RedisServer& redis, StreamClient& client, unsigned jobs, unsigned hostCount, Failure failure,
             bool atFinish) {
  const bool kill = failure == Failure::kKill || failure == Failure::kLose;
  std::vector<Host> hosts(hostCount);
  for (unsigned h = 0; h < hostCount; ++h) {
    hosts[h].name = "host" + std::to_string(h + 1);
    if (atFinish) hosts[h].extra = "AckOn finish\n";
    hosts[h].site = std::make_unique<Site>();
    hosts[h].site->configure("EventLog events.log\nStartOnFree 1\nWatchJobPath 1\n", 20);
  }
  // One server for every host, the first site's, and a file of its own for
  // each job (jobs that fetch one name would share one target file).
  Site& server = *hosts[0].site;
  for (unsigned i = 0; i < jobs; ++i) server.publish(JobName(i), std::string(2048, 'x'));
  auto urlOf = [&](const std::string& name) { return server.url(name); };
  for (Host& host : hosts) host.site->start();
  for (Host& host : hosts)
    if (!host.site->answersSoon({"ping"}, Shown(59))) {
      std::printf("a daemon did not come up\n");
      return 1;
    }
  std::vector<std::string> ids;
  if (!AddEntries(client, jobs, urlOf, ids)) return 1;
  const auto begin = std::chrono::steady_clock::now();
  for (Host& host : hosts) host.startFeeder(redis.port());

  bool struck = false;
  const auto deadline = begin + std::chrono::seconds(120 + jobs / 10);
  // A run whose results stop growing for this long has done what it can.
  const auto stall = std::chrono::seconds(20);
  auto lastGrowth = begin;
  long long lastPublished = -1;
  std::map<std::string, unsigned> statuses;
  for (;;) {
    const long long published = Length(client, kResults);
    if (published != lastPublished) lastPublished = published, lastGrowth = std::chrono::steady_clock::now();
    if (failure != Failure::kNone && !struck && published >= jobs / 2) {
      struck = true;
      if (failure == Failure::kRedis) {
        redis.stop(SIGKILL);
        client.close();
        std::printf("killed the Redis server with SIGKILL after %lld results; starting it again\n", published);
        if (!redis.start() || client.connect(2000, 10000) != 0) return 1;
        continue;
      }
      Host& victim = hosts.back();
      victim.kill();
      std::printf("killed %s's daemon and feeder with SIGKILL after %lld results%s\n", victim.name.c_str(), published,
                  failure == Failure::kKill ? "; starting them again" : ", for good");
      if (failure == Failure::kKill) {
        victim.site->start();
        victim.startFeeder(redis.port());
      }
    }
    statuses.clear();
    if (published >= jobs && Results(client, statuses).size() >= jobs) break;
    if (std::chrono::steady_clock::now() > deadline || std::chrono::steady_clock::now() - lastGrowth > stall) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const double elapsed = Seconds(begin);
  statuses.clear();
  auto results = Results(client, statuses);
  for (Host& host : hosts) host.stop();

  unsigned missing = 0, twice = 0, ranTwice = 0, ranTwiceOnVictim = 0;
  for (const std::string& id : ids) {
    auto found = results.find(id);
    if (found == results.end()) ++missing;
    else if (found->second.size() > 1) ++twice;
  }
  std::map<std::string, unsigned> runs, victimRuns;
  for (Host& host : hosts)
    for (const std::string& line : host.site->ledger())
      if (line.rfind("end ", 0) == 0 && line.size() > 4 && line.compare(line.size() - 4, 4, " 200") == 0) {
        std::string name = line.substr(4, line.size() - 8);
        ++runs[name];
        if (&host == &hosts.back()) ++victimRuns[name];
      }
  for (const auto& [name, n] : runs) {
    if (n < 2) continue;
    ++ranTwice;
    if (victimRuns[name] >= 2) ++ranTwiceOnVictim;
  }
  const char* struckText[] = {"", " (one killed and started again)", " (one lost for good)", " (Redis killed)"};
  std::printf("%u jobs on %u hosts, AckOn %s%s: %.1f s, %.0f jobs/s\n", jobs, hostCount, atFinish ? "finish" : "intake",
              struckText[static_cast<int>(failure)], elapsed, jobs / elapsed);
  for (Host& host : hosts) {
    unsigned mine = 0;
    for (const auto& [id, where] : results)
      for (const std::string& h : where) mine += h == host.name ? 1 : 0;
    std::printf("  %s: %u results\n", host.name.c_str(), mine);
  }
  std::printf("results: %zu entries, %u done, %u failed, %u refused; missing %u; published twice %u\n",
              results.size(), statuses["done"], statuses["failed"], statuses["refused"], missing, twice);
  std::printf("downloads: %zu jobs fetched, %u of them more than once\n", runs.size(), ranTwice);
  if (kill)
    std::printf("  %u of those on the killed host (downloads under way at the kill run again at its next start)\n",
                ranTwiceOnVictim);
  if (failure == Failure::kLose && missing > 0)
    std::printf("  the %u missing are the jobs queued on the lost host: they wait in its job folder\n", missing);
  // A host lost with AckOn intake keeps what its queue held (at most its QueueLimit).
  const unsigned mayMiss = failure == Failure::kLose && !atFinish ? 50 : 0;
  const bool ok = missing <= mayMiss && (kill || (twice == 0 && ranTwice == 0));
  std::printf("%s\n", ok ? "every job done" : "FAILED");
  return ok ? 0 : 1;
}

int RunIntake(RedisServer& redis, StreamClient& client, unsigned entries) {
  qarvel_test::TempDir site;
  const std::string jobPath = site / "jobs";
  ::mkdir(jobPath.c_str(), 0755);
  // The queue looks empty whatever the folder holds, so the queue limit never stops the intake.
  qarvel_test::ListingDaemon daemon(site.path(), "");
  std::vector<std::string> ids;
  if (!AddEntries(client, entries, [](const std::string& name) { return "http://127.0.0.1:9/" + name; }, ids))
    return 1;
  DaemonProcess feeder(QARVELFEED_PATH, "QarvelFeed");
  feeder.writeConfig(FeederConfig(redis.port(), "intake", jobPath, site.path(), "") + "QueueLimit 1000000\nBatch 100\n");
  const auto begin = std::chrono::steady_clock::now();
  feeder.start({feeder.configPath()});
  const bool all = qarvel_test::WaitFor([&] { return qarvel_test::ListDirectory(jobPath).size() >= entries; },
                                        std::chrono::seconds(300));
  const double elapsed = Seconds(begin);
  feeder.signal(SIGTERM);
  feeder.waitExit();
  std::printf("%u entries to durable job files: %.2f s, %.0f entries/s%s\n", entries, elapsed, entries / elapsed,
              all ? "" : " (NOT ALL)");
  return all ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (qarvel_test::RedisServerProgram().empty()) {
    std::printf("redis-server is not installed (tools/setup.sh installs it): skipped\n");
    return 77;
  }
  const std::string mode = argc > 1 ? argv[1] : "run";
  const unsigned count = argc > 2 ? static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10)) : 3000;
  RedisServer redis;
  if (!redis.start()) {
    std::printf("redis-server did not start\n");
    return 1;
  }
  StreamClient client("127.0.0.1", redis.port());
  if (client.connect(2000, 10000) != 0) return 1;
  if (mode == "intake") return RunIntake(redis, client, count);
  const unsigned hosts = argc > 3 ? static_cast<unsigned>(std::strtoul(argv[3], nullptr, 10)) : 3;
  Failure failure = Failure::kNone;
  bool atFinish = false;
  for (int i = 4; i < argc; ++i) {
    const std::string word = argv[i];
    if (word == "kill") failure = Failure::kKill;
    else if (word == "lose") failure = Failure::kLose;
    else if (word == "redis") failure = Failure::kRedis;
    else if (word == "finish") atFinish = true;
  }
  return RunHosts(redis, client, count, hosts, failure, atFinish);
}
