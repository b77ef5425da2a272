// A growing run of bytes for copies of many megabytes that live for one
// request: mapped on its own, in large pages where the system offers them
// (a fresh small page costs a fault each, and a listing of a long queue
// touches thousands), grown in place and returned to the system whole when
// it goes. Belongs to one thread.
#pragma once

#include <cstddef>

class LargeBuffer {
 public:
  LargeBuffer() = default;
  LargeBuffer(const LargeBuffer&) = delete;
  LargeBuffer& operator=(const LargeBuffer&) = delete;
  LargeBuffer(LargeBuffer&& other) noexcept;
  LargeBuffer& operator=(LargeBuffer&& other) noexcept;
  ~LargeBuffer();

  // Room for `size` bytes in all, so that growing to them moves nothing.
  void reserve(size_t size);
  // `size` more bytes at the end, to be written by the caller. Out of
  // memory, it throws std::bad_alloc as the standard containers do.
  char* extend(size_t size) {
    if (capacity_ - size_ < size) grow(size_ + size);
    char* at = data_ + size_;
    size_ += size;
    return at;
  }
  const char* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  void grow(size_t wanted);

  char* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};
