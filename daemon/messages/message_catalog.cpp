#include "daemon/messages/message_catalog.h"

#include <cstring>

namespace {

constexpr uint32_t kEntriesPerBundle = 16;
constexpr size_t kCodePageBytes = 2;
const char kEmptyText[] = "";

}  // namespace

MessageCatalog::MessageCatalog(std::span<const StoredBundle> bundles) {
  bundles_.reserve(bundles.size());
  for (const StoredBundle& stored : bundles) {
    if (stored.size < kCodePageBytes) continue;  // not even a code page: no texts
    size_t size = stored.size - kCodePageBytes;
    // One NUL more than the bundle holds, so that even a damaged last entry
    // ends inside the copy.
    auto entries = std::make_unique<unsigned char[]>(size + 1);
    std::memcpy(entries.get(), stored.bytes + kCodePageBytes, size);
    entries[size] = 0;
    bundles_.push_back(Bundle{stored.number, std::move(entries), size});
  }
}

const char* MessageCatalog::text(uint32_t n) const {
  for (const Bundle& bundle : bundles_) {
    if (bundle.number != n / kEntriesPerBundle) continue;
    // A bundle with fewer entries than asked for gives the empty text rather
    // than a text from beyond its end.
    size_t pos = 0;
    for (uint32_t i = 0; i < n % kEntriesPerBundle; ++i) {
      if (pos >= bundle.size) return kEmptyText;
      pos += size_t{bundle.entries[pos]} + 1;
    }
    if (pos >= bundle.size) return kEmptyText;
    return reinterpret_cast<const char*>(&bundle.entries[pos + 1]);
  }
  return kEmptyText;
}

namespace {

// Never destroyed: threads that are still ending when the process exits may
// log, and their texts must stay valid to the very end.
const MessageCatalog& ProgramCatalog() {
  static const MessageCatalog* catalog = new MessageCatalog(CompiledBundles());
  return *catalog;
}

// Loads the catalog during static initialisation, before main and before any
// thread exists, so that MessageText never allocates afterwards.
[[maybe_unused]] const MessageCatalog& kLoadedBeforeMain = ProgramCatalog();

}  // namespace

const char* MessageText(uint32_t n) { return ProgramCatalog().text(n); }
