/*
 * Turns history records and the file header into fixed 64-byte blocks and reads records back,
 * independent of the machine's byte order and struct padding. Numbers pass through PutLittle and
 * GetLittle at fixed offsets, while text fields are copied whole. No state is kept between calls;
 * the caller supplies buffers of the full size.
 */
#include "common/history/history_record.h"

#include <bit>
#include <cstring>

namespace {

constexpr unsigned char kMagic[4] = {'Q', 'H', 'S', 'T'};

// Field offsets inside a record.
constexpr size_t kUserAt = 0;
constexpr size_t kBeginAt = 20;
constexpr size_t kEndAt = 24;
constexpr size_t kTotalTimeAt = 28;
constexpr size_t kTotalLenAt = 36;
constexpr size_t kStatusAt = 40;
constexpr size_t kFileAt = 42;
static_assert(kBeginAt == kUserAt + kHistoryUserSize);
static_assert(kFileAt + kHistoryFileSize == kHistoryRecordSize);

// Lowest byte first: 1000 in four bytes is E8 03 00 00. `bytes` must not exceed 8, the width of
// the value.
void PutLittle(unsigned char* out, uint64_t value, size_t bytes) {
  for (size_t i = 0; i < bytes; ++i) out[i] = static_cast<unsigned char>(value >> (8 * i));
}

uint64_t GetLittle(const unsigned char* in, size_t bytes) {
  uint64_t value = 0;
  // Widened before the shift, since a plain int cannot be shifted by 32 or more.
  for (size_t i = 0; i < bytes; ++i) value |= uint64_t{in[i]} << (8 * i);
  return value;
}

}  // namespace

void EncodeHistoryHeader(unsigned char out[kHistoryHeaderSize]) {
  std::memset(out, 0, kHistoryHeaderSize);
  std::memcpy(out, kMagic, sizeof kMagic);
  PutLittle(out + sizeof kMagic, kHistoryVersion, 2);
}

bool IsHistoryHeader(const unsigned char in[kHistoryHeaderSize]) {
  return std::memcmp(in, kMagic, sizeof kMagic) == 0;
}

void EncodeHistoryRecord(const HistoryRecord& record, unsigned char out[kHistoryRecordSize]) {
  std::memcpy(out + kUserAt, record.User, kHistoryUserSize);
  PutLittle(out + kBeginAt, static_cast<uint32_t>(record.BeginTime), 4);
  PutLittle(out + kEndAt, static_cast<uint32_t>(record.EndTime), 4);
  // The bit pattern is stored, not a converted number, so -0.0 and NaN survive.
  PutLittle(out + kTotalTimeAt, std::bit_cast<uint64_t>(record.TotalTime), 8);
  PutLittle(out + kTotalLenAt, record.TotalLen, 4);
  PutLittle(out + kStatusAt, record.Status, 2);
  std::memcpy(out + kFileAt, record.File, kHistoryFileSize);
}

HistoryRecord DecodeHistoryRecord(const unsigned char in[kHistoryRecordSize]) {
  HistoryRecord record;
  std::memcpy(record.User, in + kUserAt, kHistoryUserSize);
  // Back through 32 unsigned bits, so FF FF FF FF becomes -1.
  record.BeginTime = static_cast<int32_t>(static_cast<uint32_t>(GetLittle(in + kBeginAt, 4)));
  record.EndTime = static_cast<int32_t>(static_cast<uint32_t>(GetLittle(in + kEndAt, 4)));
  record.TotalTime = std::bit_cast<double>(GetLittle(in + kTotalTimeAt, 8));
  record.TotalLen = static_cast<uint32_t>(GetLittle(in + kTotalLenAt, 4));
  record.Status = static_cast<uint16_t>(GetLittle(in + kStatusAt, 2));
  std::memcpy(record.File, in + kFileAt, kHistoryFileSize);
  return record;
}
