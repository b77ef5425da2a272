// The web service's event streams under load: jobs run through the daemon
// once with no one watching and once while many clients follow
// /api/v1/events of QarvelWeb, each as an operator who sees every line.
// Prints the jobs per second of both runs and whether every follower got
// every job's "finished" line; the daemon's throughput with followers should
// stay within 10 % of the run without them.
//
//   web_load [jobs] [followers] [LimitProcess]
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/web_site.h"

namespace {

unsigned Arg(int argc, char** argv, int n, unsigned fallback) {
  return argc > n ? static_cast<unsigned>(std::strtoul(argv[n], nullptr, 10)) : fallback;
}

std::string Name(unsigned i) {
  char name[16];
  std::snprintf(name, sizeof name, "j%04u", i);
  return name;
}

struct Run {
  bool finished = false;
  double seconds = 0;
  unsigned followersComplete = 0;
  unsigned long linesDelivered = 0;
};

Run RunJobs(unsigned jobs, unsigned followers, unsigned limit) {
  qarvel_test::WebSite web;
  web.configure("StartOnFree 1\nWatchJobPath 1\n", {}, limit);
  web.site.publish("shared", std::string(4096, 'x'));
  web.addUser("root", "bench-password", true);
  web.start();
  std::string token;
  web.manage({"--add-token", "root"}, {}, &token);
  token.erase(token.find_last_not_of('\n') + 1);

  std::atomic<unsigned> complete{0};
  std::atomic<unsigned long> lines{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  std::atomic<unsigned> connected{0};
  for (unsigned f = 0; f < followers; ++f) {
    threads.emplace_back([&] {
      qarvel_test::EventStreamReader stream(web.port, "/api/v1/events", {"Authorization: Bearer " + token});
      if (stream.status() != 200) return;
      ++connected;
      unsigned finished = 0;
      while (!stop && finished < jobs) {
        const std::string line = stream.nextData(std::chrono::milliseconds(500));
        if (line.empty()) continue;
        ++lines;
        if (line.find("\"event\":\"finished\"") != std::string::npos) ++finished;
      }
      if (finished == jobs) ++complete;
    });
  }
  qarvel_test::WaitFor([&] { return connected == followers; });

  const auto begin = std::chrono::steady_clock::now();
  for (unsigned i = 0; i < jobs; ++i)
    web.site.dropJobText(Name(i) + ".job", "User u" + Name(i) + "\r\nURL " +
                                               web.site.server->url("/shared.dat?job=" + Name(i)) + "\r\n");
  Run run;
  run.finished = web.site.waitNoJobFiles(std::chrono::seconds(900));
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  // The last lines reach the followers within a poll of the log.
  qarvel_test::WaitFor([&] { return complete == followers; }, std::chrono::seconds(10));
  stop = true;
  for (std::thread& t : threads) t.join();
  run.followersComplete = complete;
  run.linesDelivered = lines;
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  const unsigned jobs = Arg(argc, argv, 1, 1000);
  const unsigned followers = Arg(argc, argv, 2, 50);
  const unsigned limit = Arg(argc, argv, 3, 50);
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  std::printf("jobs %u, LimitProcess %u, followers %u\n", jobs, limit, followers);
  const Run alone = RunJobs(jobs, 0, limit);
  std::printf("without followers: %s in %.1f s\n", alone.finished ? "all done" : "NOT DONE", alone.seconds);
  const Run watched = RunJobs(jobs, followers, limit);
  const double aloneRate = jobs / alone.seconds, watchedRate = jobs / watched.seconds;
  const double change = (watchedRate - aloneRate) / aloneRate * 100;
  std::printf("without followers: %.1f jobs/s\n", aloneRate);
  std::printf("with %u followers: %s in %.1f s, %.1f jobs/s (%+.1f %%)\n", followers,
              watched.finished ? "all done" : "NOT DONE", watched.seconds, watchedRate, change);
  std::printf("followers that got every finished line: %u of %u; event lines delivered %lu\n",
              watched.followersComplete, followers, watched.linesDelivered);
  const bool ok = alone.finished && watched.finished && watched.followersComplete == followers && change > -10;
  std::printf("%s\n", ok ? "PASS" : "FAIL");
  return ok ? 0 : 1;
}
