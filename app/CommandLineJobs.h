// --update A --update B ... --jobs N: up to N updates at once, each in a
// process of its own (this program again, for one target, its output on a
// pipe), since a gateway session is one per process by design.
//
// Each child runs exactly as `nvupdate --update TARGET --yes` would on its
// own, in the same release folder, and writes its own report. The parent
// prints each child's lines prefixed with its target; on a terminal it keeps
// one progress line per running target under them (the child's newest line).
// The summary at the end is the one table of every target, from the rows
// the children printed. Ctrl-C (and SIGTERM, SIGHUP) is passed on to every
// running child, one stop request each, and no further target is started.
// Bricks take turns (app/LoaderTurn.h).
#pragma once

#include "app/CommandLineArgs.h"

#include <cstdio>
#include <string>

// Runs args.targets; the exit code as for updates one after another: the
// first target's (in the order given) that did not succeed.
int RunUpdateJobs(const CCommandLineArgs& args, const std::string& password, FILE* out, bool terminal);
