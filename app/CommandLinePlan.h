// --plan: what an update of each target would do, found out without changing
// anything. The main dialog's Start flow logs in and checks the version as
// for an update (its refusals and exit codes are the update's); then, in
// place of the update, the plan preview (update/PlanPreview.h) asks the
// system its questions and the plan is printed. No warning is asked, no
// report is written.
#pragma once

#include "app/CommandLineArgs.h"

#include <string>

class CCommandLineUi;

// Previews each of args.plans in turn; the exit code: the first target's
// error, else 10 when an update would change a system, else 0.
int PreviewPlans(CCommandLineUi& ui, const CCommandLineArgs& args, const std::string& password);
