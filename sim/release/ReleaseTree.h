// A made-up release tree, as the update reads it from its current folder:
// the folder table's folders with files in the walked ones, the loose files,
// one program folder per processor with its libraries and drivers, the OS
// image, the brick files and the brick firmware images.
//
// Everything is drawn from one seed, so the same seed and scale give the
// same names, sizes and bytes on every run. "Real" scale is about as large
// as a shipped release (tens of megabytes, a few files over a megabyte);
// "small" keeps every file a few kilobytes at most, for tests.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

enum ReleaseScale : int {
    RELEASE_SMALL = 0,
    RELEASE_REAL = 1,
};

struct CReleaseFile {
    std::string path;   // relative to the tree, Windows-style ("FONTS\ARIAL.TTF")
    uint64_t size = 0;
};

struct CReleaseTreeOptions {
    uint32_t seed = 1;
    ReleaseScale scale = RELEASE_SMALL;
    // Called with the host path of each brick firmware image once it is
    // written, e.g. to add an enciphered copy beside it; false stops the run.
    std::function<bool(const std::string& hostPath)> onFirmware;
};

// Writes the tree under the host folder outDir (made if missing; files of
// the same names are replaced). written (may be null) gets every file in the
// order written. false with a reason in *error when something cannot be made.
bool WriteReleaseTree(const std::string& outDir, const CReleaseTreeOptions& options,
                      std::vector<CReleaseFile>* written, std::string* error);

// The brick firmware images, plain, in the release root.
std::span<const char* const> ReleaseFirmwareFiles();
