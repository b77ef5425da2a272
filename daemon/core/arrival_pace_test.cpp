// The pace of arrived names: new names go at once, a name that comes again
// within the gap waits for it, and what waits goes together.
#include "daemon/core/arrival_pace.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Names = std::vector<std::string>;

FolderArrivals Jobs(Names names) { return FolderArrivals{std::move(names), {}, false}; }

TEST(ArrivalPaceTest, NewNamesGoAtOnceAndANameSeenAgainWaitsForItsGap) {
  ArrivalPace pace(1000);
  FolderArrivals seen = Jobs({"a.job", "b.job"});
  pace.pace(seen, 10);
  EXPECT_EQ(seen.jobs, (Names{"a.job", "b.job"}));
  EXPECT_EQ(pace.dueAt(), 0u);

  // a.job renamed to and fro: it waits, however often it comes; c.job is new.
  seen = Jobs({"a.job", "c.job", "a.job"});
  pace.pace(seen, 500);
  EXPECT_EQ(seen.jobs, (Names{"c.job"}));
  EXPECT_EQ(pace.dueAt(), 1010u);
  seen = Jobs({"b.job"});
  pace.pace(seen, 900);
  EXPECT_TRUE(seen.jobs.empty());
  EXPECT_EQ(pace.dueAt(), 1010u);

  // At a.job's time both go, b.job a little early, each once.
  seen = Jobs({});
  pace.pace(seen, 1010);
  EXPECT_EQ(seen.jobs, (Names{"a.job", "b.job"}));
  EXPECT_EQ(pace.dueAt(), 0u);
  // A name quiet for a gap is new again.
  seen = Jobs({"c.job"});
  pace.pace(seen, 1500);
  EXPECT_EQ(seen.jobs, (Names{"c.job"}));
}

TEST(ArrivalPaceTest, TheFoldersAreToldApart) {
  ArrivalPace pace(1000);
  FolderArrivals seen{{"urls"}, {"urls"}, false};
  pace.pace(seen, 0);
  EXPECT_EQ(seen.jobs, (Names{"urls"}));
  EXPECT_EQ(seen.special, (Names{"urls"}));
  seen = FolderArrivals{{}, {"urls"}, false};
  pace.pace(seen, 100);
  EXPECT_TRUE(seen.special.empty());
  seen = FolderArrivals{};
  pace.pace(seen, 1000);
  EXPECT_TRUE(seen.jobs.empty());
  EXPECT_EQ(seen.special, (Names{"urls"}));
}

}  // namespace
