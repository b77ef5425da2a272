// What the daemon learns from a downloader's header dump or log, and the
// reasons and GiveUp classes it makes of a failure.
#include <gtest/gtest.h>

#include "daemon/config/give_up.h"
#include "daemon/exec/run_failure.h"
#include "daemon/exec/transfer_facts.h"

namespace {

// Each dump is parsed on its own and all three facts are compared, so a value left over from an
// earlier response would show. The 302 and 404 cases carry a Content-Length and still expect no
// total.
TEST(TransferFactsTest, TheLastResponseOfAHeaderDumpCounts) {
  struct Case {
    const char* dump;
    std::optional<uint32_t> http;
    std::optional<uint64_t> total;
    const char* validator;
  } cases[] = {
      {"HTTP/1.1 200 OK\r\nContent-Length: 4096\r\nETag: \"v1\"\r\n\r\n", 200, 4096, "\"v1\""},
      // A continued part: the whole size follows the slash; a weak ETag gives way to the date.
      {"HTTP/1.1 206 Partial Content\r\nContent-Length: 96\r\nContent-Range: bytes 4000-4095/4096\r\n"
       "ETag: W/\"weak\"\r\nLast-Modified: Sat, 02 Jan 2027 10:00:00 GMT\r\n\r\n",
       206, 4096, "Sat, 02 Jan 2027 10:00:00 GMT"},
      // A redirect's own length is not the file's.
      {"HTTP/1.1 302 Found\r\nContent-Length: 12\r\nLocation: /b\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\n",
       200, 7, ""},
      {"HTTP/1.1 302 Found\r\nContent-Length: 12\r\n\r\n", 302, std::nullopt, ""},
      {"HTTP/1.0 404 Not Found\r\nContent-Length: 10\r\n\r\n", 404, std::nullopt, ""},
      {"", std::nullopt, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    const TransferFacts facts = FactsFromHeaders(c.dump);
    EXPECT_EQ(facts.http, c.http) << c.dump;
    EXPECT_EQ(facts.total, c.total) << c.dump;
    EXPECT_EQ(facts.validator, c.validator) << c.dump;
  }
}

TEST(TransferFactsTest, WgetsLogTellsStatusAndWholeSize) {
  // The first number after "Length:" is the whole size, 67108864; the 33554432 behind it is only
  // what remained to fetch. The 206 replaces the 302 before it.
  const TransferFacts resumed = FactsFromWgetLog(
      "--2027-01-02 10:00:00--  http://h/a\nHTTP request sent, awaiting response... 302 Found\nLocation: /b\n"
      "HTTP request sent, awaiting response... 206 Partial Content\n"
      "Length: 67108864 (64M), 33554432 (32M) remaining [application/octet-stream]\n");
  EXPECT_EQ(resumed.http, 206u);
  EXPECT_EQ(resumed.total, 67108864u);
  const TransferFacts missing =
      FactsFromWgetLog("HTTP request sent, awaiting response... 404 Not Found\n2027-01-02 ERROR 404: Not Found.\n");
  // The closing "ERROR 404" line lacks the words the parser looks for, so it neither sets nor
  // resets the status.
  EXPECT_EQ(missing.http, 404u);
  EXPECT_EQ(missing.total, std::nullopt);
  EXPECT_EQ(FactsFromWgetLog("Length: unspecified [text/html]\n").total, std::nullopt);
}

// The same exit code means different things for different programs: the path /usr/bin/curl is
// still read as curl, while exit 7 of fetch.sh gets no explanation in brackets. For wget's exit 4
// the log line decides, since only the unresolved host gives the DNS class and a refused
// connection gives none. A stopped run is just "stopped", whatever its exit code and line say.
TEST(RunFailureTest, ReasonsAndClasses) {
  TransferFacts notFound;
  notFound.http = 404;
  TransferFacts tooMany;
  tooMany.http = 429;
  struct Case {
    uint32_t exit;
    bool stopped;
    const char* program;
    TransferFacts facts;
    // In the long case the masked line starts with 24 characters, the escape byte counted as one,
    // so 176 of the 300 x's fit into the 200 kept. Escaping then adds three more characters, which
    // the limit does not count.
    std::string line;
    std::string reason;
    // A bit set of the kGiveUp values; 0 means that the failure belongs to no class.
    uint8_t classes;
  } cases[] = {
      {22, false, "curl", notFound, "curl: (22) The requested URL returned error: 404",
       "exit 22 (HTTP error), HTTP 404: curl: (22) The requested URL returned error: 404", kGiveUp4xx},
      {22, false, "/usr/bin/curl", tooMany, "", "exit 22 (HTTP error), HTTP 429", 0},  // try again later
      {6, false, "curl", {}, "curl: (6) Could not resolve host: nowhere", "exit 6 (host not resolved): curl: (6) Could not resolve host: nowhere", kGiveUpDns},
      {4, false, "wget", {}, "wget: unable to resolve host address 'nowhere'",
       "exit 4 (network failure): wget: unable to resolve host address 'nowhere'", kGiveUpDns},
      {4, false, "wget", {}, "Connection refused.", "exit 4 (network failure): Connection refused.", 0},
      {8, false, "wget", notFound, "ERROR 404: Not Found.", "exit 8 (server error response), HTTP 404: ERROR 404: Not Found.", kGiveUp4xx},
      {3, true, "curl", {}, "anything", "stopped", 0},
      {7, false, "fetch.sh", {}, "", "exit 7", 0},
      // An outside line is cut and its control bytes escaped; a password in it is masked.
      {7, false, "fetch.sh", {}, "bad\x1b[31m http://u:secret@h/" + std::string(300, 'x'),
       "exit 7: bad\\x1b[31m http://u:***@h/" + std::string(200 - 24, 'x'), 0},
  };
  for (const Case& c : cases) {
    const RunFailure failure = DescribeFailure(c.exit, c.stopped, c.program, c.facts, c.line);
    EXPECT_EQ(failure.reason, c.reason);
    EXPECT_EQ(failure.classes, c.classes) << c.reason;
  }
  EXPECT_EQ(ChecksumFailure().reason, "checksum");
  EXPECT_EQ(ChecksumFailure().classes, kGiveUpChecksum);
}

TEST(GiveUpTest, ClassesByName) {
  uint8_t classes = 0;
  EXPECT_TRUE(ParseGiveUp("4xx", classes));
  EXPECT_EQ(classes, kGiveUp4xx);
  // Commas and runs of blanks both separate names, and letter case does not matter.
  EXPECT_TRUE(ParseGiveUp("DNS, checksum  4XX", classes));
  EXPECT_EQ(classes, kGiveUp4xx | kGiveUpDns | kGiveUpChecksum);
  // One unknown name makes the whole list fail, even next to a known one. What `classes` holds
  // afterwards is not checked.
  EXPECT_FALSE(ParseGiveUp("4xx 5xx", classes));
}

}  // namespace
