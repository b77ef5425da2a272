/*
 * Keeps a mark for each link path: a new cycle clears the marks, a sighting sets its own, and the
 * end erases entries still unmarked.
 */
#include "daemon/core/skipped_links.h"

#include "daemon/log/log.h"
#include "daemon/log/log_text.h"
#include "daemon/messages/message_catalog.h"

namespace {

constexpr uint32_t kMsgIsLink = 123;

}  // namespace

void SkippedLinks::beginCycle() {
  for (auto& [path, seen] : links_) seen = false;
}

void SkippedLinks::seen(const std::string& path) {
  auto [it, added] = links_.try_emplace(path, true);
  it->second = true;
  if (added) WriteLog(log_, 0, MessageText(kMsgIsLink), LogSafe(path).c_str());
}

void SkippedLinks::endCycle() {
  // erase() answers the next iterator, so the walk survives removals.
  for (auto it = links_.begin(); it != links_.end();) it = it->second ? std::next(it) : links_.erase(it);
}
