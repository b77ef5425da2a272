// The directory scan of a scan cycle: every regular file of a directory whose
// name ends in a suffix (any case; "" for every file), 10 names per search
// call, handed on as full paths in the order the file system lists them.
// A directory that cannot be searched is reported with its pattern (through
// `errors`, when given: once while it lasts and once when it clears); an
// empty one is not. Symbolic links are never handed on; `links` hears of
// each. Main thread.
#pragma once

#include <functional>
#include <string>

class Logger;
class RepeatedErrors;
class SkippedLinks;

void ScanDirectory(Logger& log, const std::string& directory, const std::string& suffix,
                   const std::function<void(const std::string& path)>& handle,
                   SkippedLinks* links = nullptr, RepeatedErrors* errors = nullptr);
// The same for the one file `name` in `directory` (a name the folder
// watcher saw arrive): handed on when the directory scan would hand it on.
void ScanNamed(Logger& log, const std::string& directory, const std::string& name, const std::string& suffix,
               const std::function<void(const std::string& path)>& handle, SkippedLinks* links = nullptr);
