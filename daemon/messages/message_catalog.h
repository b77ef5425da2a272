// The message catalog: every text the daemon shows, by message number.
//
// The catalog of the build's language is compiled in as bundles in the stored
// layout (a 16-bit little-endian code page, then 16 entries of a length byte L
// and L bytes: the text and its NUL). Message n lives in bundle n / 16, entry
// n % 16. Texts are code page 866 bytes. The program's catalog is built during
// static initialisation and is read-only afterwards; any thread may call
// MessageText without a lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

// One stored bundle: its number (resource id - 1) and its bytes, code page
// word included.
struct StoredBundle {
  uint32_t number;
  const unsigned char* bytes;
  size_t size;
};

// The bundles compiled into this build, in ascending order.
std::span<const StoredBundle> CompiledBundles();

class MessageCatalog {
 public:
  explicit MessageCatalog(std::span<const StoredBundle> bundles);
  // The text of message n, or the empty text when its bundle or entry is missing.
  const char* text(uint32_t n) const;

 private:
  struct Bundle {
    uint32_t number;
    std::unique_ptr<unsigned char[]> entries;  // bytes after the code page, plus a NUL
    size_t size;
  };
  std::vector<Bundle> bundles_;
};

// The program's catalog: the text of message n, valid for the life of the
// process; the empty text for a missing bundle or entry. Never fails.
const char* MessageText(uint32_t n);
