/*
 * Runs a daemon on a site full of jobs, kills it after random lifetimes and starts it again each
 * time; the daemon started after the last kill must finish what is left. The verdict comes from
 * outside the daemon: the ledger the download script appends to, the files in incoming, the
 * remaining job files and the server's byte counts. Faults are gathered in the figures instead of
 * ending the loop, so the caller judges them.
 */
#include "tests/e2e/crash_loop.h"

#include <sys/prctl.h>
#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <random>
#include <thread>

#include "tests/e2e/e2e_support.h"

namespace e2e {

namespace {

// The special job files go in at these kills, spread over the loop.
bool DropsSpecialFile(const CrashOptions& o, unsigned kill, unsigned& dropped) {
  if (dropped >= o.specialFiles) return false;
  // With 20 kills and 3 files the thresholds are 0, 20 / 3 = 6 and 40 / 3 = 13, so files go in at
  // kills 0, 6 and 13, counted from 0.
  if (kill < (dropped * o.kills) / (o.specialFiles ? o.specialFiles : 1)) return false;
  ++dropped;
  return true;
}

}  // namespace

CrashFigures RunCrashLoop(const CrashOptions& o) {
  // Downloads left behind by a killed daemon come to this process, which
  // reaps them, instead of to init.
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  CrashFigures figures;
  Site site;
  site.resumeDownloads = o.resume;
  site.configure("SpecJobPath special\nDefaultJob default.job\n", o.limitProcess);
  WriteFile(site.path("default.job"), "User jobSpec\r\n");
  ::mkdir(site.path("special").c_str(), 0755);

  std::vector<std::string> names;
  for (unsigned i = 0; i < o.jobs; ++i) names.push_back("j" + std::to_string(i));
  for (unsigned f = 0; f < o.specialFiles; ++f)
    for (const char* part : {"a", "b"}) names.push_back("s" + std::to_string(f) + part);
  // Must match the 16-byte pieces of publishSlow: 4 pieces make 64 bytes, the size a finished file
  // is checked against.
  const uint64_t fileSize = o.fileBytes ? o.fileBytes : o.downloadChunks * 16;
  for (const std::string& name : names) {
    if (o.fileBytes == 0) {
      site.publishSlow(name, o.downloadChunks, o.chunkIntervalMs);
      continue;
    }
    site.publish(name, std::string(o.fileBytes, 'c'));
    site.server->setFileRule("/" + name + ".dat", {true, o.bytesPerSecond});
  }
  // Only the j names get job files; the s names after them in the list arrive through the special
  // files.
  for (unsigned i = 0; i < o.jobs; ++i) site.dropJob(names[i], "u" + std::to_string(i % 5));

  std::mt19937 random(o.seed);
  std::uniform_int_distribution<unsigned> life(o.minLifeMs, o.maxLifeMs);
  unsigned dropped = 0;
  site.start();
  for (unsigned kill = 0; kill < o.kills; ++kill) {
    if (DropsSpecialFile(o, kill, dropped)) {
      // The counter already includes this file, so its index is one less: the first is s0, with
      // the URLs s0a and s0b.
      const std::string f = "s" + std::to_string(dropped - 1);
      // Written under a dotted name and then renamed, so the .txt name never shows a half-written
      // list.
      WriteFile(site.path("special/." + f), site.url(f + "a") + "\r\n" + site.url(f + "b") + "\r\n");
      ::rename(site.path("special/." + f).c_str(), site.path("special/" + f + ".txt").c_str());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(life(random)));
    site.daemon.signal(SIGKILL);
    // Death by SIGKILL is expected as 1000 + 9 = 1009; another value is noted and the loop goes
    // on.
    if (site.daemon.waitExit() != 1000 + SIGKILL) figures.problems.push_back("the daemon had ended before its kill");
    ++figures.kills;
    figures.outlived += static_cast<unsigned>(site.downloadsAlive());
    site.start();
  }

  const bool drained = WaitFor(
      [&] { return site.jobFiles().empty() && ListDirectory(site.path("special")).empty(); },
      std::chrono::seconds(o.drainSeconds));
  if (!drained) figures.problems.push_back("the last daemon did not finish every job in time");
  if (int code = site.stop(); code != 0) {
    const std::string log = site.daemon.log();
    figures.problems.push_back("the last daemon did not stop in order (" + std::to_string(code) + "); its log ends:\n" +
                               log.substr(log.size() > 3000 ? log.size() - 3000 : 0));
  }
  // curl writes its end line when it finishes, so the ledger is read only after the last run is
  // gone or 30 s have passed.
  WaitFor([&] { return site.downloadsAlive() == 0; }, std::chrono::seconds(30));

  figures.jobs = static_cast<unsigned>(names.size());
  for (const std::string& name : names) {
    // A run that continued a part ends with 206.
    const size_t fetched = site.fetched(name) + site.ledgerCount("end " + name + " 206");
    const size_t orphans = site.ledgerCount("orphan " + name);
    const std::string body = ReadFile(site.path("incoming/" + name + ".dat"));
    figures.bytesSent += site.server->bytesSent("/" + name + ".dat");
    figures.bytesNeeded += fileSize;
    if (fetched == 0 || body.size() != fileSize) {
      ++figures.lost;
      std::string runs;
      // The spaces keep j1 from matching j10; a start line ends with the name, so it is compared
      // whole.
      for (const std::string& line : site.ledger())
        if (line.find(" " + name + " ") != std::string::npos || line == "start " + name) runs += " [" + line + "]";
      figures.problems.push_back("lost: " + name + " (" + std::to_string(body.size()) + " bytes)" + runs);
    }
    if (orphans > 0) {
      figures.duplicated += static_cast<unsigned>(orphans);
      figures.problems.push_back("ran after it had left the queue: " + name);
    }
    // One fetch is needed, so three good ends count as two.
    if (fetched > 1) figures.refetched += static_cast<unsigned>(fetched - 1);
  }
  for (const std::string& file : site.jobFiles()) figures.problems.push_back("job file left: " + file);
  return figures;
}

}  // namespace e2e
