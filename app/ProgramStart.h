// The start of the program that is the same on every system; main.cpp
// (Linux, wxWidgets) and main_win32.cpp (Windows) put their window system
// around it.
#pragma once

#include "app/CommandLineArgs.h"

#include <string>

// Bad arguments: says what is wrong and how to call the program on standard
// error; the exit code.
int RefuseArguments(const std::string& error);

// Runs inside the window system: enters the release folder (a message box
// names one that cannot be entered) and runs the application object, whose
// main dialog decides how long the program lives. The exit code.
int RunWindowedApplication(const CCommandLineArgs& args);
