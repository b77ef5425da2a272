// The queue: the caller's jobs from the daemon's listing, new jobs as job
// files, and hold, release, delete (and retry) by job id.
#include "common/json/cp866.h"
#include "daemon/config/text_helpers.h"
#include "daemon/queue/job_request.h"
#include "platform/accounts.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "common/json/json_document.h"
#include "web/web_service.h"

namespace {

// The members a new job may give, as the job file's keys.
constexpr const char* kJobMembers[] = {"url", "path", "email", "confirm", "action", "desc", "sha256", "user"};
// jobAction cuts this many characters off the path without comparing them, so it must be given
// only paths that begin with this prefix.
constexpr std::string_view kActionsPrefix = "/api/v1/jobs/";
// How long a description outlives the last listing that showed its job.
constexpr uint64_t kDescKeptMs = 60000;

// The listing's document; a discarded value when it is none.
Json Listing(const std::optional<std::string>& text) {
  Json document = text ? ParseJsonText(*text) : Json(Json::value_t::discarded);
  if (!document.is_object() || !document.contains("jobs") || !document["jobs"].is_array())
    return Json(Json::value_t::discarded);
  return document;
}

// The result points into the listing and is valid only as long as that lives. The listing must
// have come through Listing(), which made sure that "jobs" is an array.
const Json* FindJob(const Json& listing, const std::string& id) {
  for (const Json& job : listing["jobs"])
    if (TextMember(job, "id") == id) return &job;
  return nullptr;
}

// The request's members as job file fields in the daemon's code page; the
// reason when one cannot be.
std::optional<std::string> FieldsOf(const Json& body, JobFields& fields) {
  // An unknown name refuses the whole request rather than being skipped, while a known one set to
  // null counts as not given.
  for (const auto& [name, value] : body.items()) {
    const bool known = std::find_if(std::begin(kJobMembers), std::end(kJobMembers),
                                    [&](const char* m) { return name == m; }) != std::end(kJobMembers);
    if (!known) return "unknown field: " + name;
    if (value.is_null()) continue;
    if (!value.is_string()) return "the field " + name + " must be a text";
    std::optional<std::string> text = Utf8ToCp866(value.get<std::string>());
    if (!text) return "the field " + name + " holds a character that job files cannot carry";
    fields.emplace_back(name, std::move(*text));
  }
  return std::nullopt;
}

// The answers map to HTTP statuses; kFailed leaves the switch for the 500 at the end.
HttpResponse AnswerOf(DaemonAnswer answer, const std::string& id, const std::string& action) {
  switch (answer) {
    case DaemonAnswer::kDone:
      return JsonResponse(200, DumpJson(Json{{"id", id}, {"done", action}}));
    case DaemonAnswer::kNoSuchJob:
      return ErrorResponse(404, "no such job");
    case DaemonAnswer::kRefused:
      return ErrorResponse(409, "the daemon refused to " + action + " the job");
    case DaemonAnswer::kNoDaemon:
      return ErrorResponse(503, "the daemon does not answer");
    case DaemonAnswer::kFailed:
      break;
  }
  return ErrorResponse(500, "the daemon could not " + action + " the job");
}

}  // namespace

HttpResponse WebService::listJobs(const HttpRequest&, const Caller& caller) {
  const Json listing = Listing(daemon_.listing(false, events_.latest()));
  if (listing.is_discarded()) return ErrorResponse(503, "the daemon does not answer");
  Json jobs = Json::array();
  // Handlers run on many connection threads, and addJob writes descs_ under the same lock.
  std::lock_guard<std::mutex> lock(descMutex_);
  // Read under the lock, as addJob's times are, so no stored time is later than `now` and the
  // unsigned subtraction below cannot wrap.
  const uint64_t now = MonotonicMs();
  for (const Json& job : listing["jobs"]) {
    auto desc = descs_.find(TextMember(job, "id").value_or(""));
    // Renewed before the check of the user, so a listing asked for by one user also keeps the
    // descriptions of everybody else's jobs alive.
    if (desc != descs_.end()) desc->second.addedMs = now;
    if (!caller.isOperator && TextMember(job, "user") != caller.user) continue;
    jobs.push_back(job);
    if (desc != descs_.end()) jobs.back()["desc"] = desc->second.desc;
  }
  // A job that left the queue needs its description no more; one added but
  // not yet read by the daemon keeps it for a while.
  std::erase_if(descs_, [&](const auto& d) { return now - d.second.addedMs > kDescKeptMs; });
  return JsonResponse(200, DumpJson(Json{{"version", listing.value("version", Json())}, {"jobs", jobs}}));
}

HttpResponse WebService::addJob(const HttpRequest& request, const Caller& caller) {
  const Json body = ParseJsonText(request.body);
  if (!body.is_object()) return ErrorResponse(400, "the body must be a JSON object");
  JobFields fields;
  if (std::optional<std::string> reason = FieldsOf(body, fields)) return ErrorResponse(400, *reason);
  // A request without "user" gets the caller's name. Naming oneself is allowed to anyone; another
  // name needs an operator and a login that exists on this host.
  auto user = std::find_if(fields.begin(), fields.end(), [](const auto& f) { return f.first == "user"; });
  if (user == fields.end()) {
    fields.emplace_back("user", caller.user);
  } else if (user->second != caller.user) {
    if (!caller.isOperator) return ErrorResponse(403, "only an operator adds jobs for another user");
    if (!LoginNameExists(user->second)) return ErrorResponse(400, "no such user on this host: " + Cp866ToUtf8(user->second));
  }
  JobSpec jobSpec;
  if (std::optional<std::string> reason = JobFromFields(fields, settings_.Schemes, jobSpec))
    return ErrorResponse(400, Cp866ToUtf8(*reason));
  ApiRet rc = NO_ERROR;
  // Only a name already taken leads to another try with a new random name; the `continue` inside
  // the switch goes on with this loop. Any other failure is answered at once.
  for (int attempt = 0; attempt < 3; ++attempt) {
    const std::string name = "web." + RandomHex64() + ".job";
    switch (PlaceJobFile(settings_.JobPath, name, jobSpec, rc)) {
      case JobPlacement::kWritten:
        (void)SyncDirectory(settings_.JobPath);
        // Taken from the request body, not from the converted fields, so the listing gives it back
        // in UTF-8. It is stored under the file name, which is also the job's id, and before the
        // rescan makes the daemon look for the job.
        if (std::optional<std::string> desc = TextMember(body, "desc")) {
          std::lock_guard<std::mutex> lock(descMutex_);
          descs_[name] = Described{*desc, MonotonicMs()};
        }
        daemon_.rescan();
        return JsonResponse(201, DumpJson(Json{{"id", name}}));
      case JobPlacement::kNameTaken:
        continue;
      case JobPlacement::kFailed:
        return ErrorResponse(500, "the job file cannot be written (error " + std::to_string(rc) + ")");
    }
  }
  return ErrorResponse(500, "no free job file name");
}

// Splits the rest of the path at its first slash: "/api/v1/jobs/web.1.job/hold" gives the id
// web.1.job and the action hold. With a further slash the action matches none of the four words
// and the answer is 404.
HttpResponse WebService::jobAction(const HttpRequest& request, const Caller& caller) {
  const std::string rest = request.path.substr(kActionsPrefix.size());
  const size_t slash = rest.find('/');
  if (slash == std::string::npos) return ErrorResponse(404, "not found");
  const std::string id = rest.substr(0, slash);
  const std::string action = rest.substr(slash + 1);
  if (action != "hold" && action != "release" && action != "delete" && action != "retry")
    return ErrorResponse(404, "not found");
  if (!IsSafePathComponent(Utf8ToCp866(id))) return ErrorResponse(404, "no such job");
  // Asked for with `fresh` set, unlike in listJobs, because the owner found here decides whether
  // the command may be sent.
  const Json listing = Listing(daemon_.listing(/*fresh=*/true));
  if (listing.is_discarded()) return ErrorResponse(503, "the daemon does not answer");
  const Json* job = FindJob(listing, id);
  if (job == nullptr) return ErrorResponse(404, "no such job");
  // Comes after the search, so a job of another user answers 403 and an id not in the listing 404.
  // A job without a user is checked as owned by the empty name.
  if (!caller.mayTouch(TextMember(*job, "user").value_or(""))) return ErrorResponse(403, "this job is another user's");
  return AnswerOf(daemon_.jobCommand(action.c_str(), *Utf8ToCp866(id)), id, action);
}
