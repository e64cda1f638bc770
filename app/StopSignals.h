// The stop requests of a command-line run: Ctrl-C, and on Linux SIGTERM and
// SIGHUP (Windows: the console's Ctrl-C, Ctrl-Break and close events). Once
// caught they no longer end this program; the run reads them and acts: one
// update takes them as the update dialog's Cancel (CommandLineUi.h), updates
// side by side pass each on to their processes (CommandLineJobs.h). SIGPIPE
// is ignored from then on: a write to a closed pipe fails, and the run goes
// on to its end and its report.
#pragma once

// What a second request does.
enum class ESecondStop {
    EndsProgram,   // as if none were caught: the person wants out now
    IsCounted,     // counted like the first, for a run that passes each on
};

// Catches the stop requests from now on.
void CatchStopRequests(ESecondStop second);
// How many have arrived since CatchStopRequests.
int StopRequestCount();
inline bool StopRequested()
{
    return StopRequestCount() > 0;
}
