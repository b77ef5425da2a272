#include "daemon/queue/destinations.h"

#include <string>
#include <vector>

#include "daemon/config/settings.h"

namespace {

// The places a job's file lies in after its run: its directory and, for a
// Move, the common download directory (a dated folder lies in its directory).
std::vector<std::string> Places(const JobSpec& jobSpec, const Settings& settings) {
  std::vector<std::string> places;
  Text directory = jobSpec.jobDirectory(settings);
  if (!directory || !jobSpec.File) return places;
  places.push_back(*directory + "/" + std::string(*jobSpec.File));
  if (jobSpec.Action == JobAction::Move) {
    if (settings.Download) {
      places.push_back(*settings.Download + "/" + std::string(*jobSpec.File));
    }
  }
  return places;
}

}  // namespace

bool SharesDestination(const Job& job, const JobList& active, const Settings& settings) {
  const std::vector<std::string> mine = Places(job.jobSpec, settings);
  if (mine.empty()) return false;
  for (const Job* other = active.head(); other; other = other->next) {
    for (const std::string& place : Places(other->jobSpec, settings)) {
      for (const std::string& own : mine) {
        if (own == place) return true;
      }
    }
  }
  return false;
}
