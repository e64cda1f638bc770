// The update plan: which steps an update of one system consists of, in
// which order, and which release files and folders they handle.
//
// The update dialog builds it once, before its window exists, with
// BuildPlan: the steps are appended to the dialog's own list, which owns them
// from then on and deletes them. Copy steps measure their source as they are
// made, so once the plan is built the dialog can add up the total the
// progress bar counts against. Building never fails and never touches the
// network: a missing folder adds no steps, a missing single file gives a
// step that fails when it runs.
//
// The release tree is read from the release root (the current folder) when
// the plan is built. What the plan finds wrong with it goes first in the list
// as a CPlanNotice, for the log: a current folder whose name cannot be read
// (it was removed while the program ran) is no release tree, and the update
// goes on as from a folder without one; a file of 2 GB or more, whose length
// the transfer requests cannot carry, gets no step and stops the update
// before anything on the system is touched (not on this computer, which
// copies on its own disk).
//
// The brick flash step lives in brick/, which builds on this layer, so the
// plan cannot name it: the caller passes a maker for it (app/ passes one that
// makes a CFlashBrick). With an empty maker, or one that gives nothing, a
// plan that asks for a flash step simply has none.
#pragma once

#include "protocol/NVObList.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class CCopyFile;
class CCopyNKProc;
class CSystemEntry;
class CUpdateProc;

using FlashStepMaker = std::function<CUpdateProc*()>;

// The longest file a transfer can announce: its length goes on the wire as a
// signed 32-bit number, so 2 GB would be sent as a negative length and 4 GB
// as 0, and the size check after it compares only 32 bits.
constexpr uint64_t kLargestSendableFile = 0x7FFFFFFF;

// The log lines of the plan's notice.
inline constexpr const char* kUnreadableReleaseRootLine = "ERROR: Cannot Read Release Folder, no release files found";
inline constexpr const char* kTooLargeFileFormat = "ERROR: File Too Large To Send (%llu bytes): %s";
inline constexpr const char* kUpdateNotStartedLine = "Update Not Started: files of 2 GB or more cannot be sent";

// The line that names a file too large to send, with its size.
std::string TooLargeFileLine(uint64_t size, const std::string& path);

// The kinds of step the plan knows (AddStep). The numbers mean nothing
// outside the plan.
enum PlanStepKind : int {
    PLAN_CHECK_FOLDER = 10000,     // CCheckDirectory for the folder first
    PLAN_FOLDER_FILES = 10001,     // CCopyFile per release file of the folder first
    PLAN_ROOT_FILE = 10002,        // CCopyFile of the release root's file first
    PLAN_FLASH_BRICK = 10003,      // the flash step, from the maker
    PLAN_FORMAT_FLASH = 10004,
    PLAN_RECONNECT = 10005,
    PLAN_INIT_BRICK_FILES = 10006,
    PLAN_SHUTDOWN_MONITOR = 10008,
    PLAN_GATEWAY_FILE = 10009,     // CCopyFile of the gateway folder's first, delivered as second
    PLAN_GATEWAY_PATTERN = 10010,  // CCopyFile per gateway-folder file matching the pattern first
    PLAN_DRIVER_FILES = 10011,     // CCopyFile per DLL of the gateway folder's DRIVERS
    PLAN_REBOOT_MACHINE = 10012,
    PLAN_SYSTEM_EXIT = 10013,
    PLAN_CLEAN_FILES = 10014,
    PLAN_REBOOT_BRICK = 10015,
};

class CUpdatePlan {
public:
    // system: read for its type, subtype and brickKind; steps: the caller's
    // list, which owns what is appended.
    CUpdatePlan(const CSystemEntry& system, CNVObList<CUpdateProc>& steps, FlashStepMaker makeFlashBrick);

    // Appends the whole plan for the system, its notice (if any) first.
    void BuildPlan();
    // Appends the steps of one kind; any other kind appends nothing.
    void AddStep(int kind, const std::string& first, const std::string& second = {});

    // The walks. Each appends one CCopyFile per entry found, in the order the
    // platform lists them (by name, ignoring case). Names beginning with ".",
    // folders and symbolic links are passed over: a release tree holds plain
    // files, and a link could carry any file of this PC onto the system.
    //
    // The files of one release folder (sub-folders are not entered; they have
    // their own rows in the folder table); IsReleaseFileWanted filters.
    void AddFolderFiles(const std::string& folder);
    // The files of the gateway folder that match the wildcard pattern; no filter.
    void AddPatternFiles(const std::string& pattern);
    // The gateway folder's DRIVERS\*.DLL, delivered as DRIVERS\_<name>;
    // IsReleaseFileWanted filters.
    void AddDriverFiles();

    // The filter of the folder and driver walks: 1 to copy the file. A
    // Windows CE system (type 6 or 7) gets no file whose name begins with
    // "DLL" (ignoring case); every other system gets every file.
    int IsReleaseFileWanted(const std::string& name) const;
    // The program folder for the system's processor: GATEWAY_X86C for type 6,
    // GATEWAY_ARMV4IA for type 7, GATEWAY_WIN32 for every other type.
    std::string GetGatewayFolder() const;

private:
    void BuildGatewayPcPlan();
    void BuildBrickPlan();
    bool IsWinCe() const;
    void Append(CUpdateProc* step);
    void AppendCopy(CCopyFile* step);
    void AppendImage(CCopyNKProc* step);
    // Appends a step that sends the file at sourcePath, or refuses the file
    // (and deletes the step) when it is too large to send.
    void AppendTransfer(CUpdateProc* step, const std::string& sourcePath);

    const CSystemEntry& m_system;
    CNVObList<CUpdateProc>& m_steps;
    FlashStepMaker m_makeFlashBrick;
    std::vector<std::string> m_notices;
    bool m_refused = false;
};

// Builds the whole plan for the system into steps (see CUpdatePlan).
void BuildPlan(const CSystemEntry& system, CNVObList<CUpdateProc>& steps, const FlashStepMaker& makeFlashBrick);
