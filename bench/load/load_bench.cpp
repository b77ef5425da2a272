// The load run: many jobs with a high LimitProcess against a local server
// where one request in five fails, while a control client lists the queue in
// a loop. Every job must end exactly once, every log line must be whole, and
// the daemon must keep answering.
//
//   load_bench [jobs] [LimitProcess] [fail every n-th request]
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>

#include "daemon/messages/message_catalog.h"
#include "tests/e2e/e2e_support.h"

using namespace e2e;

namespace {

// The fallback serves only a missing argument; text that strtoul cannot read gives 0.
unsigned Arg(int argc, char** argv, int n, unsigned fallback) {
  return argc > n ? static_cast<unsigned>(std::strtoul(argv[n], nullptr, 10)) : fallback;
}

std::string Name(unsigned i) {
  char name[16];
  std::snprintf(name, sizeof name, "j%04u", i);
  return name;
}

}  // namespace

int main(int argc, char** argv) {
  const unsigned jobs = Arg(argc, argv, 1, 1000);
  const unsigned limit = Arg(argc, argv, 2, 50);
  const unsigned failEvery = Arg(argc, argv, 3, 5);

  Site site;
  site.configure("Repeat 20\n", limit);
  site.server->addFailing("/shared.dat", std::string(4096, 'x'), failEvery);
  for (unsigned i = 0; i < jobs; ++i) {
    // All jobs ask for the one failing path, so the failures spread over them, while the user name
    // and the query carry the job's own name. The files are dropped before the start, so the
    // daemon meets the whole backlog at once.
    site.dropJobText(Name(i) + ".job", "User u" + Name(i) + "\r\nURL " + site.server->url("/shared.dat?job=" + Name(i)) +
                                           "\r\nPath User\r\n");
  }

  const auto begin = std::chrono::steady_clock::now();
  site.start();
  // Listing begins only after an answered ping, so start-up cannot count as a failed listing, and
  // this early return comes before there is a thread to join.
  if (!site.answersSoon({"ping"}, Shown(59))) {
    std::printf("the daemon did not come up\n");
    return 1;
  }
  std::atomic<bool> done{false};
  std::string firstFailure;
  // Plain variables are enough here: only the lister writes them, and they are read after join().
  // Only done is shared while both threads run.
  unsigned listings = 0, listingFailures = 0;
  double slowestListing = 0;
  std::thread lister([&] {
    while (!done) {
      const auto asked = std::chrono::steady_clock::now();
      ClientRun run = site.ctl({"--timeout", "30", "list"});
      const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
      ++listings;
      // The counter is raised only when a listing fails, and the comparison sees its old value, so
      // the text of the first failure is kept.
      if (run.exitCode != 0 && listingFailures++ == 0) firstFailure = std::to_string(run.exitCode) + ": " + run.err;
      if (seconds > slowestListing) slowestListing = seconds;
    }
  });
  const bool finished = site.waitNoJobFiles(std::chrono::seconds(900));
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  // The lister ends before the daemon is stopped; otherwise a listing could meet a daemon going
  // down and be counted as failed.
  done = true;
  lister.join();
  const int stopCode = site.stop();

  const std::string history = site.annalyx();
  unsigned once = 0, twice = 0, never = 0, historyOnce = 0;
  for (unsigned i = 0; i < jobs; ++i) {
    const size_t fetched = site.fetched(Name(i));
    // Each job falls under exactly one of the three counts, so they add up to jobs.
    once += fetched == 1;
    twice += fetched > 1;
    never += fetched == 0;
    // The space after the name keeps j1000 from also matching j10000 when there are more than 9999
    // jobs.
    historyOnce += CountOf(history, "User     : [u" + Name(i) + " ") == 1;
  }
  unsigned over = 0;
  for (const std::string& line : site.ledger()) over += line.rfind("over", 0) == 0;
  const std::string log = site.daemon.log();
  const size_t broken = BrokenLogLines(log).size();
  const unsigned requests = site.server->requests("/shared.dat");

  std::printf("jobs %u, LimitProcess %u, one request in %u fails\n", jobs, limit, failEvery);
  std::printf("all jobs done: %s, in %.1f s\n", finished ? "yes" : "NO (deadlock or stall)", elapsed);
  // The failures are worked out, not counted: 1250 requests with failEvery 5 print 250.
  std::printf("requests %u, failed %u\n", requests, requests / failEvery);
  std::printf("jobs ended exactly once %u, more than once %u, never %u\n", once, twice, never);
  std::printf("jobs in the history exactly once %u\n", historyOnce);
  std::printf("runs that found more than LimitProcess under way %u\n", over);
  std::printf("log lines %zu, not whole %zu\n", CountOf(log, "\r\n"), broken);
  std::printf("listings %u, failed %u, slowest %.3f s\n", listings, listingFailures, slowestListing);
  if (listingFailures) std::printf("first failed listing: %s\n", firstFailure.c_str());
  std::printf("stop exit code %d\n", stopCode);
  // once == jobs already means that no job ran twice or never, so those two counts need no test of
  // their own.
  const bool ok = finished && once == jobs && historyOnce == jobs && over == 0 && broken == 0 &&
                  listingFailures == 0 && stopCode == 0;
  std::printf("%s\n", ok ? "PASS" : "FAIL");
  return ok ? 0 : 1;
}
