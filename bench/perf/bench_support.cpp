/*
 * Builds the surroundings the benchmarks run in: a temporary folder, numbered job files and the
 * files served for them, and a daemon context over that folder. A job's text depends only on its
 * number and the URL base, so separate runs can write matching jobs. BenchDaemon keeps paths into
 * its BenchDir, so the folder must outlive it.
 */
#include "bench/perf/bench_support.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "daemon/config/settings.h"

BenchDir::BenchDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/qarvel-perf-XXXXXX";
  // mkdtemp writes the chosen name over the X's in pattern, so path_ can be set only afterwards.
  if (mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    std::exit(1);
  }
  path_ = pattern;
}

BenchDir::~BenchDir() {
  std::error_code ignored;
  // With an error code remove_all reports failures there instead of throwing out of the
  // destructor.
  std::filesystem::remove_all(path_, ignored);
}

std::string JobFileText(size_t n, const std::string& urlBase) {
  char url[200];
  if (urlBase.empty()) {
    std::snprintf(url, sizeof url, "http://mirror%zu.example.org/pub/dist/archive-%07zu.tar.gz", n % 7, n);
  } else {
    std::snprintf(url, sizeof url, "%s/f%07zu.dat", urlBase.c_str(), n);
  }
  char text[320];
  // Job 107 belongs to user07 and, without a base, fetches archive-0000107 from mirror2. url holds
  // at most 199 characters, so the text fits its 320 bytes.
  std::snprintf(text, sizeof text,
                "User\tuser%02zu\r\nURL\t%s\r\n"
                "Path\tNone\r\nConfirm\tNone\r\nAction\tNone\r\nDesc\tnightly build %zu\r\n",
                n % 100, url, n);
  return text;
}

void WriteJobFiles(const std::string& directory, size_t first, size_t count, const std::string& urlBase) {
  std::filesystem::create_directories(directory);
  for (size_t n = first; n < first + count; ++n) {
    char name[32];
    std::snprintf(name, sizeof name, "/j%07zu.job", n);
    std::ofstream(directory + name, std::ios::binary) << JobFileText(n, urlBase);
  }
}

void WriteServedFiles(const std::string& directory, size_t count, size_t bytes) {
  std::filesystem::create_directories(directory);
  const std::string body(bytes, 'q');
  for (size_t n = 0; n < count; ++n) {
    char name[32];
    std::snprintf(name, sizeof name, "/f%07zu.dat", n);
    std::ofstream(directory + name, std::ios::binary) << body;
  }
}

BenchDaemon::BenchDaemon(const BenchDir& dir) : jobPath_(dir / "jobs") {
  for (const char* sub : {"jobs", "in", "home"}) std::filesystem::create_directories(dir / sub);
  auto settings = std::make_shared<Settings>();
  settings->Directory = dir.path();
  settings->JobPath = jobPath_;
  settings->Download = dir / "in";
  settings->UserHome = dir / "home";
  settings->Log = dir / "bench.log";
  settings->GetExec = "/bin/true";
  settings->LimitProcess = 10;
  settings->Interval = 60;
  settings->LocalInterval = 5;
  settings->Repeat = 20;
  settings->HoldTime = 3600;
  settings->Valid = 1;
  SetPresetLogFileForTesting(dir / "preset.log");
  context.settings.publish(settings);
  hooks = std::make_unique<HookRunner>(
      ScriptServices{context.settings, context.log, context.StopEvent, context.RescanEvent});
}

BenchDaemon::~BenchDaemon() {
  // The runner was given the context's settings, so it goes before they are withdrawn.
  hooks.reset();
  context.settings.publish(nullptr);
}

long ResidentKiB() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0;
  long resident = 0;
  statm >> pages >> resident;
  // The second field counts pages, taken as 4 KiB each: 2560 pages give 10240. An unreadable file
  // gives 0.
  return resident * 4;
}
