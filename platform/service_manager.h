// Telling the service manager how the daemon is doing, when it started the
// daemon with a notification socket (NOTIFY_SOCKET): ready once it serves,
// reloading while it reads its configuration again, stopping when it shuts
// down. Without that socket every call does nothing. Any thread.
#pragma once

void NotifyReady();
void NotifyReloading();
void NotifyStopping();
