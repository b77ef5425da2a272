// Job files and special job files that are symbolic links: never read (a
// link could make the daemon read a file its writer may not read), and said
// once in the log for as long as each stays. Main thread, one instance for
// the daemon's scan cycles.
#pragma once

#include <map>
#include <string>

class Logger;

class SkippedLinks {
 public:
  explicit SkippedLinks(Logger& log) : log_(log) {}

  // A scan cycle begins: every link is unseen.
  void beginCycle();
  // A link was found at `path`; the first sighting is logged.
  void seen(const std::string& path);
  // The cycle ended: links that were not seen are forgotten, so that a new
  // one of the same name is logged again.
  void endCycle();

 private:
  Logger& log_;
  std::map<std::string, bool> links_;  // path, seen in this cycle
};
