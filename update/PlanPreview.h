// The plan preview: what an update of one system would do, found out without
// changing anything on it.
//
// The preview walks the update's own plan (BuildPlan) and asks the system only
// what the copy steps ask before they decide to send: the size and byte sum of
// its copy of each file (14030; the OS image's 14042). Nothing else is sent.
// The folder checks are listed but not asked: a gateway answers them once the
// folder exists, making a missing one, so their answer tells nothing and the
// question would write. Boards are not asked at all (their files are always
// sent), and on this computer the target files are compared on the local disk.
//
// The session must be logged in (g_pServer) for a gateway PC; the plan's steps
// are only looked at, never executed.
#pragma once

#include "protocol/NVObList.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class CSystemEntry;
class CUpdateProc;

// What one step of the plan would do.
enum class EPreviewAction {
    Control,      // a request that acts on the system (stops, cleans, reboots, logs in again)
    Firmware,     // a board's firmware is loaded: always, nothing can be compared first
    Folder,       // a folder check; not asked
    Unchanged,    // the system's copy has the release file's size and sum
    Changed,      // the system's copy differs: sent
    New,          // the system has no copy (size and sum 0): sent
    Sent,         // always sent: a board's files are not checked
    NotAnswered,  // the system did not answer the check: sent
    Unreadable,   // the release file cannot be read: the step would fail
};

// How a control step touches the system, for the totals.
enum class EPreviewEffect { None, Stops, Reboots };

struct CPreviewRow {
    EPreviewAction action = EPreviewAction::Control;
    EPreviewEffect effect = EPreviewEffect::None;
    std::string name;           // the file or folder on the system, or the step's description
    uint64_t systemSize = 0;    // Changed: the system's copy
    uint64_t releaseSize = 0;   // the release file, for every file row
    std::string sourcePath;     // the release file, for every file row
};

// A step the preview does not know by itself (the brick flash step lives
// above this layer): the caller's description, or false to list it as
// "other step".
using PreviewStepDescriber = std::function<bool(CUpdateProc& step, CPreviewRow* row)>;

struct CPlanPreview {
    std::vector<std::string> notices;   // the plan's notice lines (CPlanNotice)
    bool refused = false;               // the notice stops the update
    std::vector<CPreviewRow> rows;
    // Questions asked of the system and the time their answers took.
    uint32_t questions = 0;
    uint32_t questionMs = 0;

    uint32_t FilesToSend() const;
    uint64_t BytesToSend() const;
    uint32_t FileSteps() const;
    uint32_t StopOrRebootSteps() const;
    // The update would fail: the plan refuses the release, or a file of it
    // cannot be read.
    bool WouldFail() const;
    // The update would send a file.
    bool WouldSend() const { return FilesToSend() > 0; }
    // The update would change the system: send a file or load firmware.
    bool WouldChange() const;
    // Requests the update itself would send and wait for: folder checks, file
    // checks, and for each file sent its begin request and the check after it.
    uint32_t UpdateRequests() const;
    // The update's time in seconds: its 5 s start, a round trip per request,
    // the bytes at rateKiBPerSecond. The round trip is the mean of the
    // questions asked (none: taken as 0).
    uint32_t EstimateSeconds(uint32_t rateKiBPerSecond) const;
};

// Asks the plan's questions of the system. steps: the plan, built with
// BuildPlan for system; only looked at.
CPlanPreview PreviewPlan(const CSystemEntry& system, CNVObList<CUpdateProc>& steps,
                         const PreviewStepDescriber& describeOther);

// The preview as text lines: a heading, one numbered line per step, the
// totals and the estimate. version: the system's version text ("" when not
// asked), shown made safe.
std::vector<std::string> FormatPlanPreview(const CPlanPreview& preview, const std::string& systemText,
                                           const std::string& typeName, const std::string& version,
                                           uint32_t rateKiBPerSecond);
