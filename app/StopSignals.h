// The stop requests a command-line run that drives other processes must pass
// on: Ctrl-C, and on Linux SIGTERM and SIGHUP (Windows: the console's
// Ctrl-C, Ctrl-Break and close events). Once caught they no longer end this
// program; the caller reads the count and acts.
#pragma once

// Catches the stop requests from now on.
void CatchStopRequests();
// How many have arrived since CatchStopRequests.
int StopRequestCount();
