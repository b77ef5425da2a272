// The optional texts of a job record, kept small because a queue may hold a
// million jobs: one pointer, and the text in a block of its own (its length,
// its bytes and a NUL), or no text at all. A length below 255 takes one
// byte, any other 255 and four more. Reads give a view of the bytes;
// value_or gives a copy, as std::optional<std::string> does. Not
// thread-safe: guarded like the record it belongs to.
#pragma once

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
  JobText(JobText&& other) noexcept : block_(std::exchange(other.block_, nullptr)) {}
  JobText& operator=(JobText other) noexcept {
    std::swap(block_, other.block_);
    return *this;
  }
  ~JobText() { delete[] block_; }
  void reset() noexcept {
    delete[] block_;
    block_ = nullptr;
  }

  explicit operator bool() const noexcept { return block_ != nullptr; }
  bool has_value() const noexcept { return block_ != nullptr; }
  // The text; only when there is one.
  std::string_view operator*() const noexcept { return {block_ + offset(), size()}; }
  // Its bytes end in a NUL: for the calls that want a C string.
  const char* c_str() const noexcept { return block_ != nullptr ? block_ + offset() : ""; }
  std::string value_or(std::string_view fallback) const { return std::string(block_ ? **this : fallback); }
  std::string_view view_or(std::string_view fallback) const noexcept { return block_ ? **this : fallback; }
  // A copy as the optional text the rest of the daemon passes around.
  operator std::optional<std::string>() const {
    return block_ ? std::optional<std::string>(std::string(**this)) : std::nullopt;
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

  size_t offset() const noexcept {
    return static_cast<unsigned char>(block_[0]) == kLongSize ? 1 + sizeof(uint32_t) : 1;
  }
  uint32_t size() const noexcept {
    if (static_cast<unsigned char>(block_[0]) != kLongSize) return static_cast<unsigned char>(block_[0]);
    uint32_t n;
    std::memcpy(&n, block_ + 1, sizeof n);
    return n;
  }
  void assign(std::string_view text) {
    const auto n = static_cast<uint32_t>(text.size());
    const size_t at = n < kLongSize ? 1 : 1 + sizeof n;
    block_ = new char[at + n + 1];
    if (n < kLongSize) {
      block_[0] = static_cast<char>(n);
    } else {
      block_[0] = static_cast<char>(kLongSize);
      std::memcpy(block_ + 1, &n, sizeof n);
    }
    if (n != 0) std::memcpy(block_ + at, text.data(), n);
    block_[at + n] = '\0';
  }

  char* block_ = nullptr;
};
