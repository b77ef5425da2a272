/*
 * Reads the special job files first, runs the before hook, lets a hook veto each of them ahead of
 * its conversion, and only then goes through the job folder, so a job file that a conversion has
 * just written is queued in the same cycle. Settings are fetched anew between these steps because
 * a hook script may publish changed ones. ScanMemory carries skipped links and repeated errors
 * over to the next cycle.
 */
#include "daemon/core/scan_cycle.h"

#include <string>
#include <vector>

#include "daemon/config/settings.h"
#include "daemon/core/directory_scan.h"
#include "daemon/core/daemon.h"
#include "daemon/core/job_path_watcher.h"
#include "daemon/queue/job_file_intake.h"
#include "daemon/queue/queshed.h"
#include "daemon/rexx/hook_runner.h"
#include "platform/semaphores.h"

namespace {

void RunScanHook(DaemonObjects& objects, SettingKey hook, Text Settings::*script) {
  SemLock lock(objects.QueueMutex);
  objects.hooks->run(hook, objects.settings.inForce().get()->*script);
}

// The HookOnAddSpecJob hook may keep a special job file out; the others are
// converted, the lock free meanwhile. `made` receives the job files written.
void OfferSpecialJobFile(DaemonObjects& objects, SpecialJobReader& reader, const SpecialJobFile& file,
                         std::vector<std::string>* made) {
  bool ignored;
  {
    SemLock lock(objects.QueueMutex);
    ignored = objects.hooks->runAndMatch(SettingKey::HookOnAddSpecJob, "IGNORE",
                                         objects.settings.inForce()->HookOnAddSpecJob, "IGNORE " + file.path);
  }
  if (!ignored) (void)reader.convert(file, *objects.settings.inForce(), made);
}

}  // namespace

bool ScanCycle(DaemonObjects& objects, ScanMemory& memory, const FolderArrivals* arrivals) {
  const bool whole = arrivals == nullptr;
  // Only a whole cycle opens and closes the link record; one of arrivals does not look at links it
  // was not told of.
  if (whole) memory.links.beginCycle();
  std::vector<SpecialJobFile> special;
  // A special job folder that has become the job folder since it was
  // checked (a link made later) is left alone: it would eat the job files.
  if (auto settings = objects.settings.inForce(); settings->SpecJobPath && !SpecJobPathIsJobPath(*settings)) {
    const std::string directory = *settings->SpecJobPath;
    special = memory.special.read(
        [&](const auto& handle) {
          if (whole) {
            ScanDirectory(objects.log, directory, "", handle, &memory.links, &memory.folders);
          } else {
            for (const std::string& name : arrivals->special) {
              ScanNamed(objects.log, directory, name, "", handle, &memory.links);
            }
          }
        },
        whole);
  }
  RunScanHook(objects, SettingKey::HookOnBeforeScanJob, &Settings::HookOnBeforeScanJob);
  std::vector<std::string> made;
  // A whole cycle lists JobPath afterwards and finds the converted files by itself, so it passes
  // null; a cycle of arrivals lists nothing and must offer the written paths from made.
  for (const SpecialJobFile& file : special) OfferSpecialJobFile(objects, memory.special, file, whole ? nullptr : &made);
  // One snapshot serves both the intake and the folder path, so a reload midway cannot mix two
  // configurations.
  auto settings = objects.settings.inForce();
  JobFileIntake intake(*objects.queue, settings);
  if (settings->JobPath) {
    const std::string& directory = *settings->JobPath;
    auto offer = [&intake](const std::string& path) { intake.offer(path); };
    if (whole) {
      ScanDirectory(objects.log, directory, ".job", offer, &memory.links, &memory.folders);
    } else {
      for (const std::string& name : arrivals->jobs) ScanNamed(objects.log, directory, name, ".job", offer, &memory.links);
      for (const std::string& path : made) intake.offer(path);
    }
  }
  // Finished before the after hook runs; a true result makes RunScheduler call jobsQueued.
  const bool queued = intake.finish();
  RunScanHook(objects, SettingKey::HookOnAfterScanJob, &Settings::HookOnAfterScanJob);
  if (whole) memory.links.endCycle();
  return queued;
}
