/*
 * Checks the history file byte for byte after appends, and the size that historyFileSize gives.
 * The expected contents are put together from the same encoders the appending code uses, so the
 * tests fix where headers and records stand, not their inner layout. Each test appends through a
 * single HistoryFile, which keeps its file open between calls; the cases that rename, remove or
 * empty the file depend on that.
 */
#include "daemon/log/history_file.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "daemon/log/log_test_support.h"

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

// Samples differ only in the user, so the bytes show which append wrote a record.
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
  // Holds a reference to the base class's mutex, which is built before this member and destroyed
  // after it.
  HistoryFile history_{mutex_};
};

TEST_F(HistoryFileTest, FirstAppendWritesHeaderThenRecord) {
  history_.append(path_, Sample("u"));
  EXPECT_EQ(ReadAll(path_), HeaderBytes() + RecordBytes(Sample("u")));
  EXPECT_EQ(fs::status(path_).permissions() & fs::perms::others_write, fs::perms::none);
  history_.append(path_, Sample("v"));
  EXPECT_EQ(ReadAll(path_), HeaderBytes() + RecordBytes(Sample("u")) + RecordBytes(Sample("v")));
  // One request per append: the lock is taken once around the check of the name and the write.
  EXPECT_EQ(mutex_.requests, 2);
}

TEST_F(HistoryFileTest, EmptyFileGetsAHeaderLikeANewOne) {
  // Leaves a file of zero bytes. The header depends on the size being 0, not on the file being
  // new.
  std::ofstream(path_, std::ios::binary).flush();
  history_.append(path_, Sample("u"));
  EXPECT_EQ(ReadAll(path_), HeaderBytes() + RecordBytes(Sample("u")));
}

// Any size above 0 counts as already having a header; the contents are not looked at.
TEST_F(HistoryFileTest, FileOfAnotherKindIsAppendedToWithoutHeader) {
  std::ofstream(path_, std::ios::binary) << "not a history";
  history_.append(path_, Sample("u"));
  EXPECT_EQ(ReadAll(path_), "not a history" + RecordBytes(Sample("u")));
}

// A record cut short would shift every record after it: the file keeps whole
// records only, and a file left empty gets its header with the next record.
TEST_F(HistoryFileTest, RecordCutShortByTheDiskIsTakenBack) {
  // Each limit lets 10 bytes of the record through, so the write starts and comes out short
  // instead of failing at once. In the first case the header has gone out as well and must be
  // taken back with it.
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
      history_.append(path_, Sample("u"));
      kept = HeaderBytes() + RecordBytes(Sample("u"));
    }
    ASSERT_TRUE(log_test::WithFileSizeLimit(c.limit, [&] { history_.append(path_, Sample("cut")); })) << c.what;
    EXPECT_EQ(ReadAll(path_), kept) << c.what;
    history_.append(path_, Sample("w"));
    // With nothing kept the file is back at 0 bytes, so this append writes the header again.
    EXPECT_EQ(ReadAll(path_), (kept.empty() ? HeaderBytes() : kept) + RecordBytes(Sample("w"))) << c.what;
  }
}

// The file stays open between records; one that is rotated away, removed,
// replaced or emptied at its name takes no more records, and the next one
// starts the file that then has the name with a header.
TEST_F(HistoryFileTest, FileLetGoOrEmptiedAtItsNameStartsAgainWithAHeader) {
  const std::string moved = path_ + ".1";
  const struct {
    const char* what;
    std::function<void()> change;
    // Read from the moved file; empty also stands for the cases that leave no such file.
    std::string left;  // what the old file holds afterwards
  } kCases[] = {
      {"renamed away", [&] { fs::rename(path_, moved); }, HeaderBytes() + RecordBytes(Sample("u"))},
      {"removed", [&] { fs::remove(path_); }, ""},
      {"replaced", [&] { fs::rename(path_, moved); std::ofstream(path_, std::ios::binary).flush(); },
       HeaderBytes() + RecordBytes(Sample("u"))},
      {"emptied", [&] { std::ofstream(path_, std::ios::binary | std::ios::trunc).flush(); }, ""},
  };
  for (const auto& c : kCases) {
    fs::remove(path_);
    fs::remove(moved);
    history_.append(path_, Sample("u"));
    c.change();
    // A rename, removal or replacement shows as another inode or a missing name, and the file is
    // opened again. An emptied file is still the same one, and its size of 0 alone brings the
    // header.
    history_.append(path_, Sample("v"));
    EXPECT_EQ(ReadAll(path_), HeaderBytes() + RecordBytes(Sample("v"))) << c.what;
    EXPECT_EQ(fs::exists(moved) ? ReadAll(moved) : "", c.left) << c.what;
  }
}

// The path is tested before the lock is requested, hence no requests.
TEST_F(HistoryFileTest, EmptyPathWritesNothingAndTakesNoLock) {
  history_.append("", Sample("u"));
  EXPECT_EQ(mutex_.requests, 0);
  EXPECT_TRUE(fs::is_empty(dir_));
}

TEST_F(HistoryFileTest, FileThatCannotBeOpenedIsReportedOnStandardError) {
  std::string missing = (dir_ / "gone" / "Qarvel.hst").string();
  testing::internal::CaptureStderr();
  history_.append(missing, Sample("u"));
  history_.append(missing, Sample("u"));
  // The missing folder is not created, and each failed append reports again with the open's code.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), missing + ": 3\n" + missing + ": 3\n");
}

TEST_F(HistoryFileTest, SizeOfRegularFilesOnly) {
  std::ofstream(path_, std::ios::binary) << std::string(1234, 'x');
  EXPECT_EQ(historyFileSize(path_), 1234u);
  EXPECT_EQ(historyFileSize((dir_ / "none").string()), 0u);
  // A folder exists but is no regular file, so it counts as 0 like a missing name.
  EXPECT_EQ(historyFileSize(dir_.string()), 0u);
  EXPECT_EQ(historyFileSize(""), 0u);
}

}  // namespace
