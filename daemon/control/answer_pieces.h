// A long answer written as it is put together: its bytes are gathered into
// pieces of kPiece, each handed on once full, so that the client reads while
// the rest is made and the daemon never holds more of the answer than a
// piece and the longest item after it.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>

class AnswerPieces {
 public:
  // Small enough to stay in the cache while it is written and sent, large
  // enough that sending costs few calls.
  static constexpr size_t kPiece = 256 * 1024;

  // `write` takes each piece and answers false when the rest is not wanted.
  explicit AnswerPieces(std::function<bool(std::string_view)> write);

  // Room for `size` bytes at the end, the full piece written first; none
  // when so much never fits, or after a write has failed.
  char* room(size_t size) {
    if (size > kRoom) return nullptr;
    if (kRoom - used_ < size && !flush()) return nullptr;
    return bytes_.get() + used_;
  }
  // The bytes written into room() end at `end`.
  void wrote(char* end) {
    used_ = static_cast<size_t>(end - bytes_.get());
    if (used_ >= kPiece) flush();
  }
  void append(std::string_view text);
  bool failed() const { return !ok_; }
  // Writes what is gathered; false once a write has failed.
  bool flush();

 private:
  // A piece and the longest item that may follow it.
  static constexpr size_t kRoom = kPiece + 4096;
  std::unique_ptr<char[]> bytes_;
  size_t used_ = 0;
  bool ok_ = true;
  std::function<bool(std::string_view)> write_;
};
