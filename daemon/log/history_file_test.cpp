/*
 * Checks the history file byte for byte after appends, and checks how a job leaving the queue is
 * turned into the record to append. Expected contents come from the same encoders the writer uses,
 * so the tests pin which pieces are written and in what order, not the encoded layout itself. The
 * append tests work on a path in the fixture's folder and read its mutex counter to see how often
 * the lock was taken. The fill tests stay in memory, going from a made-up Job to a HistoryRecord.
 */
#include "daemon/log/history_file.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "daemon/core/globals.h"
#include "daemon/log/log_test_support.h"
#include "daemon/queue/job.h"

namespace {

namespace fs = std::filesystem;
using log_test::ReadAll;

std::string HeaderBytes() {
  unsigned char bytes[kHistoryHeaderSize];
  EncodeHistoryHeader(bytes);
  return std::string(reinterpret_cast<char*>(bytes), sizeof bytes);
}

std::string RecordBytes(const HistoryRecord& record) {
  unsigned char bytes[kHistoryRecordSize];
  EncodeHistoryRecord(record, bytes);
  return std::string(reinterpret_cast<char*>(bytes), sizeof bytes);
}

// User holds 20 bytes and strcpy checks nothing, so a name passed here may have at most 19
// characters.
HistoryRecord Sample(const char* user) {
  HistoryRecord record;
  std::strcpy(record.User, user);
  std::strcpy(record.File, "f.zip");
  record.BeginTime = 1000;
  record.EndTime = 1042;
  record.TotalTime = 42.0;
  record.TotalLen = 1000;
  record.Status = kHistoryCompleted;
  return record;
}

class HistoryFileTest : public log_test::LogFolderTest {
 protected:
  void SetUp() override {
    LogFolderTest::SetUp();
    path_ = (dir_ / "Qarvel.hst").string();
  }

  std::string path_;
};

TEST_F(HistoryFileTest, FirstAppendWritesHeaderThenRecord) {
  appendHistoryRecord(path_, Sample("u"));
  EXPECT_EQ(ReadAll(path_), HeaderBytes() + RecordBytes(Sample("u")));
  EXPECT_EQ(fs::status(path_).permissions() & fs::perms::others_write, fs::perms::none);
  appendHistoryRecord(path_, Sample("v"));
  EXPECT_EQ(ReadAll(path_), HeaderBytes() + RecordBytes(Sample("u")) + RecordBytes(Sample("v")));
  // One lock per append: it spans the size check and the write, so no other append in this process
  // can slip in between finding the file empty and writing its header.
  EXPECT_EQ(mutex_.requests, 2);
}

TEST_F(HistoryFileTest, EmptyFileGetsAHeaderLikeANewOne) {
  std::ofstream(path_, std::ios::binary).flush();
  appendHistoryRecord(path_, Sample("u"));
  EXPECT_EQ(ReadAll(path_), HeaderBytes() + RecordBytes(Sample("u")));
}

// Only the size decides about the header. These 13 bytes make the file non-empty, so the record
// follows them directly.
TEST_F(HistoryFileTest, FileOfAnotherKindIsAppendedToWithoutHeader) {
  std::ofstream(path_, std::ios::binary) << "not a history";
  appendHistoryRecord(path_, Sample("u"));
  EXPECT_EQ(ReadAll(path_), "not a history" + RecordBytes(Sample("u")));
}

// A record cut short would shift every record after it: the file keeps whole
// records only, and a file left empty gets its header with the next record.
TEST_F(HistoryFileTest, RecordCutShortByTheDiskIsTakenBack) {
  // Writing stops at the given file size. In the first case the header and 10 bytes of the record
  // fit, and the file must fall back to 0 bytes; in the second, 10 bytes of the second record fit,
  // and it must fall back to the header and one record.
  const struct {
    const char* what;
    bool recordBefore;
    uint64_t limit;
  } kCases[] = {
      {"the first record with the header", false, kHistoryHeaderSize + 10},
      {"a later record", true, kHistoryHeaderSize + kHistoryRecordSize + 10},
  };
  for (const auto& c : kCases) {
    fs::remove(path_);
    std::string kept;
    if (c.recordBefore) {
      appendHistoryRecord(path_, Sample("u"));
      kept = HeaderBytes() + RecordBytes(Sample("u"));
    }
    ASSERT_TRUE(log_test::WithFileSizeLimit(c.limit, [&] { appendHistoryRecord(path_, Sample("cut")); })) << c.what;
    EXPECT_EQ(ReadAll(path_), kept) << c.what;
    appendHistoryRecord(path_, Sample("w"));
    // With nothing kept the file is empty again, so this append must write the header anew;
    // otherwise the record goes straight after the kept one.
    EXPECT_EQ(ReadAll(path_), (kept.empty() ? HeaderBytes() : kept) + RecordBytes(Sample("w"))) << c.what;
  }
}

TEST_F(HistoryFileTest, EmptyPathWritesNothingAndTakesNoLock) {
  appendHistoryRecord("", Sample("u"));
  // An empty path is turned away before the lock is requested.
  EXPECT_EQ(mutex_.requests, 0);
  EXPECT_TRUE(fs::is_empty(dir_));
}

TEST_F(HistoryFileTest, FileThatCannotBeOpenedIsReportedOnStandardError) {
  std::string missing = (dir_ / "gone" / "Qarvel.hst").string();
  testing::internal::CaptureStderr();
  appendHistoryRecord(missing, Sample("u"));
  appendHistoryRecord(missing, Sample("u"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), missing + ": 3\n" + missing + ": 3\n");
}

TEST_F(HistoryFileTest, SizeOfRegularFilesOnly) {
  std::ofstream(path_, std::ios::binary) << std::string(1234, 'x');
  EXPECT_EQ(historyFileSize(path_), 1234u);
  EXPECT_EQ(historyFileSize((dir_ / "none").string()), 0u);
  EXPECT_EQ(historyFileSize(dir_.string()), 0u);
  EXPECT_EQ(historyFileSize(""), 0u);
}

// A job at the moment it leaves the queue.
std::unique_ptr<Job> LeavingJob(Text user, Text file, int32_t begin, int32_t end, bool runTimeCounted = false) {
  auto job = std::make_unique<Job>();
  job->jobSpec.User = std::move(user);
  job->jobSpec.File = std::move(file);
  job->BeginTime = begin;
  job->EndTime = end;
  job->runTimeCounted = runTimeCounted;
  return job;
}

TEST_F(HistoryFileTest, FillCutsTextsAndZeroPadsTheirFields) {
  // A field of n bytes stores at most n - 1 characters: 25 characters become 19 in User and 21 in
  // File, while 20 characters lose one in User but fit whole in File.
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
    // The explicit length keeps the NUL bytes, where a conversion from a plain char pointer would
    // stop.
    std::string user(record.User, sizeof record.User), file(record.File, sizeof record.File);
    EXPECT_EQ(user, c.userField + std::string(20 - c.userField.size(), '\0'));
    EXPECT_EQ(file, c.fileField + std::string(22 - c.fileField.size(), '\0'));
  }
}

TEST_F(HistoryFileTest, FillAddsTheLastRunOnceAndSetsEndAndStatus) {
  // Unless the run is already counted, EndTime - BeginTime is added to the total: 30 + (5030 -
  // 5000) = 60. In the last row the 4 seconds must not be added again, which would give 12.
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
    // The fill does not set BeginTime or TotalLen, so what the record held before must come
    // through unchanged.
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
