// The commands for scripts: the queue as JSON, and jobs addressed by the name
// of their file. Answers are read as a client receives them over the socket.
#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <map>

#include "common/json/iso_time.h"
#include "common/json/json_document.h"
#include "common/json/json_writer.h"
#include "daemon/control/control_test_fixture.h"
#include "daemon/control/pipe_request.h"

namespace control_test {
namespace {

constexpr uint8_t kScriptGroup = 0x04;
constexpr int32_t kBegin = 1000000000;  // 2001-09-09T01:46:40Z
constexpr int32_t kEnd = 1000003600;

std::string ListJson() { return Request(kScriptGroup, 0x80); }
std::string HoldById(std::string_view id) { return Request(kScriptGroup, 0x40, 0, id); }
std::string ReleaseById(std::string_view id) { return Request(kScriptGroup, 0x20, 0, id); }
std::string DeleteById(std::string_view id) { return Request(kScriptGroup, 0x10, 0, id); }
std::string RetryById(std::string_view id) { return Request(kScriptGroup, 0x08, 0, id); }
std::string FirstById(std::string_view id) { return Request(kScriptGroup, 0x04, 0, id); }

// Every member of a job, in its order, with its value as JSON text.
using Fields = std::vector<std::pair<std::string, std::string>>;

// A text as a JSON string, as the writer puts it.
std::string JsonQuoted(std::string_view utf8) {
  JsonWriter json;
  json.string(utf8);
  return json.text();
}

std::string AsJson(const Json& value) {
  if (value.is_null()) return "null";
  if (value.is_string()) return JsonQuoted(value.get<std::string>());
  if (value.is_number()) return DumpJson(value);
  return "?";
}

Fields FieldsOf(const Json& job) {
  Fields fields;
  for (const auto& [name, value] : job.items()) fields.emplace_back(name, AsJson(value));
  return fields;
}

std::string Iso(int64_t seconds) { return JsonQuoted(IsoTime(seconds)); }

class ScriptCommandsTest : public ControlTest {
 protected:
  void SetUp() override {
    ControlTest::SetUp();
    startServer();
  }

  // The ListJson document, which Python's JSON reader must take as well.
  Json listing() {
    std::string answer = ask(ListJson());
    EXPECT_TRUE(answer.ends_with("\n\x1b"));
    std::string document = answer.substr(0, answer.size() - 2);
    EXPECT_EQ(document.find_first_of("\x1b\n"), std::string::npos);
    WriteFileText(dir_ + "/listing.json", document);
    EXPECT_EQ(std::system(("python3 -m json.tool " + dir_ + "/listing.json >/dev/null").c_str()), 0)
        << document;
    Json parsed = ParseJsonText(document);
    EXPECT_TRUE(parsed.is_object()) << document;
    if (!parsed.is_object()) return {};
    EXPECT_EQ(AsJson(parsed["version"]), "2");
    return parsed;
  }
  // The fields of the job with this id in a fresh listing.
  Fields job(const std::string& id) {
    const Json all = listing();
    const Json* jobs = ArrayMember(all, "jobs");
    if (jobs == nullptr) return {};
    for (const Json& one : *jobs)
      if (TextMember(one, "id") == id) return FieldsOf(one);
    ADD_FAILURE() << "no job " << id;
    return {};
  }
  Fields expected(const std::string& id, const std::string& user, const std::string& status, int count,
                  const std::string& url, const std::string& pid, const std::string& bytes,
                  const std::string& exit, const std::string& next, int32_t begin = kBegin,
                  int32_t end = kEnd) {
    return {{"id", JsonQuoted(id)},          {"user", JsonQuoted(user)}, {"status", JsonQuoted(status)},
            {"count", std::to_string(count)}, {"url", JsonQuoted(url)},   {"begin", Iso(begin)},
            {"end", Iso(end)},                {"pid", pid},               {"bytes", bytes},
            {"exit", exit},                   {"next", next},             {"total", "null"},
            {"speed", "null"},                {"eta", "null"},            {"reason", "null"},
            {"http", "null"}};
  }
  Job* byId(const std::string& id) {
    SemLock lock(context_.QueueMutex);
    for (JobStatus status : kListingOrder)
      for (Job* j = queue_->list(status).head(); j; j = j->next)
        if (PipeRequest::jobId(*j) == id) return j;
    return nullptr;
  }
  JobStatus statusOf(Job* job) {
    SemLock lock(context_.QueueMutex);
    return job->Status;
  }
};

TEST_F(ScriptCommandsTest, ListJsonTellsEveryFactOfAJobInEachState) {
  EXPECT_EQ(ask(ListJson()), "{\"version\":2,\"jobs\":[]}\n\x1b");
  Job* a = addJob("alice", "http://h/a");
  Job* b = addJob("bob", "http://h/b");
  schedule();  // both run
  Job* c = addJob("carol", "http://h/c");
  WriteFileText(dir_ + "/down/a", "12345");  // what alice's download has written so far
  a->PID.store(4242);
  for (Job* j : {a, b, c}) setTimes(j, kBegin, kEnd);
  EXPECT_EQ(job("alice.1.job"), expected("alice.1.job", "alice", "active", 0, "http://h/a", "4242", "5", "null", "null"));
  EXPECT_EQ(job("carol.3.job"), expected("carol.3.job", "carol", "passive", 0, "http://h/c", "null", "null", "null", "null"));

  // The run ended with 7: exited until the next pass.
  ASSERT_TRUE(queue_->complete(*a, 7, 0));
  setTimes(a, kBegin, kEnd);
  EXPECT_EQ(job("alice.1.job"), expected("alice.1.job", "alice", "exited", 0, "http://h/a", "null", "null", "7", "null"));

  // The pass turns the failure into a wait for the retry at the next pass.
  const time_t before = time(nullptr);
  schedule();
  const time_t after = time(nullptr);
  Fields retry = job("alice.1.job");
  ASSERT_EQ(retry.size(), 16u);
  EXPECT_EQ(retry[2].second, JsonQuoted("passive"));
  EXPECT_EQ(retry[3].second, "1");
  EXPECT_EQ(retry[9].second, "7");
  EXPECT_TRUE(retry[10].second == Iso(before + 60) || retry[10].second == Iso(after + 60)) << retry[10].second;

  // Held by its id while it runs: killed, then held until HoldTime has passed.
  EXPECT_EQ(ask(HoldById("bob.2.job")), "http://h/b" + Msg(54));
  ASSERT_TRUE(WaitFor([&] { return statusOf(b) == JobStatus::Exited; }));
  schedule();
  ASSERT_EQ(statusOf(b), JobStatus::Holded);
  int32_t heldAt;
  {
    SemLock lock(context_.QueueMutex);
    heldAt = b->EndTime;
  }
  EXPECT_EQ(job("bob.2.job"), expected("bob.2.job", "bob", "holded", 0, "http://h/b", "null", "null", "3",
                                        Iso(heldAt + 3600 + 1), b->BeginTime, heldAt));

  // Suspended lasts only inside a pass; its object is built the same way.
  Job suspended;
  suspended.jobSpec.FileJobName = dir_ + "/jobs/dave.job";
  suspended.jobSpec.User = "dave";
  suspended.jobSpec.URL = "http://h/d";
  suspended.Status = JobStatus::Suspended;
  suspended.Count = 2;
  suspended.BeginTime = kBegin;
  suspended.EndTime = kEnd;
  suspended.run().Exit = 1;
  suspended.run().Bytes = 0;
  suspended.NextRunTime = kEnd + 5;
  JsonWriter json;
  PipeRequest::appendJobJson(json, suspended, *context_.settings.inForce());
  const Json parsed = ParseJsonText(json.text());
  ASSERT_TRUE(parsed.is_object());
  EXPECT_EQ(FieldsOf(parsed), expected("dave.job", "dave", "suspended", 2, "http://h/d", "null", "0", "1", Iso(kEnd + 5)));
}

TEST_F(ScriptCommandsTest, ALongListingComesWholeAcrossThePiecesItIsWrittenIn) {
  // Thousands of objects, with texts to escape and passwords to mask among
  // the plain ones, make a document of many pieces: it must be the objects
  // of the jobs one by one, in order, with nothing lost or repeated where a
  // piece ends. A client that goes away in the middle holds up nobody.
  for (int i = 0; i < 3000; ++i) {
    std::string url = "http://mirror.example.org/pub/dist/archive-" + std::to_string(i) + ".tar.gz";
    if (i % 397 == 5) url = "http://user:secret@h/" + std::to_string(i);
    addJob(i % 401 == 9 ? std::string("\x88\xA2\xA0\xAD") : "user" + std::to_string(i % 50), url);
  }
  std::string expected = "{\"version\":2,\"jobs\":[";
  {
    SemLock lock(context_.QueueMutex);
    for (JobStatus status : kListingOrder) {
      for (Job* j = queue_->list(status).head(); j; j = j->next) {
        JsonWriter one;
        PipeRequest::appendJobJson(one, *j, *context_.settings.inForce());
        if (expected.back() == '}') expected += ',';
        expected += one.text();
      }
    }
  }
  expected += "]}\n\x1b";
  {
    RawClient gone;
    ASSERT_TRUE(gone.open());
    gone.send(ListJson());
    EXPECT_FALSE(gone.some().empty());
  }
  const std::string answer = ask(ListJson());
  ASSERT_GT(answer.size(), 512u * 1024);
  EXPECT_EQ(answer.find("secret"), std::string::npos);
  const auto differ = std::mismatch(answer.begin(), answer.end(), expected.begin(), expected.end());
  EXPECT_TRUE(answer == expected) << "sizes " << answer.size() << " and " << expected.size()
                                  << ", first difference at " << (differ.first - answer.begin());
}

TEST_F(ScriptCommandsTest, TextsComeAsUtf8) {
  // "Иван" in code page 866: the user, and so the name of the job's file.
  Job* job = addJob("\x88\xA2\xA0\xAD", "http://h/a");
  ASSERT_NE(job, nullptr);
  Fields fields = this->job("\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD.1.job");
  ASSERT_EQ(fields.size(), 16u);
  EXPECT_EQ(fields[1].second, "\"\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD\"");
}

TEST_F(ScriptCommandsTest, JobsAddressedByTheNameOfTheirFile) {
  EXPECT_EQ(ask(DeleteById("none.job")), Msg(48));  // an empty queue first, as the URL form
  addJob("alice", "http://h/a");
  addJob("bob", "http://h/b");
  addJob("carol", "http://h/c");
  schedule();  // alice and bob run
  struct Case {
    std::string request;
    std::string answer;
  } cases[] = {
      {HoldById(""), Msg(49)},
      {ReleaseById(""), Msg(49)},
      {DeleteById(""), Msg(49)},
      {HoldById("nobody.job"), Msg(63)},
      {HoldById("ALICE.1.JOB"), Msg(63)},          // names compare exactly
      {HoldById("../jobs/alice.1.job"), Msg(63)},  // one path component only
      {HoldById("carol.3.job"), "http://h/c" + Msg(55)},
      {ReleaseById("alice.1.job"), "http://h/a" + Msg(96)},
      {DeleteById("bob.2.job"), "http://h/b" + Msg(50)},
      {DeleteById("carol.3.job"), "http://h/c" + Msg(51)},
  };
  for (const Case& c : cases) EXPECT_EQ(ask(c.request), c.answer) << c.request.substr(9);
  EXPECT_EQ(runner_.killCount(), 1u);

  Job* alice = byId("alice.1.job");
  EXPECT_EQ(ask(HoldById("alice.1.job")), "http://h/a" + Msg(54));
  ASSERT_TRUE(WaitFor([&] { return statusOf(alice) == JobStatus::Exited; }));
  schedule();
  EXPECT_EQ(ask(ReleaseById("alice.1.job")), "http://h/a" + Msg(97));
}

TEST_F(ScriptCommandsTest, RetryStartsAWaitingOrHeldJobAtOnceAndFirstMovesItToTheFront) {
  EXPECT_EQ(ask(RetryById("none.job")), Msg(63));
  for (const char* user : {"alice", "bob", "carol", "dave", "erin"}) addJob(user, std::string("http://h/") + user);
  Job* bob = byId("bob.2.job");
  // Held by its id while it waits; alice and carol run.
  EXPECT_EQ(ask(HoldById("bob.2.job")), "http://h/bob" + Msg(55));
  schedule();
  ASSERT_EQ(statusOf(bob), JobStatus::Holded);
  {
    SemLock lock(context_.QueueMutex);
    bob->Count = 2;
  }
  struct Case {
    std::string request;
    std::string answer;
  } cases[] = {
      {RetryById(""), Msg(49)},
      {FirstById(""), Msg(49)},
      {FirstById("bob.2.job"), "http://h/bob" + Msg(109)},  // held, not waiting
      {RetryById("bob.2.job"), "http://h/bob" + Msg(94)},
      {FirstById("erin.5.job"), "http://h/erin" + Msg(108)},
      {FirstById("erin.5.job"), "http://h/erin" + Msg(108)},  // already first
      {RetryById("alice.1.job"), "http://h/alice" + Msg(95)},  // running
      {FirstById("alice.1.job"), "http://h/alice" + Msg(109)},
  };
  for (const Case& c : cases) EXPECT_EQ(ask(c.request), c.answer) << c.request.substr(9);
  std::vector<std::string> waiting;
  {
    SemLock lock(context_.QueueMutex);
    // Retried, it waits again with its count kept.
    EXPECT_EQ(bob->Count, 2u);
    EXPECT_EQ(bob->Status, JobStatus::Passive);
    for (Job* j = queue_->list(JobStatus::Passive).head(); j; j = j->next) waiting.push_back(PipeRequest::jobId(*j));
  }
  EXPECT_EQ(waiting, (std::vector<std::string>{"erin.5.job", "dave.4.job", "bob.2.job"}));
  // The search by URL still finds the job moved to the front.
  SemLock lock(context_.QueueMutex);
  EXPECT_EQ(queue_->find(std::string("erin"), std::string("http://h/erin")), byId("erin.5.job"));
}

TEST_F(ScriptCommandsTest, NewGroupLeavesTheOtherRowsAlone) {
  EXPECT_EQ(ask(Request(kScriptGroup, 0x02)), Msg(57));
  EXPECT_EQ(ask(Request(kScriptGroup, 0x80, 0x01)), Msg(59));  // ping still wins
  // A parameter that reaches past the bytes read is refused.
  std::string cut = HoldById("alice.1.job");
  EXPECT_EQ(ask(cut.substr(0, cut.size() - 3)), Msg(57));
}

}  // namespace
}  // namespace control_test
