// The queue as one JSON document, for scripts: the ListJson answer.
//
//   {"version":2,"jobs":[{"id":"alice.1.job","user":"alice","status":"active",
//     "count":0,"url":"http://h/a","begin":"2026-12-25T23:59:59Z","end":...,
//     "pid":4242,"bytes":1048576,"exit":null,"next":null,
//     "total":4194304,"speed":262144,"eta":12,"reason":null,"http":206}, ...]}
//
// Version 2 added the fields from "total" on; every field of version 1
// stays as it was.
// Texts are the queue's code page 866 bytes as UTF-8; times are UTC.
#include <string_view>

#include "common/json/iso_time.h"
#include "common/json/json_writer.h"
#include "daemon/log/log_text.h"
#include "daemon/control/pipe_request.h"
#include "daemon/exec/download_progress.h"
#include "daemon/queue/queshed.h"
#include "platform/clock.h"

namespace {

constexpr int kSchemaVersion = 2;

std::string_view OrEmpty(const Text& text) { return text ? std::string_view(*text) : std::string_view(); }

void Time(JsonWriter& json, int32_t seconds) {
  if (seconds == 0)
    json.null();
  else
    json.string(IsoTime(seconds));
}

template <typename T>
void Number(JsonWriter& json, const std::optional<T>& value) {
  if (value)
    json.number(*value);
  else
    json.null();
}

template <typename T>
void NumberField(JsonWriter& json, const char* key, const std::optional<T>& value) {
  json.key(key);
  Number(json, value);
}

}  // namespace

std::string PipeRequest::jobId(const Job& job) { return std::string(job.jobSpec.id()); }

void PipeRequest::appendJobJson(JsonWriter& json, const Job& job) {
  const bool active = job.Status == JobStatus::Active;
  const uint32_t pid = job.PID.load();
  json.beginObject();
  json.key("id").cp866(jobId(job));
  json.key("user").cp866(OrEmpty(job.jobSpec.User));
  json.key("status").string(JobStatusName(job.Status));
  json.key("count").number(job.Count);
  json.key("url").cp866(MaskUrlPasswords(OrEmpty(job.jobSpec.URL)));
  json.key("begin");
  Time(json, job.BeginTime);
  json.key("end");
  Time(json, job.EndTime);
  NumberField(json, "pid", active && pid != 0 ? std::optional<uint32_t>(pid) : std::nullopt);
  // A running download is measured now; any other job tells how its last one ended.
  const DownloadProgress progress = MeasureDownload(job, MonotonicMs());
  NumberField(json, "bytes", progress.bytes);
  NumberField(json, "exit", job.lastRun().Exit);
  json.key("next");
  Time(json, job.NextRunTime);
  NumberField(json, "total", progress.total);
  NumberField(json, "speed", progress.speed);
  NumberField(json, "eta", progress.eta);
  json.key("reason");
  if (job.lastRun().Reason.empty())
    json.null();
  else
    json.cp866(job.lastRun().Reason);
  NumberField(json, "http", job.lastRun().Http);
  json.endObject();
}

std::string PipeRequest::formatQueueJson(const JobQueue* queue) {
  JsonWriter json;
  json.beginObject().key("version").number(kSchemaVersion).key("jobs").beginArray();
  for (JobStatus listed : kListingOrder) {
    if (queue == nullptr) break;
    for (const Job* job = queue->list(listed).head(); job != nullptr; job = job->next) appendJobJson(json, *job);
  }
  json.endArray().endObject();
  return json.text();
}
