/*
 * Checks the history layout from two sides: against bytes written out by hand, which pins offsets
 * and byte order, and by encoding and decoding extreme values, which shows that nothing is lost. A
 * round trip alone would miss an error made the same way in both directions. The header tests
 * cover its exact bytes and which beginnings are accepted.
 */
#include "common/history/history_record.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

// A record as the daemon stores it, written out byte by byte.
const unsigned char kStoredRecord[kHistoryRecordSize] = {
    'u', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // User
    0x04, 0x03, 0x02, 0x01,                                        // BeginTime 0x01020304
    0xFF, 0xFF, 0xFF, 0xFF,                                        // EndTime -1
    0x00, 0x00, 0x00, 0x00, 0x00, 0x40, 0x45, 0x40,                // TotalTime 42.5
    0xE8, 0x03, 0x00, 0x00,                                        // TotalLen 1000
    0x01, 0x00,                                                    // Status 1
    'f', '.', 'z', 'i', 'p', 0, 0, 0, 0, 0, 0,                     // File
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

TEST(HistoryRecordTest, FieldsSitAtTheirOffsetsLittleEndian) {
  HistoryRecord record;
  std::strcpy(record.User, "u");
  record.BeginTime = 0x01020304;
  record.EndTime = -1;
  record.TotalTime = 42.5;
  record.TotalLen = 1000;
  record.Status = kHistoryCompleted;
  std::strcpy(record.File, "f.zip");
  unsigned char bytes[kHistoryRecordSize];
  EncodeHistoryRecord(record, bytes);
  // All 64 bytes are compared, so the zero padding behind the short texts counts too.
  EXPECT_EQ(std::vector<unsigned char>(bytes, bytes + sizeof bytes),
            std::vector<unsigned char>(kStoredRecord, kStoredRecord + sizeof kStoredRecord));

  // Decodes the hand-written bytes, not the ones just encoded, so each direction is tested on its
  // own.
  HistoryRecord read = DecodeHistoryRecord(kStoredRecord);
  EXPECT_STREQ(read.User, "u");
  EXPECT_EQ(read.BeginTime, 0x01020304);
  EXPECT_EQ(read.EndTime, -1);
  EXPECT_EQ(read.TotalTime, 42.5);
  EXPECT_EQ(read.TotalLen, 1000u);
  EXPECT_EQ(read.Status, kHistoryCompleted);
  EXPECT_STREQ(read.File, "f.zip");
}

TEST(HistoryRecordTest, ExtremeValuesSurviveTheRoundTrip) {
  HistoryRecord records[3];
  // Text fields filled to the last byte, as a file not written by the daemon may hold them.
  std::memset(records[0].User, 'U', kHistoryUserSize);
  std::memset(records[0].File, 'F', kHistoryFileSize);
  records[0].BeginTime = std::numeric_limits<int32_t>::min();
  records[0].EndTime = std::numeric_limits<int32_t>::max();
  // Equal to 0.0 under ==, so only a comparison of bits can show that the sign was kept.
  records[0].TotalTime = -0.0;
  records[0].TotalLen = std::numeric_limits<uint32_t>::max();
  records[0].Status = 0xFFFF;
  records[1].TotalTime = std::numeric_limits<double>::quiet_NaN();
  records[2].TotalTime = std::numeric_limits<double>::infinity();
  for (const HistoryRecord& record : records) {
    unsigned char bytes[kHistoryRecordSize];
    EncodeHistoryRecord(record, bytes);
    HistoryRecord back = DecodeHistoryRecord(bytes);
    // Compared by length, because the filled fields of the first record have no closing NUL and a
    // string comparison would run past them.
    EXPECT_EQ(std::memcmp(back.User, record.User, kHistoryUserSize), 0);
    EXPECT_EQ(back.BeginTime, record.BeginTime);
    EXPECT_EQ(back.EndTime, record.EndTime);
    // NaN is unequal even to itself, so the bits are compared.
    EXPECT_EQ(std::bit_cast<uint64_t>(back.TotalTime), std::bit_cast<uint64_t>(record.TotalTime));
    EXPECT_EQ(back.TotalLen, record.TotalLen);
    EXPECT_EQ(back.Status, record.Status);
    EXPECT_EQ(std::memcmp(back.File, record.File, kHistoryFileSize), 0);
  }
}

TEST(HistoryRecordTest, HeaderIsMagicVersionAndZeros) {
  unsigned char header[kHistoryHeaderSize];
  // Filled with a non-zero pattern first, so that bytes the encoder failed to clear would show.
  std::memset(header, 0xAA, sizeof header);
  EncodeHistoryHeader(header);
  // The version 16 is stored low byte first; the bytes not listed are zero.
  unsigned char expected[kHistoryHeaderSize] = {'Q', 'H', 'S', 'T', 16, 0};
  EXPECT_EQ(std::memcmp(header, expected, sizeof header), 0);
  EXPECT_TRUE(IsHistoryHeader(header));
}

TEST(HistoryRecordTest, OnlyTheMagicMakesAHeader) {
  struct Case {
    std::string start;
    bool isHeader;
  };
  // The first case has another version and still passes. The one starting with NUL needs an
  // explicit length, or its string would be empty.
  const Case cases[] = {{"QHST\x01\x02garbage", true}, {"qhst", false},
                        {"QHSX", false},               {std::string("\0HST", 4), false},
                        {"QHS", false},                {"", false}};
  for (const Case& c : cases) {
    unsigned char header[kHistoryHeaderSize] = {};
    // Only the given characters are copied, so "QHS" is followed by a zero byte and fails on the
    // fourth.
    std::memcpy(header, c.start.data(), c.start.size());
    EXPECT_EQ(IsHistoryHeader(header), c.isHeader) << c.start;
  }
}

}  // namespace
