// The optional texts of a job record, kept small because a queue may hold a
// million jobs: one pointer, and the text in a block of its own (its length,
// its bytes and a NUL), or no text at all. A length below 255 takes one
// byte, any other 255 and four more. A text of at most six bytes (a user
// name, most often) lives in the pointer's own eight bytes, marked by the
// pointer's lowest bit, which a block's address never has; like a short
// std::string's, its bytes move with the record. Reads give a view of the
// bytes; value_or gives a copy, as std::optional<std::string> does. Not
// thread-safe: guarded like the record it belongs to.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

class JobText {
 public:
  JobText() noexcept = default;
  JobText(std::nullopt_t) noexcept {}
  JobText(std::string_view text) { assign(text); }
  JobText(const std::string& text) { assign(text); }
  JobText(const char* text) { assign(text); }
  JobText(const std::optional<std::string>& text) {
    if (text) assign(*text);
  }
  JobText(const JobText& other) {
    if (other) assign(*other);
  }
  JobText(JobText&& other) noexcept {
    std::memcpy(bytes_, other.bytes_, sizeof bytes_);
    std::memset(other.bytes_, 0, sizeof other.bytes_);
  }
  JobText& operator=(JobText other) noexcept {
    unsigned char mine[sizeof bytes_];
    std::memcpy(mine, bytes_, sizeof bytes_);
    std::memcpy(bytes_, other.bytes_, sizeof bytes_);
    std::memcpy(other.bytes_, mine, sizeof bytes_);
    return *this;
  }
  ~JobText() { delete[] block(); }
  void reset() noexcept {
    delete[] block();
    std::memset(bytes_, 0, sizeof bytes_);
  }

  explicit operator bool() const noexcept { return has_value(); }
  bool has_value() const noexcept { return inlined() || block() != nullptr; }
  // The text; only when there is one.
  std::string_view operator*() const noexcept { return {data(), size()}; }
  // Its bytes end in a NUL: for the calls that want a C string.
  const char* c_str() const noexcept { return has_value() ? data() : ""; }
  std::string value_or(std::string_view fallback) const { return std::string(has_value() ? **this : fallback); }
  std::string_view view_or(std::string_view fallback) const noexcept { return has_value() ? **this : fallback; }
  // A copy as the optional text the rest of the daemon passes around.
  operator std::optional<std::string>() const {
    return has_value() ? std::optional<std::string>(std::string(**this)) : std::nullopt;
  }

  // text->size() and the like, as on the optional it replaces.
  struct Arrow {
    std::string_view text;
    const std::string_view* operator->() const noexcept { return &text; }
  };
  Arrow operator->() const noexcept { return Arrow{**this}; }

  friend bool operator==(const JobText& a, const JobText& b) noexcept {
    return a.has_value() == b.has_value() && (!a || *a == *b);
  }
  friend bool operator==(const JobText& a, std::string_view b) noexcept { return a && *a == b; }
  friend bool operator==(const JobText& a, const char* b) noexcept { return a && *a == b; }
  friend bool operator==(const JobText& a, const std::string& b) noexcept { return a && *a == b; }
  friend bool operator==(const JobText& a, std::nullopt_t) noexcept { return !a; }
  // Before std::optional's own comparison with any value, which would hold
  // no text unequal to none.
  friend bool operator==(const JobText& a, const std::optional<std::string>& b) noexcept {
    return a.has_value() == b.has_value() && (!a || *a == *b);
  }

 private:
  static constexpr unsigned char kLongSize = 0xFF;
  // The byte of the pointer that holds its lowest bit, and where an inlined
  // text's bytes begin: after that byte, or before it.
  static constexpr size_t kTagByte = std::endian::native == std::endian::little ? 0 : sizeof(char*) - 1;
  static constexpr size_t kInlineAt = kTagByte == 0 ? 1 : 0;
  static constexpr size_t kInlineMax = sizeof(char*) - 2;  // and a NUL
  static_assert(std::endian::native == std::endian::little || std::endian::native == std::endian::big);
  static_assert(__STDCPP_DEFAULT_NEW_ALIGNMENT__ >= 2, "a block's address must leave its lowest bit free");

  bool inlined() const noexcept { return (bytes_[kTagByte] & 1) != 0; }
  char* block() const noexcept {
    if (inlined()) return nullptr;
    char* block;
    std::memcpy(&block, bytes_, sizeof block);
    return block;
  }
  const char* data() const noexcept {
    if (inlined()) return reinterpret_cast<const char*>(bytes_) + kInlineAt;
    return block() + offset();
  }
  size_t offset() const noexcept {
    return static_cast<unsigned char>(block()[0]) == kLongSize ? 1 + sizeof(uint32_t) : 1;
  }
  uint32_t size() const noexcept {
    if (inlined()) return bytes_[kTagByte] >> 1;
    const char* b = block();
    if (static_cast<unsigned char>(b[0]) != kLongSize) return static_cast<unsigned char>(b[0]);
    uint32_t n;
    std::memcpy(&n, b + 1, sizeof n);
    return n;
  }
  void assign(std::string_view text) {
    const auto n = static_cast<uint32_t>(text.size());
    if (n <= kInlineMax) {
      std::memset(bytes_, 0, sizeof bytes_);
      bytes_[kTagByte] = static_cast<unsigned char>(n << 1 | 1);
      if (n != 0) std::memcpy(bytes_ + kInlineAt, text.data(), n);
      return;
    }
    const size_t at = n < kLongSize ? 1 : 1 + sizeof n;
    char* block = new char[at + n + 1];
    if (n < kLongSize) {
      block[0] = static_cast<char>(n);
    } else {
      block[0] = static_cast<char>(kLongSize);
      std::memcpy(block + 1, &n, sizeof n);
    }
    std::memcpy(block + at, text.data(), n);
    block[at + n] = '\0';
    std::memcpy(bytes_, &block, sizeof block);
  }

  // A block's address, all zero for no text, or an inlined text.
  alignas(char*) unsigned char bytes_[sizeof(char*)] = {};
};
