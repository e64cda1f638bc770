// Bricks are reached through this computer's one loader port: two updates of
// bricks at the same time would take each other's loader answers. Updates
// run side by side (--jobs) therefore take turns for bricks: the run that
// updates a brick holds an exclusive lock on a file the parent names in
// NVUPDATE_LOADER_LOCK until it ends. Gateway PCs and runs on their own do
// not wait.
#pragma once

#include "platform/FileSystem.h"

#include <cstdio>
#include <string>

class CSystemEntry;

constexpr const char* kLoaderLockVariable = "NVUPDATE_LOADER_LOCK";

class CLoaderTurn {
public:
    // Waits for the turn when it is needed for system, saying so once on out.
    // False when the lock cannot be had (it cannot be opened, or an hour
    // passed).
    bool Take(const CSystemEntry& system, FILE* out);

private:
    CHostFile m_lock;
};

// Whether updating system needs the loader port's turn.
bool NeedsLoaderTurn(const CSystemEntry& system);
