// What the daemon's JSON listing tells the feeder of the room in its queue.
#include "feeder/queue_gauge.h"

#include <gtest/gtest.h>

namespace {

// Five jobs in five different statuses count as five: exited, held and suspended ones are not left
// out.
TEST(ListedJobsTest, EveryListedJobTakesRoom) {
  std::set<std::string> names;
  auto count = ListedJobs(R"({"version":1,"jobs":[{"id":"feed.1-0.job","status":"active"},)"
                          R"({"id":"feed.2-0.job","status":"exited"},{"id":"a.1f4.1.job","status":"holded"},)"
                          R"({"id":"b.1f4.2.job","status":"passive"},{"id":"c.1f4.3.job","status":"suspended"}]})",
                          &names);
  EXPECT_EQ(count, 5u);
  EXPECT_EQ(names.size(), 5u);
  EXPECT_TRUE(names.count("feed.2-0.job"));
  // An empty queue is a count of 0, which must stay distinct from the missing count that the texts
  // below give.
  EXPECT_EQ(ListedJobs(R"({"version":1,"jobs":[]})"), 0u);
  for (const char* bad : {"", "Is not realized :(\n", R"({"version":1})", R"({"jobs":{}})", "[]"})
    EXPECT_FALSE(ListedJobs(bad)) << bad;
}

}  // namespace
