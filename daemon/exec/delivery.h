// Delivery of a downloaded file: mailing it, confirming its arrival and
// putting it in its final place, as the job file asks.
//
// Runs on the job's runner thread after a download that ended with 0, several
// at once for different jobs; takes no lock of its own (the log serialises its
// lines; the history size is stored under QueueMutex, given). Every failure
// is reported into the log given.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "daemon/config/settings.h"
#include "daemon/exec/command_runner.h"
#include "daemon/exec/staging.h"

class Logger;
class MutexSem;
struct Job;

// The confirmation text: the template with its macros replaced in one pass
// (%N URL with its password masked, %F File, %U User, %E EMail, %A the action's name, %I DownloadURL,
// %D where the user finds the file; an absent value gives "none").
// `dateDir` is the dated directory of a MoveDate delivery.
std::string ExpandConfirmation(std::string_view tmpl, const JobSpec& jobSpec,
                               const Settings& settings, const std::string& dateDir);

// Delivers the job's file, which the downloader wrote into the run's staging
// folder, and answers the delivery result: 0, the failing mail command's
// result, 255 when EMailSendFile is missing for a mailed job, the error of
// the Move or MoveDate, or the error that kept the file from its directory
// (a link in the way among them). The file is renamed into its final place
// (job directory, Download for Move, the dated folder for MoveDate) before
// the mail and answer commands run, so their %F names it there; no link
// below the configured roots is ever followed. `control` sees the mail
// commands' processes.
uint32_t deliverJob(Logger& log, MutexSem& queueMutex, Job& job, const Settings& settings, RunStage& stage,
                    RunControl* control = nullptr);
