#include "daemon/config/text_helpers.h"
#include "daemon/control/pipe_request.h"

std::string PipeRequest::formatJobLine(const Job& job) {
  std::string line;
  line.reserve(128);
  line += job.spec.User ? *job.spec.User : "";
  line += ' ';
  line += JobStatusName(job.Status);
  line += ' ';
  line += std::to_string(job.Count);
  line += ' ';
  line += job.spec.URL ? *job.spec.URL : "";
  line += ' ';
  AppendTimeStamp(line, job.BeginTime, true);
  AppendTimeStamp(line, job.EndTime, false);  // its blank becomes the line feed
  return line;
}
