// The viewer's command line. Without any option ("--" word) the viewer keeps
// its classic form: the first argument is the history file and further
// arguments are ignored. With options it takes exactly one path:
//
//   Annalyx [--json | --csv] [--user NAME]... [--status WORD]...
//           [--since TIME] [--until TIME] [--] path
//
// A repeated --user or --status passes records that match any of its values;
// --since and --until compare the time the job ended, both inclusive. Every
// option also takes its value as "--name=value".
#pragma once

#include <string>

#include "viewer/record_filter.h"
#include "viewer/record_formats.h"

struct ViewerOptions {
  bool classic = true;  // no option given: the classic command line
  RecordFormat format = RecordFormat::kBlocks;
  RecordFilter filter;
  std::string path;
};

extern const char kOptionsUsage[];
// What --help prints: the usage above and what the forms and options mean.
extern const char kOptionsHelp[];

// False, with the reason in `error`, for a command line it cannot take.
bool ParseViewerOptions(int argc, char** argv, ViewerOptions& options, std::string& error);
