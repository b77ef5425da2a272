// QarvelFeed --status: what an operator asks of the shared stream: the
// group's lag, pending entries per consumer, and the dead letters of the
// last hour, as text or as one JSON object. Texts from the server are shown
// with their control bytes escaped. Main thread.
#pragma once

#include <string>

#include "feeder/feed_settings.h"

// Writes the status to `out`; answers the exit code (0, or 1 when the server
// cannot be asked, with the reason in `out`).
int FeedStatus(const FeedSettings& settings, bool json, std::string& out);
