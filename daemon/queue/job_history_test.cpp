#include "daemon/queue/job_history.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "daemon/queue/job.h"

namespace {

// A job at the moment it leaves the queue.
std::unique_ptr<Job> LeavingJob(Text user, Text file, int32_t begin, int32_t end, bool runTimeCounted = false) {
  auto job = std::make_unique<Job>();
  job->jobSpec.User = std::move(user);
  job->jobSpec.File = std::move(file);
  job->BeginTime = begin;
  job->EndTime = end;
  job->run().runTimeCounted = runTimeCounted;
  return job;
}

TEST(JobHistoryTest, FillCutsTextsAndZeroPadsTheirFields) {
  const struct {
    Text value;
    std::string userField;  // what the 20 bytes hold up to the first NUL
    std::string fileField;  // the same for the 22 bytes
  } cases[] = {
      {std::string(25, 'a'), std::string(19, 'a'), std::string(21, 'a')},
      {std::string(20, 'b'), std::string(19, 'b'), std::string(20, 'b')},
      {std::string(19, 'c'), std::string(19, 'c'), std::string(19, 'c')},
      {std::string(30, 'd'), std::string(19, 'd'), std::string(21, 'd')},
      {std::string(""), "", ""},
      {std::nullopt, "", ""},
  };
  for (const auto& c : cases) {
    HistoryRecord record;
    std::memset(record.User, 'X', sizeof record.User);  // left over from before
    std::memset(record.File, 'X', sizeof record.File);
    fillHistoryFromJob(record, *LeavingJob(c.value, c.value, 0, 0), kHistoryCompleted);
    std::string user(record.User, sizeof record.User), file(record.File, sizeof record.File);
    EXPECT_EQ(user, c.userField + std::string(20 - c.userField.size(), '\0'));
    EXPECT_EQ(file, c.fileField + std::string(22 - c.fileField.size(), '\0'));
  }
}

TEST(JobHistoryTest, FillAddsTheLastRunOnceAndSetsEndAndStatus) {
  const struct {
    double totalBefore;
    int32_t begin, end;
    bool counted;  // the last run failed and was counted when it was put back
    uint16_t status;
    double total;
  } cases[] = {
      {0, 1000, 1042, false, kHistoryCompleted, 42.0},  // first run succeeded
      {30, 5000, 5030, false, kHistoryCompleted, 60.0}, // after two failed runs
      {0, 7000, 7005, false, kHistoryDeleted, 5.0},     // deleted while running
      {12, 7000, 7000, false, kHistoryDeleted, 12.0},   // held, end set to start
      {8, 7000, 7004, true, kHistoryDeleted, 8.0},      // held after failures, then deleted
  };
  for (const auto& c : cases) {
    HistoryRecord record;
    record.BeginTime = 123;  // the first start, kept
    record.TotalTime = c.totalBefore;
    record.TotalLen = 77;
    fillHistoryFromJob(record, *LeavingJob("u", "f.zip", c.begin, c.end, c.counted), c.status);
    EXPECT_EQ(record.BeginTime, 123);
    EXPECT_EQ(record.EndTime, c.end);
    EXPECT_DOUBLE_EQ(record.TotalTime, c.total);
    EXPECT_EQ(record.Status, c.status);
    EXPECT_EQ(record.TotalLen, 77u);
    EXPECT_STREQ(record.User, "u");
    EXPECT_STREQ(record.File, "f.zip");
  }
}

}  // namespace
