/*
 * Writes a synthetic release tree under outDir: the folders from PlanFolders(), filled with files
 * of random bytes whose counts, names and sizes come from the tables below. WriteReleaseTree
 * builds a CTreeWriter, and its Run writes in a fixed order: plan folders, unwalked folders, root
 * files, the three gateway folders, the OS image, brick files, then firmware. A single mt19937
 * seeded from options.seed draws both the sizes and the file contents. The same seed and scale
 * therefore give the same tree byte for byte, and moving any write or draw changes every later
 * file. Each file written is recorded with its backslash path and size, and the first failure
 * stops all further writes.
 */
#include "sim/release/ReleaseTree.h"

#include "update/PlanTables.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string_view>

namespace {

// Written at the tree's root, in this order. ReleaseFirmwareFiles hands out this same array, and
// each file is passed to onFirmware right after it is written.
const char* const g_firmwareFiles[] = {
    "THERMIRA.BIN", "CLIMATE.BIN", "LIGHTING.BIN", "HUNTER.BIN", "IRRIGATION.BIN", "POOL.BIN", "SERIAL.BIN",
};

// Files of one kind: how many, how they are named (printf with a number, or
// a fixed list) and how large they are in a real release.
struct CFileGroup {
    // The two-digit number goes before the first dot; a pattern without a dot gets the number at
    // its end.
    const char* numbered;     // "CHIME.WAV" gives CHIME01.WAV, ...; used when names is empty
    // File i takes names[i % names.size()]. Every table here keeps count equal to the list's
    // length.
    std::vector<const char*> names;
    int count;
    // Inclusive bounds for Draw. In small scale the drawn size is divided by kSmallDivisor, with a
    // floor of one byte.
    uint32_t minSize;
    uint32_t maxSize;
};

// What a walked folder holds, chosen by the first row whose folder prefix
// matches (the more specific rows first).
struct CFolderContent {
    const char* prefix;
    CFileGroup files;
};

// starts_with picks the first matching row, so "APPLET\\ICONS" must stay above "APPLET" and the
// "TABLET\\..." rows above "TABLET". A walked folder that matches no row stays empty.
const CFolderContent g_folderContents[] = {
    {"SOUNDS", {"CHIME.WAV", {}, 12, 20000, 400000}},
    {"FONTS", {"", {"ARIAL.TTF", "ARIALBD.TTF", "TAHOMA.TTF", "VERDANA.TTF", "COUR.TTF", "NVSYMBOL.TTF"}, 6, 60000, 900000}},
    {"TEXTURES", {"TEX.BMP", {}, 10, 10000, 200000}},
    {"APPLET\\ICONS", {"ICON.PNG", {}, 8, 400, 8000}},
    {"APPLET", {"", {"APPLET.XML", "STRINGS.DAT", "SKIN.DAT"}, 3, 2000, 60000}},
    {"TABLET\\FORMAT_LARGE\\", {"", {"TABLETUI.DLL", "LAYOUT.DAT"}, 2, 80000, 600000}},
    {"TABLET\\OLE\\", {"", {"STRINGS.OLE", "HELP.OLE"}, 2, 5000, 60000}},
    {"TABLET\\RM2", {"REMOTE.RM2", {}, 6, 1000, 20000}},
    {"TABLET", {"LAYOUT.DAT", {}, 2, 1000, 30000}},
};

// Files in folders the update creates but does not walk: they must stay
// behind, so the tree has some.
const std::pair<const char*, CFileGroup> g_unwalkedFiles[] = {
    {"VOICEMSGS", {"", {"GREETING.WAV"}, 1, 30000, 90000}},
    {"PLISTS", {"", {"DEFAULT.PLS"}, 1, 200, 2000}},
    {"DRIVERS", {"", {"USBSER.DLL"}, 1, 10000, 40000}},
};

// Each entry is one root file. Only minSize and maxSize are read, because WriteNamed ignores
// numbered, names and count.
const std::pair<const char*, CFileGroup> g_rootSizes[] = {
    {"LAME_ENC.DLL", {"", {}, 1, 250000, 350000}},
    {"TRUSTSTORE.PEM", {"", {}, 1, 150000, 250000}},
    {"NVCONFIG.EXE", {"", {}, 1, 2200000, 2800000}},
    {"MEDIAPLATE.DAT", {"", {}, 1, 30000, 70000}},
    {"CHANLIST.DAT", {"", {}, 1, 10000, 30000}},
    {"STARTPAGE_DEF.DAT", {"", {}, 1, 2000, 8000}},
    {"KEYPANEL.DAT", {"", {}, 1, 5000, 15000}},
    {"PAGESET.DAT", {"", {}, 1, 60000, 140000}},
    {"TEXTTAB.DAT", {"", {}, 1, 100000, 200000}},
};

// Every processor folder has the program files; all but x86 the SSL libraries.
const std::pair<const char*, CFileGroup> g_programFiles[] = {
    {"BASELIB.DLL", {"", {}, 1, 1200000, 1600000}},
    {"GATEWAY.EXE", {"", {}, 1, 1800000, 2400000}},
    {"MONITOR.EXE", {"", {}, 1, 100000, 200000}},
};
// Written into every gateway folder except kGatewayFolderX86c.
const std::pair<const char*, CFileGroup> g_sslFiles[] = {
    {"NV_SSL.DLL", {"", {}, 1, 150000, 250000}},
    {"LIBEAY32.DLL", {"", {}, 1, 1000000, 1300000}},
    {"SSLEAY32.DLL", {"", {}, 1, 250000, 350000}},
};

const CFileGroup g_drivers = {"", {"ZWAVE.DLL", "KNX.DLL", "DMX512.DLL", "IRBLAST.DLL", "RS232.DLL", "ONEWIRE.DLL"},
                              6, 20000, 200000};
const CFileGroup g_hexFiles = {"", {"KEYPAD.HEX", "DIMMER.HEX", "RELAY8.HEX"}, 3, 30000, 120000};
const CFileGroup g_osImage = {"", {"NK.BIN"}, 1, 18000000, 22000000};
const CFileGroup g_brickFiles = {"", {"CONFIG.XML", "PAGES.DAT", "HISTORY.CFG", "SCHEDULE.DAT"}, 4, 1000, 50000};
// Only sizes: each name in g_firmwareFiles draws its own size from this range.
const CFileGroup g_firmware = {"", {}, 1, 150000, 400000};

// In small scale a group keeps two files and a 500th of its size.
constexpr int kSmallCount = 2;
// For example, an NK.BIN drawn at 20000000 bytes becomes 40000. A 400-byte icon becomes 400 / 500
// = 0, which is clamped to 1.
constexpr uint32_t kSmallDivisor = 500;

// Holds the output root, the options by reference (so they must outlive the writer), the optional
// list of written files, and the generator that every draw shares. m_error keeps the message of
// the failure that stopped the run.
class CTreeWriter {
public:
    CTreeWriter(const std::string& outDir, const CReleaseTreeOptions& options, std::vector<CReleaseFile>* written)
        : m_outDir(outDir), m_options(options), m_written(written), m_random(options.seed)
    {
    }

    bool Run(std::string* error);

private:
    // The span is widened to 64 bits so that high - low = UINT32_MAX does not wrap to zero. For
    // example, Draw(1000, 1002) returns 1000 + r % 3.
    uint32_t Draw(uint32_t low, uint32_t high)
    {
        // Plain modulo: the standard distributions differ between libraries,
        // and the tree must be the same everywhere.
        return low + static_cast<uint32_t>(m_random() % (static_cast<uint64_t>(high - low) + 1));
    }
    // The size is drawn in both scales; only the scaling differs.
    uint32_t DrawSize(const CFileGroup& group)
    {
        const uint32_t size = Draw(group.minSize, group.maxSize);
        return m_options.scale == RELEASE_REAL ? size : std::max<uint32_t>(1, size / kSmallDivisor);
    }
    // Maps a backslash path to one under outDir: "OS\\X86C" becomes outDir + "/OS/X86C", and ""
    // gives outDir + "/".
    static std::string HostPath(const std::string& outDir, const std::string& winPath)
    {
        std::string host = outDir;
        host += '/';
        for (const char c : winPath)
            host += c == '\\' ? '/' : c;
        return host;
    }
    // An empty folder means the root, so Join("", "NK.BIN") is "NK.BIN" while Join("OS\\X86C",
    // "NK.BIN") is "OS\\X86C\\NK.BIN".
    static std::string Join(const std::string& folder, const std::string& name)
    {
        return folder.empty() ? name : folder + "\\" + name;
    }

    bool MakeFolder(const std::string& folder);
    bool WriteFile(const std::string& path, uint32_t size);
    bool WriteGroup(const std::string& folder, const CFileGroup& group);
    bool WriteNamed(const std::string& folder, const char* name, const CFileGroup& sizes);
    bool WriteGatewayFolder(const char* folder);

    std::string m_outDir;
    const CReleaseTreeOptions& m_options;
    std::vector<CReleaseFile>* m_written;
    std::mt19937 m_random;
    std::string m_error;
};

// create_directories also makes missing parents and succeeds on a folder that already exists.
bool CTreeWriter::MakeFolder(const std::string& folder)
{
    std::error_code ec;
    std::filesystem::create_directories(HostPath(m_outDir, folder), ec);
    if (ec) {
        m_error = "cannot make " + HostPath(m_outDir, folder) + ": " + ec.message();
        return false;
    }
    return true;
}

// Fills each 64 KiB block with one 32-bit draw per four bytes, lowest byte first. A 6-byte file
// uses two draws and drops the last two bytes of the second; a size of zero gives an empty file
// and draws nothing.
bool CTreeWriter::WriteFile(const std::string& path, uint32_t size)
{
    const std::string host = HostPath(m_outDir, path);
    std::ofstream out(host, std::ios::binary | std::ios::trunc);
    char block[65536];
    uint32_t left = size;
    while (out && left > 0) {
        const uint32_t n = std::min<uint32_t>(left, sizeof block);
        for (uint32_t i = 0; i < n; i += 4) {
            const uint32_t word = static_cast<uint32_t>(m_random());
            for (uint32_t b = 0; b < 4 && i + b < n; ++b)
                block[i + b] = static_cast<char>((word >> (8 * b)) & 0xFF);
        }
        out.write(block, n);
        left -= n;
    }
    out.close();
    // Checking after close also catches a failed open: the loop never runs on a stream that is not
    // open, so the stream is already false.
    if (!out) {
        m_error = "cannot write " + host;
        return false;
    }
    // A file is recorded only after it was written in full, under its backslash path.
    if (m_written)
        m_written->push_back({path, size});
    return true;
}

bool CTreeWriter::WriteGroup(const std::string& folder, const CFileGroup& group)
{
    // In small scale, SOUNDS writes only CHIME01.WAV and CHIME02.WAV, not twelve files.
    const int count = m_options.scale == RELEASE_REAL ? group.count : std::min(group.count, kSmallCount);
    for (int i = 0; i < count; ++i) {
        std::string name;
        if (!group.names.empty()) {
            name = group.names[static_cast<size_t>(i) % group.names.size()];
        } else {
            const std::string_view pattern = group.numbered;
            // find returns npos when there is no dot; min clamps it to the length, so substr(dot)
            // is empty and the number lands at the end.
            const size_t dot = std::min(pattern.find('.'), pattern.size());
            char number[16];
            std::snprintf(number, sizeof number, "%02d", i + 1);
            name = std::string(pattern.substr(0, dot)) + number + std::string(pattern.substr(dot));
        }
        if (!WriteFile(Join(folder, name), DrawSize(group)))
            return false;
    }
    return true;
}

bool CTreeWriter::WriteNamed(const std::string& folder, const char* name, const CFileGroup& sizes)
{
    return WriteFile(Join(folder, name), DrawSize(sizes));
}

// Creating folder\\DRIVERS also creates the gateway folder itself. The fixed order of writes here
// is part of what keeps the random stream the same.
bool CTreeWriter::WriteGatewayFolder(const char* folder)
{
    if (!MakeFolder(std::string(folder) + "\\DRIVERS"))
        return false;
    const bool x86c = std::string_view(folder) == kGatewayFolderX86c;
    for (const auto& [name, sizes] : g_programFiles) {
        if (!WriteNamed(folder, name, sizes))
            return false;
    }
    // The x86c test comes first, so x86c skips the SSL files without drawing a size.
    for (const auto& [name, sizes] : g_sslFiles) {
        if (!x86c && !WriteNamed(folder, name, sizes))
            return false;
    }
    if (!WriteGroup(std::string(folder) + "\\DRIVERS", g_drivers))
        return false;
    return !x86c || WriteGroup(folder, g_hexFiles);
}

bool CTreeWriter::Run(std::string* error)
{
    bool ok = MakeFolder("");
    for (const CPlanFolder& folder : PlanFolders()) {
        ok = ok && MakeFolder(folder.name);
        // Unwalked plan folders are only created. WriteGroup makes no folders, so the folders of
        // g_unwalkedFiles must already exist from this loop, or their files cannot be opened.
        if (!ok || !folder.walked)
            continue;
        for (const CFolderContent& content : g_folderContents) {
            if (std::string_view(folder.name).starts_with(content.prefix)) {
                // Plain assignment is safe here because ok is true at this point; a failure turns
                // every later step into a no-op through the && chains.
                ok = WriteGroup(folder.name, content.files);
                break;
            }
        }
    }
    for (const auto& [folder, group] : g_unwalkedFiles)
        ok = ok && WriteGroup(folder, group);
    for (const auto& [name, sizes] : g_rootSizes)
        ok = ok && WriteNamed("", name, sizes);
    for (const char* folder : {kGatewayFolderWin32, kGatewayFolderX86c, kGatewayFolderArm})
        ok = ok && WriteGatewayFolder(folder);
    ok = ok && MakeFolder("OS\\X86C") && WriteGroup("OS\\X86C", g_osImage);
    ok = ok && MakeFolder(kBrickFilesFolder) && WriteGroup(kBrickFilesFolder, g_brickFiles);
    for (const char* name : g_firmwareFiles) {
        ok = ok && WriteNamed("", name, g_firmware);
        // The hook receives the host path of the file just written, which is at the root.
        // Returning false ends the run with its own message.
        if (ok && m_options.onFirmware && !m_options.onFirmware(HostPath(m_outDir, name))) {
            m_error = std::string("the firmware hook failed on ") + name;
            ok = false;
        }
    }
    // *error is touched only on failure.
    if (!ok && error)
        *error = m_error;
    return ok;
}

}  // namespace

// written is cleared first, so it lists only this run's files. After a failure it still holds
// those written before it.
bool WriteReleaseTree(const std::string& outDir, const CReleaseTreeOptions& options,
                      std::vector<CReleaseFile>* written, std::string* error)
{
    if (written)
        written->clear();
    CTreeWriter writer(outDir, options, written);
    return writer.Run(error);
}

// A view of the static array, valid for the whole program, with the same names and order that Run
// writes.
std::span<const char* const> ReleaseFirmwareFiles()
{
    return g_firmwareFiles;
}
