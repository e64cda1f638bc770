// The report of one update: a UTF-8 text file a technician can hand over,
// with a short header (which system, how it was reached, the version found,
// the release applied, when, the result) and then every line of the update
// log exactly as the dialog showed it. It never holds the password.
//
// Reports go to Reports/Folder, else $XDG_STATE_HOME/nvupdate/reports, else
// ~/.local/state/nvupdate/reports (on Windows %LOCALAPPDATA%\nvupdate\reports),
// named <YYYY-MM-DD_HHMMSS>_<system>.txt. A report is written to a new
// temporary file beside its final name and then given that name only if it
// is free, so a reader (or a crash) sees a whole report or none, and an
// earlier report of the same second is never replaced. Reports are readable
// by their owner alone, and a folder that belongs to another user or that
// others can write to is refused (CPrivateFolder): nothing planted there is
// ever written through.
#pragma once

#include <ctime>
#include <string>
#include <vector>

struct CUpdateReport {
    std::string systemName;
    std::string typeName;
    std::string reachedAs;       // address and port, the Internet way, or this computer
    std::string versionBefore;   // empty: not asked (bricks, this computer)
    std::string release;
    std::time_t started = 0;
    std::time_t ended = 0;
    std::string result;
    std::vector<std::string> lines;
};

// The name made safe as part of a file name: no separators, no control
// characters, no leading dot, at most kMaxNamePart bytes (never a cut
// character), "system" when nothing is left.
constexpr size_t kMaxNamePart = 64;
std::string SafeFileNamePart(const std::string& name);

// "<YYYY-MM-DD_HHMMSS>_<safe name>.txt", in local time.
std::string ReportFileName(std::time_t started, const std::string& systemName);

std::string ReportText(const CUpdateReport& report);

// The folder the settings name for reports ("" when there is no home folder).
std::string ReportFolder();

// Writes the report into folder (made when missing). True with *path set
// when it is there; false when it could not be written or the folder was
// refused (*problem says why).
bool WriteReportFile(const std::string& folder, const CUpdateReport& report, std::string* path,
                     std::string* problem);

// What the program calls when an update ends: writes the report where the
// settings say, unless Reports/Enabled is 0. A report that cannot be written
// costs one line on standard error and nothing else. The path, "" for none.
std::string WriteUpdateReport(const CUpdateReport& report);
