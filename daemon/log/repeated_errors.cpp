#include "daemon/log/repeated_errors.h"

#include "daemon/log/log.h"
#include "daemon/messages/message_catalog.h"

namespace {
constexpr uint32_t kMsgWorksAgain = 102;
}  // namespace

void RepeatedErrors::failed(const std::string& key, ApiRet rc, const std::string& shown) {
  auto [it, added] = failing_.try_emplace(key, rc);
  if (!added && it->second == rc) return;
  it->second = rc;
  ReportOsError(log_, rc, "%s", shown.c_str());
}

void RepeatedErrors::worked(const std::string& key, const std::string& shown) {
  auto it = failing_.find(key);
  if (it == failing_.end()) return;
  failing_.erase(it);
  WriteLog(log_, 0, MessageText(kMsgWorksAgain), shown.c_str());
}
