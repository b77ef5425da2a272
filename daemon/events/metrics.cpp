/*
 * Forms the whole metrics text in memory and puts a text on disk in one step. FormatMetrics
 * appends to a single string through three helpers: Family writes the header lines of a metric,
 * Sample one value line, and Counter both for a metric without labels. Each atomic is loaded on
 * its own, so the text is no snapshot of one moment: other threads may count between two loads.
 * WriteFileAtomically knows nothing of metrics and hands failures back as a return code.
 */
#include "daemon/events/metrics.h"

#include "platform/files.h"

namespace {

// Indexed by position in JobCounts, so the order must follow that array. A status added there
// needs its name here too, or the loop in FormatMetrics reads past the end.
constexpr const char* kStatusNames[] = {"passive", "active", "exited", "suspended", "holded"};

// Called once per metric name and before its samples; a metric with several label sets gets one
// header and then a Sample for each set.
void Family(std::string& out, const char* name, const char* type, const char* help) {
  out += "# HELP ";
  out += name;
  out += ' ';
  out += help;
  out += "\n# TYPE ";
  out += name;
  out += ' ';
  out += type;
  out += '\n';
}

// `labels` is either empty or a complete "{...}" set, copied unescaped right behind the name:
// {status="active"} with 3 gives `qarvel_jobs{status="active"} 3`.
void Sample(std::string& out, const char* name, const char* labels, uint64_t value) {
  out += name;
  out += labels;
  out += ' ';
  out += std::to_string(value);
  out += '\n';
}

void Counter(std::string& out, const char* name, const char* help, const std::atomic<uint64_t>& value) {
  Family(out, name, "counter", help);
  Sample(out, name, "", value.load());
}

}  // namespace

std::string FormatMetrics(const MetricCounters& counters, const QueueGauges& queue, const DaemonFacts& facts) {
  std::string out;
  Family(out, "qarvel_build_info", "gauge", "The build of the daemon; always 1.");
  // The label values are the build's own words: no escaping is needed.
  Sample(out, "qarvel_build_info",
         ("{version=\"" + facts.version + "\",language=\"" + facts.language + "\",history=\"" +
          (facts.history ? "yes" : "no") + "\"}")
             .c_str(),
         1);
  Family(out, "qarvel_start_time_seconds", "gauge", "When the daemon started, in seconds since 1970.");
  // A sample value is unsigned, so the cast expects a start time that is not before 1970.
  Sample(out, "qarvel_start_time_seconds", "", static_cast<uint64_t>(facts.startTime));
  const JobCounts& jobs = queue.jobs;
  Family(out, "qarvel_jobs", "gauge", "Jobs in the queue by status.");
  for (size_t i = 0; i < jobs.size(); ++i) {
    // The temporary string lives until the end of the whole call, which keeps the c_str() pointer
    // valid inside Sample.
    Sample(out, "qarvel_jobs", ("{status=\"" + std::string(kStatusNames[i]) + "\"}").c_str(), jobs[i]);
  }
  Family(out, "qarvel_jobs_finished_total", "counter",
         "Jobs that left the queue for good, by whether their last run was downloaded and delivered.");
  Sample(out, "qarvel_jobs_finished_total", "{result=\"success\"}", counters.finishedSucceeded.load());
  Sample(out, "qarvel_jobs_finished_total", "{result=\"failure\"}", counters.finishedFailed.load());
  Counter(out, "qarvel_runs_failed_total", "Runs whose download failed.", counters.failed);
  // The same counter as the "failure" sample above, loaded a second time; the two lines can differ
  // when a job finishes in between.
  Counter(out, "qarvel_jobs_failed_total", "Jobs that left the queue for good without success.",
          counters.finishedFailed);
  Counter(out, "qarvel_jobs_deleted_total", "Jobs removed by a DELETE command or a clear.", counters.deleted);
  Counter(out, "qarvel_jobs_refused_total", "Job files that were not taken in, each once while it stays.",
          counters.refused);
  Counter(out, "qarvel_delivered_bytes_total", "Bytes of the delivered files.", counters.deliveredBytes);
  Counter(out, "qarvel_downloads_started_total", "Downloads started.", counters.started);
  Family(out, "qarvel_downloads_in_progress_bytes", "gauge", "Bytes the running downloads have written so far.");
  Sample(out, "qarvel_downloads_in_progress_bytes", "", queue.bytesInProgress);
  Family(out, "qarvel_downloads_expected_bytes", "gauge",
         "Whole sizes of the running downloads whose downloaders have told them.");
  Sample(out, "qarvel_downloads_expected_bytes", "", queue.bytesExpected);
  Counter(out, "qarvel_hook_runs_total", "Hook scripts run.", counters.hookRuns);
  Counter(out, "qarvel_hook_failures_total", "Hook scripts that did not run to their end.", counters.hookFailures);
  return out;
}

ApiRet WriteFileAtomically(const std::string& path, const std::string& text, const FileAccess& access) {
  // The name is fixed for a given path, so two calls for the same path must not overlap.
  const std::string temporary = path + ".tmp";
  // A temporary left by a daemon that was killed, or a link placed there, is
  // removed: the new file is always created afresh.
  (void)DeleteFile(temporary);
  File file;
  ApiRet rc = file.open(temporary, OpenAction::kCreateNew, OpenAccess::kWrite);
  if (rc != NO_ERROR) return rc;
  rc = file.write(text.data(), text.size());
  // Mode and group are set before the rename, so the new text does not appear under `path` with
  // other rights.
  if (rc == NO_ERROR) rc = file.setAccess(access.mode, access.group);
  file.close();
  if (rc == NO_ERROR) rc = ReplaceFile(temporary, path);
  // Reached after a failed write, access change or rename. The result of this deletion is dropped
  // so that the caller gets the first error.
  if (rc != NO_ERROR) (void)DeleteFile(temporary);
  return rc;
}
