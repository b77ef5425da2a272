#include "daemon/core/scan_cycle.h"

#include <string>
#include <vector>

#include "daemon/config/settings.h"
#include "daemon/core/directory_scan.h"
#include "daemon/core/globals.h"
#include "daemon/core/job_path_watcher.h"
#include "daemon/queue/job_file_intake.h"
#include "daemon/rexx/hook_runner.h"
#include "platform/semaphores.h"

namespace {

void RunScanHook(SettingKey hook, const Text& script) {
  SemLock lock(*QueueMutex);
  RunDaemonHook(hook, script);
}

// The HookOnAddSpecJob hook may keep a special job file out; the others are
// converted, the lock free meanwhile. `made` receives the job files written.
void OfferSpecialJobFile(SpecialJobReader& reader, const SpecialJobFile& file, std::vector<std::string>* made) {
  bool ignored;
  {
    SemLock lock(*QueueMutex);
    ignored = DaemonHookAnswers(SettingKey::HookOnAddSpecJob, "IGNORE", CurrentSettings()->HookOnAddSpecJob,
                                "IGNORE " + file.path);
  }
  if (!ignored) (void)reader.convert(file, made);
}

}  // namespace

bool ScanCycle(ScanMemory& memory, const FolderArrivals* arrivals) {
  const bool whole = arrivals == nullptr;
  if (whole) memory.links.beginCycle();
  std::vector<SpecialJobFile> special;
  // A special job folder that has become the job folder since it was
  // checked (a link made later) is left alone: it would eat the job files.
  if (auto settings = CurrentSettings(); settings->SpecJobPath && !SpecJobPathIsJobPath(*settings)) {
    const std::string directory = *settings->SpecJobPath;
    special = memory.special.read(
        [&](const auto& handle) {
          if (whole) {
            ScanDirectory(directory, "", handle, &memory.links, &memory.folders);
          } else {
            for (const std::string& name : arrivals->special) ScanNamed(directory, name, "", handle, &memory.links);
          }
        },
        whole);
  }
  RunScanHook(SettingKey::HookOnBeforeScanJob, CurrentSettings()->HookOnBeforeScanJob);
  std::vector<std::string> made;
  for (const SpecialJobFile& file : special) OfferSpecialJobFile(memory.special, file, whole ? nullptr : &made);
  auto settings = CurrentSettings();
  JobFileIntake intake(*DaemonQueue, *QueueMutex);
  if (settings->JobPath) {
    const std::string& directory = *settings->JobPath;
    auto offer = [&intake](const std::string& path) { intake.offer(path); };
    if (whole) {
      ScanDirectory(directory, ".job", offer, &memory.links, &memory.folders);
    } else {
      for (const std::string& name : arrivals->jobs) ScanNamed(directory, name, ".job", offer, &memory.links);
      for (const std::string& path : made) intake.offer(path);
    }
  }
  const bool queued = intake.finish();
  RunScanHook(SettingKey::HookOnAfterScanJob, CurrentSettings()->HookOnAfterScanJob);
  if (whole) memory.links.endCycle();
  return queued;
}
