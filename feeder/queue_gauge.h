// How many jobs the daemon's queue holds, asked over its control socket with
// the JSON listing. Job files that the feeder has written and the daemon has
// not taken in yet count too: until its next scan the daemon does not list
// them, and a feeder that counted only the listing would take far more than
// its share between two scans. A file the daemon still does not list after
// kUnlistedGraceMs was refused by it (and stays in the folder): it no longer
// counts. One thread uses a gauge.
#pragma once

#include <cstddef>
#include <optional>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>

// Asks the daemon to scan its job folder now, so that new job files join the
// queue without waiting for its next scan; false when no daemon answered.
bool AskRescan();

// Jobs of a listing document, every status counted (an exited job's file
// stays until the queue's next pass), and their names in `names`; none when
// the text is no listing.
std::optional<size_t> ListedJobs(std::string_view document, std::set<std::string>* names = nullptr);

constexpr uint64_t kUnlistedGraceMs = 30000;

class QueueGauge {
 public:
  explicit QueueGauge(std::string jobPath) : jobPath_(std::move(jobPath)) {}

  // A job file of this name was just written.
  void wrote(const std::string& name);
  // The jobs queued or about to be; none when no daemon answers, or its answer
  // is no listing (`problem` tells which).
  std::optional<size_t> measure(std::string& problem);

 private:
  std::string jobPath_;
  std::map<std::string, uint64_t> unlisted_;  // name -> when it was written (monotonic ms)
};
