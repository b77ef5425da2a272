#include "daemon/log/log.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "daemon/log/log_test_support.h"
#include "platform/module_info.h"
#include "platform/processes.h"
#include "platform/semaphores.h"
#include "platform/system_messages.h"

namespace {

namespace fs = std::filesystem;
using log_test::ReadAll;

// A mutex that counts how often it is taken.
// Everything of a line after its time stamp and the blank that follows it.
std::string WithoutStamp(const std::string& line) {
  // A stamp such as " 07 Mar 14:05:09" has 16 characters, and the blank before the code makes 17.
  // Shorter lines come back unchanged.
  return line.size() > 17 ? line.substr(17) : line;
}

// The lines of a log, each without its CR LF and without its time stamp.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find("\r\n", at);
    // A last line without CR LF still counts; the step to end + 2 then passes the end of the text
    // and stops the loop.
    if (end == std::string::npos) end = text.size();
    lines.push_back(WithoutStamp(text.substr(at, end - at)));
    at = end + 2;
  }
  return lines;
}

// The stamp of a line written at `when` in the time zone now set.
std::string StampAt(time_t when) {
  // Spelled out here because the log's month names must not follow the process's locale, as
  // strftime would.
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  struct tm local;
  localtime_r(&when, &local);
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, " %02d %s %02d:%02d:%02d", local.tm_mday, kMonths[local.tm_mon],
                local.tm_hour, local.tm_min, local.tm_sec);
  return stamp;
}

class LogTest : public log_test::LogFolderTest {
 protected:
  void SetUp() override {
    LogFolderTest::SetUp();
    log_ = (dir_ / "QarvelD.log").string();
    logger_.setFile(log_);
    mutex_.requests = 0;
    setenv("TZ", "UTC", 1);
    tzset();
  }

  std::string log_;
  Logger logger_{mutex_, ""};
  // A logger of another file, under the same lock.
  Logger other(const std::string& file) { return logger_.forFile(file); }
};

TEST_F(LogTest, EmptyFileNameDoesNothingAtAll) {
  Logger none = other("");
  testing::internal::CaptureStderr();
  WriteLog(none, 0, "lost");
  ReportOsError(none, 2, "%s", "lost");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(fs::is_empty(dir_));
}

TEST_F(LogTest, LineIsStampCodeTextAndCrLf) {
  time_t before = std::time(nullptr);
  WriteLog(logger_, 0, "QarvelD started.");
  time_t after = std::time(nullptr);
  std::string text = ReadAll(log_);
  EXPECT_EQ(text.substr(16), " [000] QarvelD started.\r\n");
  std::set<std::string> stamps;
  for (time_t t = before; t <= after; ++t) stamps.insert(StampAt(t));
  EXPECT_EQ(stamps.count(text.substr(0, 16)), 1u) << text;
  EXPECT_EQ(mutex_.requests, 1);
}

// Also within the second of a line stamped before the change: a stamp is
// used again only under the zone it was formed in.
TEST_F(LogTest, StampFollowsTheTimeZoneOfTheEnvironment) {
  WriteLog(logger_, 0, "utc");
  const size_t first = ReadAll(log_).size();
  setenv("TZ", "XYZ-3", 1);  // three hours east of UTC, set after the process started
  time_t before = std::time(nullptr);
  WriteLog(logger_, 0, "east");
  time_t after = std::time(nullptr);
  tzset();
  std::string text = ReadAll(log_).substr(first);
  std::set<std::string> stamps;
  for (time_t t = before; t <= after; ++t) stamps.insert(StampAt(t));
  EXPECT_EQ(stamps.count(text.substr(0, 16)), 1u) << text;
}

TEST_F(LogTest, CodeHasAtLeastThreeDigits) {
  const struct {
    uint32_t code;
    const char* shown;
  } cases[] = {{0, "[000]"}, {7, "[007]"}, {252, "[252]"}, {1234, "[1234]"}, {4294967295u, "[4294967295]"}};
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    WriteLog(logger_, c.code, "code %u", c.code);
    expected.push_back(std::string(c.shown) + " code " + std::to_string(c.code));
  }
  EXPECT_EQ(Lines(ReadAll(log_)), expected);
}

TEST_F(LogTest, LinesAreAppendedToWhatTheFileHolds) {
  std::ofstream(log_, std::ios::binary) << "older line\r\n";
  WriteLog(logger_, 0, "first");
  WriteLog(logger_, 0, "second");
  std::string text = ReadAll(log_);
  ASSERT_EQ(text.rfind("older line\r\n", 0), 0u);
  EXPECT_EQ(Lines(text.substr(12)), (std::vector<std::string>{"[000] first", "[000] second"}));
  EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
}

TEST_F(LogTest, LogThatCannotBeOpenedIsReportedOnStandardError) {
  std::string missing = (dir_ / "no-such-dir" / "QarvelD.log").string();
  Logger lost = other(missing);
  testing::internal::CaptureStderr();
  WriteLog(lost, 0, "lost");
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, missing + ": 3\n");  // path not found
  EXPECT_FALSE(fs::exists(missing));
}

TEST_F(LogTest, FullDiskLosesTheLineQuietly) {
  Logger full = other("/dev/full");
  testing::internal::CaptureStderr();
  WriteLog(full, 0, "lost");
  ReportOsError(full, 112, "%s", "lost");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  WriteLog(logger_, 0, "still logging");
  EXPECT_EQ(WithoutStamp(ReadAll(log_)), "[000] still logging\r\n");
}

TEST_F(LogTest, LineCutShortByTheDiskIsTakenBackAndTheNextStandsAlone) {
  WriteLog(logger_, 0, "first");
  const uint64_t whole = fs::file_size(log_);
  ASSERT_TRUE(log_test::WithFileSizeLimit(whole + 10, [&] { WriteLog(logger_, 0, "%s", std::string(100, 'c').c_str()); }));
  EXPECT_EQ(fs::file_size(log_), whole) << "the cut line is left in the log";
  WriteLog(logger_, 0, "next");
  EXPECT_EQ(Lines(ReadAll(log_)), (std::vector<std::string>{"[000] first", "[000] next"}));
}

TEST_F(LogTest, OverlongTextIsCutAt16383Bytes) {
  const std::string exact(16383, 'x'), longer(20000, 'y');
  WriteLog(logger_, 0, "%s", exact.c_str());
  WriteLog(logger_, 0, "%s", longer.c_str());
  std::string text = ReadAll(log_);
  size_t firstEnd = text.find("\r\n");
  ASSERT_NE(firstEnd, std::string::npos);
  EXPECT_EQ(WithoutStamp(text.substr(0, firstEnd)), "[000] " + exact);
  EXPECT_EQ(WithoutStamp(text.substr(firstEnd + 2)), "[000] " + std::string(16383, 'y') + "\r\n");
}

TEST_F(LogTest, ThreadsLoggingAtOnceWriteWholeLines) {
  const int kThreads = 4, kLines = 300;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      // Long lines make a torn or interleaved line likely if writes could mix.
      std::string filler(2000 + t * 500, static_cast<char>('a' + t));
      for (int i = 0; i < kLines; ++i) WriteLog(logger_, t, "%d %s", i, filler.c_str());
    });
  for (std::thread& thread : threads) thread.join();

  std::string text = ReadAll(log_);
  std::vector<int> next(kThreads, 0);
  size_t at = 0, lines = 0;
  while (at < text.size()) {
    size_t end = text.find("\r\n", at);
    ASSERT_NE(end, std::string::npos);
    std::string line = WithoutStamp(text.substr(at, end - at));
    int t = line[3] - '0';
    ASSERT_TRUE(t >= 0 && t < kThreads) << line.substr(0, 40);
    std::string expected = "[00" + std::to_string(t) + "] " + std::to_string(next[t]++) + " " +
                           std::string(2000 + t * 500, static_cast<char>('a' + t));
    ASSERT_TRUE(line == expected) << "torn or mixed line: " << line.substr(0, 60);
    ++lines;
    at = end + 2;
  }
  EXPECT_EQ(lines, size_t{kThreads * kLines});
}

// The writer that ProcessesLoggingAtOnceWriteWholeLines starts twice as a
// child process of its own; it does nothing in an ordinary test run.
constexpr char kChildLogVariable[] = "QARVEL_LOG_TEST_CHILD_LOG";
constexpr int kChildLines = 2000;
constexpr size_t kChildFiller = 3000;

TEST(LogChildTest, AppendsLinesToTheSharedLog) {
  const char* log = std::getenv(kChildLogVariable);
  if (log == nullptr) GTEST_SKIP() << "runs only as the child of a log test";
  uint32_t pid = QueryProcessInfo().pid;
  std::string filler(kChildFiller, static_cast<char>('a' + pid % 26));
  MutexSem mutex;
  Logger logger(mutex, log);
  for (int i = 0; i < kChildLines; ++i) WriteLog(logger, 0, "%u %d %s", pid, i, filler.c_str());
}

TEST_F(LogTest, ProcessesLoggingAtOnceWriteWholeLines) {
  std::string self;
  ASSERT_EQ(QueryModuleName(self), 0u);
  setenv(kChildLogVariable, log_.c_str(), 1);
  ChildProcess children[2];
  for (ChildProcess& child : children)
    ASSERT_EQ(child.start({self, "--gtest_filter=LogChildTest.*"}), 0u);
  // The variable must be set while the children start and gone afterwards, or LogChildTest would
  // write to this log if it ran later in this process.
  unsetenv(kChildLogVariable);
  for (const ChildProcess& child : children) {
    ChildResult result;
    ASSERT_EQ(child.waitEnd(result), 0u);
    EXPECT_EQ(result.termination, TC_EXIT);
    EXPECT_EQ(result.exitCode, 0u);
    ASSERT_EQ(child.reap(), 0u);
  }

  std::map<uint32_t, int> next;
  for (const std::string& line : Lines(ReadAll(log_))) {
    unsigned pid = 0;
    int i = -1;
    ASSERT_EQ(std::sscanf(line.c_str(), "[000] %u %d ", &pid, &i), 2) << line.substr(0, 40);
    std::string expected = "[000] " + std::to_string(pid) + " " + std::to_string(next[pid]++) + " " +
                           std::string(kChildFiller, static_cast<char>('a' + pid % 26));
    ASSERT_TRUE(line == expected) << "torn or mixed line: " << line.substr(0, 60);
  }
  // An exit code of 0 does not prove that a child wrote anything, because a skipped test also ends
  // with 0. Finding two process ids with the full number of lines each does.
  ASSERT_EQ(next.size(), 2u);
  for (const ChildProcess& child : children) EXPECT_EQ(next[child.pid()], kChildLines);
}

TEST_F(LogTest, OsErrorShowsTheNameUnchangedAndTheSystemText) {
  std::string system2, system10005;
  ASSERT_EQ(GetSystemMessage(2, system2), 0u);
  ASSERT_EQ(GetSystemMessage(10005, system10005), 0u);
  ReportOsError(logger_, 2, "%s", "C:\\x%d.job");
  ReportOsError(logger_, 10005, nullptr);
  std::string text = ReadAll(log_);
  std::string first = "[002] C:\\x%d.job: " + system2 + "\r\n";
  ASSERT_GT(text.size(), 17 + first.size());
  EXPECT_EQ(WithoutStamp(text.substr(0, 17 + first.size())), first);
  EXPECT_EQ(WithoutStamp(text.substr(17 + first.size())), "[10005] " + system10005 + "\r\n");
}

// The log stays open between lines; a rotation that renames it away (as
// logrotate does without copytruncate) or removes it sends the next line to
// a new file at the log's name, and nothing into the old one.
TEST_F(LogTest, RenamedOrRemovedLogIsFollowedByANewFileAtItsName) {
  WriteLog(logger_, 0, "before");
  fs::rename(log_, log_ + ".1");
  WriteLog(logger_, 0, "after the rename");
  WriteLog(logger_, 0, "and on");
  EXPECT_EQ(Lines(ReadAll(log_ + ".1")), std::vector<std::string>{"[000] before"});
  EXPECT_EQ(Lines(ReadAll(log_)), (std::vector<std::string>{"[000] after the rename", "[000] and on"}));
  fs::remove(log_);
  WriteLog(logger_, 0, "after the removal");
  EXPECT_EQ(Lines(ReadAll(log_)), std::vector<std::string>{"[000] after the removal"});
}

TEST_F(LogTest, AnotherFileAtTheNameIsWrittenFromTheNextLineOn) {
  WriteLog(logger_, 0, "first");
  const std::string moved = log_ + ".old";
  fs::rename(log_, moved);
  std::ofstream(log_, std::ios::binary) << "someone's line\r\n";
  WriteLog(logger_, 0, "second");
  EXPECT_EQ(Lines(ReadAll(moved)), std::vector<std::string>{"[000] first"});
  EXPECT_EQ(Lines(ReadAll(log_)), (std::vector<std::string>{"someone's line", "[000] second"}));
}

TEST_F(LogTest, AChangedLogFileTakesTheNextLine) {
  WriteLog(logger_, 0, "first");
  const std::string next = (dir_ / "next.log").string();
  logger_.setFile(next);
  WriteLog(logger_, 0, "second");
  EXPECT_EQ(logger_.file(), next);
  EXPECT_EQ(Lines(ReadAll(log_)), std::vector<std::string>{"[000] first"});
  EXPECT_EQ(Lines(ReadAll(next)), std::vector<std::string>{"[000] second"});
}

}  // namespace
