// Which of the two editions runs: the general one, or the OEM one that the
// program becomes when its file is named TALVERO.EXE (in any case). Nothing
// stores the answer; IsOemEdition looks at the program's path on every call.
#pragma once

#include <string>

// The rule itself, on a path: only the first 255 characters count, letters
// a-z are compared as A-Z, and "TALVERO.EXE" may stand anywhere in the path
// (a folder of that name selects the OEM edition too).
bool IsOemProgramPath(const std::string& path);

// The path the edition is decided on: the name the program was started under
// when that name leads to this very program file (so a link named
// talvero.exe runs the OEM edition, as whoever made the link meant), otherwise
// the program file's own path. False when neither can be read.
bool GetEditionPath(std::string* path);

// IsOemProgramPath of GetEditionPath; the general edition when no path can be
// read.
bool IsOemEdition();
