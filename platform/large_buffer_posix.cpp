#include "platform/large_buffer.h"

#include <sys/mman.h>

#include <algorithm>
#include <new>
#include <utility>

namespace {

constexpr size_t kPage = 4096;
// A large page: a mapping of two or more is asked to use them. A short one
// stays in small pages, which a few bytes touch one at a time.
constexpr size_t kLargePage = size_t{2} << 20;

size_t Rounded(size_t size, size_t grain) { return (size + grain - 1) / grain * grain; }

}  // namespace

LargeBuffer::LargeBuffer(LargeBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

LargeBuffer& LargeBuffer::operator=(LargeBuffer&& other) noexcept {
  if (this != &other) {
    LargeBuffer gone(std::move(*this));
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

LargeBuffer::~LargeBuffer() {
  if (data_ != nullptr) ::munmap(data_, capacity_);
}

void LargeBuffer::reserve(size_t size) {
  if (size > capacity_) grow(size);
}

void LargeBuffer::grow(size_t wanted) {
  if (wanted < size_) throw std::bad_alloc();  // the sum wrapped
  const size_t least = std::max(wanted, capacity_ * 2);
  const bool large = least >= 2 * kLargePage;
  const size_t capacity = Rounded(least, large ? kLargePage : kPage);
  void* at = data_ == nullptr ? ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                              : ::mremap(data_, capacity_, capacity, MREMAP_MAYMOVE);
  if (at == MAP_FAILED) throw std::bad_alloc();
  // Only advice: where large pages are not to be had, small ones serve.
  if (large) (void)::madvise(at, capacity, MADV_HUGEPAGE);
  data_ = static_cast<char*>(at);
  capacity_ = capacity;
}
