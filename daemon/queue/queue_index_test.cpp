#include "daemon/queue/queue_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "daemon/config/text_helpers.h"

namespace {

// Every job stored stays findable under its hash while others come and go,
// also when many share one run of slots and the run wraps past the end.
TEST(JobHashTableTest, EraseKeepsEveryOtherJobFindable) {
  constexpr size_t kJobs = 300;
  std::vector<Job> jobs(kJobs);
  std::vector<uint64_t> hashes(kJobs);
  JobHashTable table;
  for (size_t i = 0; i < kJobs; ++i) {
    // Four groups: homes in a row, homes at the table's end, spread, and
    // hashes whose low 32 bits are 0 (one tag and one home for all).
    const uint64_t n = i;
    hashes[i] = i % 4 == 0 ? uint64_t{7} << 40 | n : i % 4 == 1 ? ~uint64_t{0} - (n % 5)
              : i % 4 == 2 ? n * 0x9E3779B97F4A7C15ULL : (n + 1) << 32;
    table.insert(hashes[i], &jobs[i]);
  }
  auto holds = [&](size_t i) { return table.any(hashes[i], [&](const Job* job) { return job == &jobs[i]; }); };
  std::vector<size_t> order(kJobs);
  for (size_t i = 0; i < kJobs; ++i) order[i] = i;
  std::shuffle(order.begin(), order.end(), std::mt19937(5));
  std::vector<bool> stored(kJobs, true);
  for (size_t n = 0; n < kJobs; ++n) {
    table.erase(hashes[order[n]], &jobs[order[n]]);
    stored[order[n]] = false;
    if (n % 7 != 0 && n + 1 != kJobs) continue;
    for (size_t i = 0; i < kJobs; ++i) ASSERT_EQ(holds(i), stored[i]) << "job " << i << " after " << n + 1 << " erased";
  }
}

TEST(FoldedTextTest, HashAndEqualityFollowCompareNoCase) {
  using namespace std::string_view_literals;
  const std::string_view texts[] = {
      "/q/jobs/A.JOB",  "/q/jobs/a.job", "/q/jobs/a.job\0\0"sv, "/q/jobs/a.jo", "/q/jobs/a\0.job"sv,
      "\x80\x8F\x90\x9F\xF0", "\xA0\xAF\xE0\xEF\xF1", "\xF0", "\xF2", "", "\0"sv, "user", "USER"};
  for (std::string_view a : texts) {
    for (std::string_view b : texts) {
      const bool equal = CompareNoCase(a, b) == 0;
      EXPECT_EQ(FoldedEqual(a, b), equal) << a << " | " << b;
      if (equal) {
        EXPECT_EQ(FoldedHash(a), FoldedHash(b)) << a << " | " << b;
      }
    }
  }
}

}  // namespace
