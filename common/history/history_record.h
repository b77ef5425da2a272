// The history file layout, shared by the daemon (which appends) and the
// viewer (which prints).
//
// File: a 64-byte header, then 64-byte records in the order appended. All
// numbers little-endian, no gaps.
//
// Header:  0  4  "QHST"
//          4  2  unsigned 16-bit 16
//          6 58  zero bytes
//
// Record:  0 20  User       text, at most 19 characters, NUL, zero padding
//         20  4  BeginTime  signed 32-bit seconds since 1970 (first start)
//         24  4  EndTime    signed 32-bit seconds since 1970 (last end)
//         28  8  TotalTime  IEEE 754 double, seconds of all runs
//         36  4  TotalLen   unsigned 32-bit, bytes of the delivered file
//         40  2  Status     unsigned 16-bit: 1 completed, 2 deleted, 0 unfilled
//         42 22  File       text, at most 21 characters, NUL, zero padding
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t kHistoryHeaderSize = 64;
constexpr size_t kHistoryRecordSize = 64;
constexpr size_t kHistoryUserSize = 20;
constexpr size_t kHistoryFileSize = 22;
constexpr uint16_t kHistoryVersion = 16;
constexpr uint16_t kHistoryCompleted = 1;
constexpr uint16_t kHistoryDeleted = 2;

struct HistoryRecord {
  char User[kHistoryUserSize] = {};
  int32_t BeginTime = 0;
  int32_t EndTime = 0;
  double TotalTime = 0.0;
  uint32_t TotalLen = 0;
  uint16_t Status = 0;
  char File[kHistoryFileSize] = {};
};

void EncodeHistoryHeader(unsigned char out[kHistoryHeaderSize]);
bool IsHistoryHeader(const unsigned char in[kHistoryHeaderSize]);  // checks the magic only
void EncodeHistoryRecord(const HistoryRecord& record, unsigned char out[kHistoryRecordSize]);
HistoryRecord DecodeHistoryRecord(const unsigned char in[kHistoryRecordSize]);
