// Crash safety: the daemon killed with SIGKILL at random moments while its
// jobs run, and started again each time, loses no job and runs none again
// once it has left the queue.
#include <gtest/gtest.h>

#include <sys/prctl.h>

#include <chrono>
#include <csignal>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "tests/e2e/crash_loop.h"
#include "tests/e2e/e2e_support.h"

namespace {

TEST(CrashSafetyTest, TwentyKillsWhileJobsRunLoseNoJobAndRunNoneAfterItsEnd) {
  e2e::CrashOptions options;
  options.kills = 20;
  // A new series of kill moments each run; QARVEL_CRASH_SEED repeats one.
  const char* seed = std::getenv("QARVEL_CRASH_SEED");
  options.seed = seed ? static_cast<unsigned>(std::strtoul(seed, nullptr, 10)) : std::random_device{}();
  std::printf("QARVEL_CRASH_SEED=%u\n", options.seed);
  e2e::CrashFigures figures = e2e::RunCrashLoop(options);
  std::string problems;
  for (const std::string& line : figures.problems) problems += line + "\n";
  std::printf("kills %u, jobs %u, lost %u, duplicated %u, fetched again %u, downloads outliving their daemon %u\n",
              figures.kills, figures.jobs, figures.lost, figures.duplicated, figures.refetched, figures.outlived);
  EXPECT_EQ(figures.kills, 20u);
  EXPECT_EQ(figures.lost, 0u) << problems;
  EXPECT_EQ(figures.duplicated, 0u) << problems;
  EXPECT_TRUE(figures.problems.empty()) << problems;
}

// The downloads of a daemon killed with SIGKILL end with it: once the daemon
// is started again, its run of the same job is the only one writing the file.
TEST(CrashSafetyTest, DownloadsEndWithTheirKilledDaemon) {
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);  // the left downloads come here, to be seen and reaped
  e2e::Site site;
  site.configure();
  site.publishSlow("slow", 100, 100);
  site.start();
  site.dropJob("slow", "alice");
  // The ledger tells a run before its process mark is left: wait for the mark.
  ASSERT_TRUE(e2e::WaitFor([&] { return site.downloadsAlive() == 1; }, e2e::kLongWait));
  site.daemon.signal(SIGKILL);
  site.daemon.waitExit();
  EXPECT_TRUE(e2e::WaitFor([&] { return site.downloadsAlive() == 0; }, std::chrono::seconds(5)))
      << "the download outlived its daemon";
  site.start();
  ASSERT_TRUE(site.waitLedger("start slow", 2));
  ASSERT_TRUE(e2e::WaitFor([&] { return site.downloadsAlive() >= 1; }, e2e::kLongWait));
  EXPECT_EQ(site.downloadsAlive(), 1u) << "two runs of one job at once";
}

}  // namespace
