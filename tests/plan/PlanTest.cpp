// Whole plans for every kind of system, against a generated release tree.
#include "PlanSteps.h"

#include "platform/TempTree.h"
#include "sim/release/ReleaseTree.h"
#include "update/PlanTables.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <map>

namespace {

using plantest::CBuiltPlan;
using plantest::DescribePlan;
using Lines = std::vector<std::string>;

// Joins two step lists into one; the left list is taken by value and extended, so the case table
// can write kStart + kCommonFiles + kEnd without changing the shared constants.
Lines operator+(Lines a, const Lines& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Each test gets its own generated release tree. m_sizes maps each written file's path to its
// size, and SourceBytes looks those paths up using the source text of copy lines, so the paths
// must be in the same backslash form those lines use.
class PlanTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_tree.Ok());
        std::string error;
        CReleaseTreeOptions options;
        // A fixed seed makes every run generate the same tree, so the expected copy lists and
        // sizes do not vary between runs.
        options.seed = 20240611;
        ASSERT_TRUE(WriteReleaseTree(m_tree.Root(), options, &m_written, &error)) << error;
        for (const CReleaseFile& file : m_written)
            m_sizes[file.path] = file.size;
    }

    // The generated files directly in folder, in the platform's listing
    // order (names ignoring case; the generator writes upper case only).
    Lines FilesIn(const std::string& folder, const std::string& extension = "") const
    {
        Lines names;
        for (const CReleaseFile& file : m_written) {
            // With no backslash the file sits in the root, and its parent is "", so FilesIn("")
            // lists root files. For example, "GATEWAY_X86C\DRIVERS\A.DLL" gives parent
            // "GATEWAY_X86C\DRIVERS" and name "A.DLL". The default extension "" matches every
            // name, because ends_with("") is always true.
            const size_t cut = file.path.rfind('\\');
            const std::string parent = cut == std::string::npos ? "" : file.path.substr(0, cut);
            const std::string name = file.path.substr(cut == std::string::npos ? 0 : cut + 1);
            if (parent == folder && name.ends_with(extension))
                names.push_back(name);
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    // Expands the shorthand of the case table: "%G" is the gateway folder,
    // "@folders" the 44 folder steps, "@walked" the walked folders' files,
    // "@drivers", "@hex" and "@files" the files of those walks.
    Lines Expand(const Lines& shorthand, const std::string& gateway) const
    {
        Lines lines;
        // Each item is taken by value because the %G branch rewrites it in place.
        for (std::string item : shorthand) {
            if (item == "@folders") {
                for (const CPlanFolder& folder : PlanFolders())
                    lines.push_back(std::string("folder ") + folder.name);
            } else if (item == "@walked") {
                for (const CPlanFolder& folder : PlanFolders()) {
                    // An unwalked folder gives an empty list here, so it still has its folder step
                    // from @folders but contributes no copies.
                    for (const std::string& name : folder.walked ? FilesIn(folder.name) : Lines{})
                        lines.push_back("copy " + std::string(folder.name) + "\\" + name + " > " + folder.name + "\\" + name);
                }
            } else if (item == "@drivers") {
                for (const std::string& name : FilesIn(gateway + "\\DRIVERS", ".DLL"))
                    lines.push_back("copy " + gateway + "\\DRIVERS\\" + name + " > DRIVERS\\_" + name);
            } else if (item == "@hex") {
                for (const std::string& name : FilesIn(gateway, ".HEX"))
                    lines.push_back("copy " + gateway + "\\" + name + " > \\" + name);
            } else if (item == "@files") {
                for (const std::string& name : FilesIn("FILES"))
                    lines.push_back("copy FILES\\" + name + " > FILES\\" + name);
            } else {
                // Every %G is replaced. With gateway GATEWAY_WIN32, "copy %G\MONITOR.EXE >
                // \MONITOR.EXE" becomes "copy GATEWAY_WIN32\MONITOR.EXE > \MONITOR.EXE".
                for (size_t at = item.find("%G"); at != std::string::npos; at = item.find("%G"))
                    item.replace(at, 2, gateway);
                lines.push_back(item);
            }
        }
        return lines;
    }

    // What the copy and image steps of these lines should add up to: the
    // generated sizes of their sources.
    uint64_t SourceBytes(const Lines& lines) const
    {
        uint64_t total = 0;
        for (const std::string& line : lines) {
            std::string source;
            // A copy line's source is the text between the 5-character "copy " and " > ": "copy
            // FILES\A.XML > FILES\A.XML" gives "FILES\A.XML". An image line's source is everything
            // after " < ".
            if (line.starts_with("copy "))
                source = line.substr(5, line.find(" > ") - 5);
            else if (line.starts_with("image "))
                source = line.substr(line.find(" < ") + 3);
            else
                continue;
            const auto found = m_sizes.find(source);
            if (found != m_sizes.end())
                total += found->second;
            else
                ADD_FAILURE() << "no generated file " << source;
        }
        return total;
    }

    CTempTree m_tree;
    std::vector<CReleaseFile> m_written;
    std::map<std::string, uint64_t> m_sizes;
};

// The building blocks of the expected plans. kWindowsOnlyFiles is used only for types 1 and 100,
// kSsl is left out for type 6, and kEnd closes every gateway plan.
const Lines kStart = {"exit", "clean", "@folders", "@walked"};
const Lines kWindowsOnlyFiles = {"copy LAME_ENC.DLL > \\LAME_ENC.DLL", "copy TRUSTSTORE.PEM > \\TRUSTSTORE.PEM"};
const Lines kCommonFiles = {
    "copy NVCONFIG.EXE > \\NVCONFIG.EXE",   "copy MEDIAPLATE.DAT > \\MEDIAPLATE.DAT",
    "copy CHANLIST.DAT > \\CHANLIST.DAT",   "copy STARTPAGE_DEF.DAT > \\STARTPAGE_DEF.DAT",
    "copy KEYPANEL.DAT > \\KEYPANEL.DAT",   "copy PAGESET.DAT > \\PAGESET.DAT",
    "copy TEXTTAB.DAT > \\TEXTTAB.DAT",
};
const Lines kProgram = {"@drivers", "copy %G\\BASELIB.DLL > \\_BASELIB.DLL", "copy %G\\GATEWAY.EXE > \\_GATEWAY.EXE"};
const Lines kSsl = {"copy %G\\NV_SSL.DLL > \\NV_SSL.DLL", "copy %G\\LIBEAY32.DLL > \\LIBEAY32.DLL",
                    "copy %G\\SSLEAY32.DLL > \\SSLEAY32.DLL"};
const Lines kEnd = {"stop monitor", "copy %G\\MONITOR.EXE > \\MONITOR.EXE", "reboot"};

TEST_F(PlanTest, EverySystemTypeGetsItsStepsInOrder)
{
    // Brick cases with a non-zero brickKind on types 2 and 4 expect an extra reboot brick and
    // reconnect before the files. Type 5 gets only the flash step, whatever its brickKind. Type 0
    // gets brick steps without init files.
    const struct {
        const char* name;
        uint8_t type;
        uint8_t subtype;
        uint8_t brickKind;
        const char* gateway;
        Lines steps;
    } cases[] = {
        {"full gateway", 1, 0, 0, "GATEWAY_WIN32", kStart + kWindowsOnlyFiles + kCommonFiles + kProgram + kSsl + kEnd},
        {"this computer", 100, 0, 0, "GATEWAY_WIN32", kStart + kWindowsOnlyFiles + kCommonFiles + kProgram + kSsl + kEnd},
        {"NC4", 6, 4, 0, "GATEWAY_X86C",
         kStart + kCommonFiles + kProgram + Lines{"@hex", "image \\Hard Disk\\NK.BIN < OS\\X86C\\NK.BIN"} + kEnd},
        {"NC12", 6, 12, 0, "GATEWAY_X86C",
         kStart + kCommonFiles + kProgram + Lines{"@hex", "image \\Hard Disk2\\NK.BIN < OS\\X86C\\NK.BIN"} + kEnd},
        {"Quadrel", 7, 0, 0, "GATEWAY_ARMV4IA", kStart + kCommonFiles + kProgram + kSsl + kEnd},
        {"passthrough", 5, 0, 0, "", {"flash"}},
        {"serial chosen", 5, 0, 7, "", {"flash"}},
        {"HVAC sidecar", 2, 4, 0, "",
         {"flash", "reconnect", "format", "@files", "init files", "reboot brick", "reconnect"}},
        {"HVAC chosen", 2, 4, 2, "",
         {"flash", "reconnect", "format", "reboot brick", "reconnect", "@files", "init files", "reboot brick",
          "reconnect"}},
        {"lighting edge", 3, 1, 0, "", {"flash", "reconnect", "format", "@files", "reboot brick", "reconnect"}},
        {"thermira chosen", 4, 4, 1, "",
         {"flash", "reconnect", "format", "reboot brick", "reconnect", "@files", "init files", "reboot brick",
          "reconnect"}},
        {"unknown type", 0, 0, 0, "", {"flash", "reconnect", "format", "@files", "reboot brick", "reconnect"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CSystemEntry entry("TEST", 0, 0, c.type, c.subtype);
        // brickKind is not a constructor argument, so it is set on the entry before the plan is
        // built.
        entry.brickKind = c.brickKind;
        const Lines expected = Expand(c.steps, c.gateway);
        CBuiltPlan plan(entry);
        EXPECT_EQ(plantest::Describe(plan.steps), expected);
        // The progress total must equal the generated sizes of the copy and image sources alone,
        // so every other step must add nothing here.
        EXPECT_EQ(plan.TotalSize(), SourceBytes(expected));
    }
}

TEST_F(PlanTest, FolderTableMakesParentsFirstAndLeavesUnwalkedFoldersAlone)
{
    const auto folders = PlanFolders();
    // There are 44 folder entries, of which 41 are walked; the other 3 get only their folder step.
    ASSERT_EQ(folders.size(), 44u);
    EXPECT_EQ(std::count_if(folders.begin(), folders.end(), [](const CPlanFolder& f) { return f.walked; }), 41);
    for (size_t i = 0; i < folders.size(); ++i) {
        const std::string name = folders[i].name;
        const size_t cut = name.rfind('\\');
        if (cut == std::string::npos)
            continue;
        // Only entries before i are searched; if no parent is found there, find_if returns
        // folders.begin() + i. For example, APPLET\ICONS needs APPLET earlier in the table.
        // Top-level names are skipped above.
        const auto parent = std::find_if(folders.begin(), folders.begin() + static_cast<long>(i),
                                         [&](const CPlanFolder& f) { return name.substr(0, cut) == f.name; });
        EXPECT_NE(parent, folders.begin() + static_cast<long>(i)) << name << " comes before its parent";
    }

    // The generator puts files into VOICEMSGS, PLISTS and DRIVERS; none may
    // be copied, whatever the system.
    for (const uint8_t type : {1, 6, 7, 100}) {
        // Subtype 4 is passed for every type; the check covers each line of each plan, so one
        // stray copy fails it.
        for (const std::string& line : DescribePlan(CSystemEntry("TEST", 0, 0, type, 4))) {
            EXPECT_FALSE(line.starts_with("copy VOICEMSGS\\") || line.starts_with("copy PLISTS\\")
                         || line.starts_with("copy DRIVERS\\"))
                << line;
        }
    }
}

TEST_F(PlanTest, BrickPlanWithoutAFlashMakerHasNoFlashStep)
{
    CSystemEntry entry("TEST", 0, 0, 2, 1);
    // The expected brick plan minus its leading flash step.
    const Lines withoutFirst = Expand({"reconnect", "format", "@files", "reboot brick", "reconnect"}, "");
    // Both an empty maker and a maker that returns null must leave the flash step out and keep the
    // rest in order. Type 5, whose plan is only the flash step, is left with no steps at all.
    EXPECT_EQ(DescribePlan(entry, FlashStepMaker()), withoutFirst);
    EXPECT_EQ(DescribePlan(entry, [] { return static_cast<CUpdateProc*>(nullptr); }), withoutFirst);
    EXPECT_EQ(DescribePlan(CSystemEntry("TEST", 0, 0, 5, 0), FlashStepMaker()), Lines{});
}

TEST(PlanWithoutTree, GatewayPcStillGetsEveryFixedStepAndNothingWalked)
{
    // An empty release tree: the walks find nothing, but the fixed single-file steps and the
    // folder steps are still made.
    CTempTree empty;
    ASSERT_TRUE(empty.Ok());
    // This is kProgram without @drivers, since the driver walk has nothing to list.
    const Lines kFixed = {"copy %G\\BASELIB.DLL > \\_BASELIB.DLL", "copy %G\\GATEWAY.EXE > \\_GATEWAY.EXE"};
    Lines expected = {"exit", "clean"};
    for (const CPlanFolder& folder : PlanFolders())
        expected.push_back(std::string("folder ") + folder.name);
    expected = expected + kWindowsOnlyFiles + kCommonFiles + kFixed + kSsl + kEnd;
    // There is no fixture here, so %G is expanded by hand the same way Expand does it.
    for (std::string& line : expected) {
        for (size_t at = line.find("%G"); at != std::string::npos; at = line.find("%G"))
            line.replace(at, 2, "GATEWAY_WIN32");
    }
    CBuiltPlan plan(CSystemEntry("TEST", 0, 0, 1, 0));
    EXPECT_EQ(plantest::Describe(plan.steps), expected);
    // With no source present, every step counts zero bytes.
    EXPECT_EQ(plan.TotalSize(), 0u);
}

TEST(ReleaseTreeGenerator, SameSeedWritesTheSameTreeAndAnotherSeedAnother)
{
    CTempTree tree;
    ASSERT_TRUE(tree.Ok());
    std::vector<CReleaseFile> first;
    std::vector<CReleaseFile> again;
    std::vector<CReleaseFile> other;
    std::string error;
    // The options for a and b differ only in their first member, 5 against 6.
    ASSERT_TRUE(WriteReleaseTree(tree.Path("a"), {5, RELEASE_SMALL, {}}, &first, &error)) << error;
    const std::string image = tree.ReadFile("a/OS/X86C/NK.BIN");
    // Writing again into the same folder must reproduce the same listing and the same image bytes.
    ASSERT_TRUE(WriteReleaseTree(tree.Path("a"), {5, RELEASE_SMALL, {}}, &again, &error)) << error;
    ASSERT_TRUE(WriteReleaseTree(tree.Path("b"), {6, RELEASE_SMALL, {}}, &other, &error)) << error;

    // The comparison keeps only path and size, in the order the files were reported.
    auto key = [](const std::vector<CReleaseFile>& files) {
        std::vector<std::pair<std::string, uint64_t>> k;
        for (const CReleaseFile& f : files)
            k.emplace_back(f.path, f.size);
        return k;
    };
    EXPECT_EQ(key(first), key(again));
    EXPECT_EQ(tree.ReadFile("a/OS/X86C/NK.BIN"), image);
    EXPECT_NE(key(first), key(other));
    EXPECT_NE(tree.ReadFile("b/OS/X86C/NK.BIN"), image);

    // Every brick firmware image is there, and the hook saw each of them.
    std::vector<std::string> hooked;
    CReleaseTreeOptions options;
    // The hook gets the full path of each firmware file; only the part after the last '/' is kept,
    // so the hooked names must match ReleaseFirmwareFiles exactly and in order.
    options.onFirmware = [&hooked](const std::string& path) {
        hooked.push_back(path.substr(path.rfind('/') + 1));
        return true;
    };
    // nullptr for the written list is accepted when only the hook matters.
    ASSERT_TRUE(WriteReleaseTree(tree.Path("c"), options, nullptr, &error)) << error;
    const auto firmware = ReleaseFirmwareFiles();
    EXPECT_EQ(hooked, std::vector<std::string>(firmware.begin(), firmware.end()));
    // A hook that refuses makes the whole write fail, and the error text must name THERMIRA.BIN.
    options.onFirmware = [](const std::string&) { return false; };
    EXPECT_FALSE(WriteReleaseTree(tree.Path("d"), options, nullptr, &error));
    EXPECT_NE(error.find("THERMIRA.BIN"), std::string::npos);
}

}  // namespace
