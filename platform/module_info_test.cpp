/*
 * Checks the name, thread and clock queries against the running test process itself, so the
 * expected values depend on how this program is built and started.
 */
#include "platform/module_info.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/clock.h"
#include "platform/files.h"

namespace {

TEST(ModuleInfoTest, ModuleNameIsTheFullNameOfThisProgram) {
  std::string path;
  ASSERT_EQ(QueryModuleName(path), NO_ERROR);
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(path[0], '/');
  EXPECT_EQ(QueryPathExists(path), NO_ERROR);
  EXPECT_NE(path.find("platform_module_info_test"), std::string::npos) << path;
}

TEST(ModuleInfoTest, MainThreadIsOrdinalOneAndOthersGetTheirOwn) {
  ThreadInfo main = QueryThreadInfo();
  EXPECT_EQ(main.ordinal, 1u);
  EXPECT_EQ(main.tid, QueryProcessInfo().pid);
  ThreadInfo a, a2, b;
  std::thread([&] {
    a = QueryThreadInfo();
    a2 = QueryThreadInfo();
  }).join();
  // The first thread is already joined here, so the system may give its tid to this one; a and b
  // are therefore compared by ordinal only.
  std::thread([&] { b = QueryThreadInfo(); }).join();
  EXPECT_GT(a.ordinal, 1u);
  EXPECT_EQ(a.ordinal, a2.ordinal);
  EXPECT_NE(a.ordinal, b.ordinal);
  EXPECT_NE(a.tid, main.tid);
  EXPECT_EQ(QueryThreadInfo().ordinal, 1u);
}

TEST(ModuleInfoTest, PriorityHasAClassAndALevel) {
  uint32_t priority = QueryThreadInfo().priority;
  // The class sits above the low byte, which holds the level: 0x021F would split into class 2 and
  // level 31.
  uint32_t cls = priority >> 8;
  EXPECT_GE(cls, kPriorityClassIdle);
  EXPECT_LE(cls, kPriorityClassTimeCritical);
  EXPECT_LE(priority & 0xFF, 31u);
}

TEST(ClockTest, HundredthsCountFromTheStartOfTheProcess) {
  uint64_t before = HundredthsSinceStart();
  EXPECT_LT(before, 60u * 100u);  // this test program started moments ago
  SleepMs(120);
  // 120 ms is 12 hundredths; asking for 11 leaves one for rounding.
  EXPECT_GE(HundredthsSinceStart(), before + 11);
  int32_t now = CalendarTime();
  EXPECT_GT(now, 1700000000);
}

}  // namespace
