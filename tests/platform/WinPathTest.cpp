#include "platform/WinPath.h"

#include "platform/TempTree.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace {

struct PathCase {
    const char* winPath;
    NvResolveFor purpose;
    const char* expected;   // relative to the temporary root; nullptr: must fail
    int error;              // the last file error after a failure
};

#ifndef _WIN32
// Drive folders from the settings, host paths and matching names in another
// case are the Linux layer's; Windows has drives and ignores case itself.

// drive_c/Norvane/Applet/Icons.dat, drive_c/Norvane/readme.txt,
// drive_c/Norvane/a.txt and A.TXT (two spellings), rel/Sub/File.Hex.
class WinPathTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_tree.Ok());
        m_tree.WriteFile("drive_c/Norvane/Applet/Icons.dat", "i");
        m_tree.WriteFile("drive_c/Norvane/readme.txt", "r");
        m_tree.WriteFile("drive_c/Norvane/a.txt", "lower");
        m_tree.WriteFile("drive_c/Norvane/A.TXT", "upper");
        m_tree.WriteFile("rel/Sub/File.Hex", "h");
    }
    CTempTree m_tree;
};

TEST_F(WinPathTest, ResolvesWindowsPathsToHostPaths)
{
    const PathCase cases[] = {
        {"C:\\NORVANE\\APPLET\\ICONS.DAT", NV_RESOLVE_EXISTING, "drive_c/Norvane/Applet/Icons.dat", 0},
        {"c:/norvane/README.txt", NV_RESOLVE_EXISTING, "drive_c/Norvane/readme.txt", 0},
        {"C:NORVANE", NV_RESOLVE_EXISTING, "drive_c/Norvane", 0},
        {"C:\\", NV_RESOLVE_EXISTING, "drive_c", 0},
        {"C:\\\\NORVANE\\.\\Applet\\", NV_RESOLVE_EXISTING, "drive_c/Norvane/Applet", 0},
        // An exact spelling wins; otherwise the first spelling in byte order.
        {"C:\\Norvane\\a.txt", NV_RESOLVE_EXISTING, "drive_c/Norvane/a.txt", 0},
        {"C:\\Norvane\\A.txt", NV_RESOLVE_EXISTING, "drive_c/Norvane/A.TXT", 0},
        {"REL\\SUB\\FILE.HEX", NV_RESOLVE_EXISTING, "rel/Sub/File.Hex", 0},
        {"rel/sub", NV_RESOLVE_EXISTING, "rel/Sub", 0},
        // New names keep their spelling; an existing one in another case is reused.
        {"C:\\NORVANE\\NEW.TXT", NV_RESOLVE_CREATE, "drive_c/Norvane/NEW.TXT", 0},
        {"C:\\NORVANE\\README.TXT", NV_RESOLVE_CREATE, "drive_c/Norvane/readme.txt", 0},
        {"C:\\NORVANE\\NEW.TXT", NV_RESOLVE_EXISTING, nullptr, NV_ERROR_FILE_NOT_FOUND},
        {"C:\\MISSING\\NEW.TXT", NV_RESOLVE_CREATE, nullptr, NV_ERROR_PATH_NOT_FOUND},
        {"C:\\NORVANE\\README.TXT\\X", NV_RESOLVE_CREATE, nullptr, NV_ERROR_PATH_NOT_FOUND},
        // ".." never leaves a folder, not even to come back.
        {"C:\\NORVANE\\..\\NORVANE\\README.TXT", NV_RESOLVE_EXISTING, nullptr, NV_ERROR_INVALID_NAME},
        {"..\\etc", NV_RESOLVE_EXISTING, nullptr, NV_ERROR_INVALID_NAME},
        {"rel/../rel", NV_RESOLVE_CREATE, nullptr, NV_ERROR_INVALID_NAME},
        // D has no setting and no default; a drive must be a letter.
        {"D:\\FILE", NV_RESOLVE_CREATE, nullptr, NV_ERROR_PATH_NOT_FOUND},
        {"1:\\FILE", NV_RESOLVE_CREATE, nullptr, NV_ERROR_INVALID_NAME},
        {"", NV_RESOLVE_EXISTING, nullptr, NV_ERROR_PATH_NOT_FOUND},
    };
    for (const PathCase& c : cases) {
        SCOPED_TRACE(c.winPath);
        std::string host = "untouched";
        NvSetLastFileError(0);
        const bool ok = NvResolvePath(c.winPath, &host, c.purpose);
        if (c.expected) {
            EXPECT_TRUE(ok);
            EXPECT_EQ(host, m_tree.Path(c.expected));
        } else {
            EXPECT_FALSE(ok);
            EXPECT_EQ(host, "untouched");
            EXPECT_EQ(NvLastFileError(), c.error);
        }
    }
}

TEST_F(WinPathTest, HostAbsolutePathJoinedWithBackslashes)
{
    // The release root is the current folder as the host names it; the
    // program appends "\FOLDER\NAME" to it.
    std::string host;
    ASSERT_TRUE(NvResolvePath(m_tree.Root() + "\\REL\\sub\\file.HEX", &host, NV_RESOLVE_EXISTING));
    EXPECT_EQ(host, m_tree.Path("rel/Sub/File.Hex"));
}

TEST_F(WinPathTest, ResolvesUnderAFolderWithoutLeavingIt)
{
    const std::string base = m_tree.Path("drive_c");
    const struct {
        const char* winPath;
        NvResolveFor purpose;
        const char* expected;  // relative to the temporary root; nullptr: must fail
    } cases[] = {
        {"\\NORVANE\\APPLET\\ICONS.DAT", NV_RESOLVE_EXISTING, "drive_c/Norvane/Applet/Icons.dat"},
        {"norvane/applet", NV_RESOLVE_EXISTING, "drive_c/Norvane/Applet"},
        {"\\", NV_RESOLVE_EXISTING, "drive_c"},
        {"NORVANE\\NEW.TXT", NV_RESOLVE_CREATE, "drive_c/Norvane/NEW.TXT"},
        {"\\NORVANE\\..\\..\\rel", NV_RESOLVE_EXISTING, nullptr},
        {"\\MISSING\\NEW.TXT", NV_RESOLVE_CREATE, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.winPath);
        std::string host = "untouched";
        const bool ok = NvResolveUnder(base, c.winPath, &host, c.purpose);
        EXPECT_EQ(ok, c.expected != nullptr);
        EXPECT_EQ(host, c.expected ? m_tree.Path(c.expected) : "untouched");
    }
}

// The look that settles a path also says what is there, a final link
// followed, so an opener need not look again; it must agree with the path
// found, whichever way the path was settled.
TEST_F(WinPathTest, ResolutionTellsWhatThePathNames)
{
    m_tree.MakeFolder("outside");
    std::filesystem::create_symlink(m_tree.Path("drive_c/Norvane/readme.txt"), m_tree.Path("drive_c/Norvane/to-file"));
    std::filesystem::create_symlink(m_tree.Path("outside"), m_tree.Path("drive_c/Norvane/to-folder"));
    std::filesystem::create_symlink(m_tree.Path("nowhere"), m_tree.Path("drive_c/Norvane/dangling"));
    const struct {
        const char* winPath;
        NvResolveFor purpose;
        const char* expected;   // relative to the temporary root
        mode_t type;            // S_IFREG, S_IFDIR, or 0 for nothing there
    } cases[] = {
        {"C:\\Norvane\\readme.txt", NV_RESOLVE_EXISTING, "drive_c/Norvane/readme.txt", S_IFREG},
        {"C:\\NORVANE\\README.TXT", NV_RESOLVE_EXISTING, "drive_c/Norvane/readme.txt", S_IFREG},
        {"C:\\NORVANE\\APPLET", NV_RESOLVE_EXISTING, "drive_c/Norvane/Applet", S_IFDIR},
        {"C:\\NORVANE\\NEW.TXT", NV_RESOLVE_CREATE, "drive_c/Norvane/NEW.TXT", 0},
        {"C:\\Norvane\\to-file", NV_RESOLVE_EXISTING, "drive_c/Norvane/to-file", S_IFREG},
        {"C:\\NORVANE\\TO-FOLDER", NV_RESOLVE_EXISTING, "drive_c/Norvane/to-folder", S_IFDIR},
        {"C:\\Norvane\\dangling", NV_RESOLVE_EXISTING, "drive_c/Norvane/dangling", 0},
        {"C:\\NORVANE\\DANGLING", NV_RESOLVE_CREATE, "drive_c/Norvane/dangling", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.winPath);
        std::string host;
        std::string plain;
        struct stat target{};
        target.st_mode = 0777;   // stale values must not survive
        ASSERT_TRUE(NvResolvePath(c.winPath, &host, c.purpose, &target));
        ASSERT_TRUE(NvResolvePath(c.winPath, &plain, c.purpose));
        EXPECT_EQ(host, m_tree.Path(c.expected));
        EXPECT_EQ(plain, host);
        EXPECT_EQ(target.st_mode & S_IFMT, c.type);
        if (c.type == S_IFREG) {
            EXPECT_EQ(target.st_size, 1);   // readme.txt's one byte, through the link too
        }
    }

    // Refusals are the same as without the look.
    std::string host = "untouched";
    struct stat target{};
    EXPECT_FALSE(NvResolvePath("C:\\NORVANE\\..\\NORVANE\\README.TXT", &host, NV_RESOLVE_EXISTING, &target));
    EXPECT_EQ(NvLastFileError(), NV_ERROR_INVALID_NAME);
    EXPECT_FALSE(NvResolvePath("C:\\NORVANE\\NEW.TXT", &host, NV_RESOLVE_EXISTING, &target));
    EXPECT_EQ(NvLastFileError(), NV_ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(host, "untouched");
}

TEST_F(WinPathTest, MissingDriveFolderIsMadeOnlyForCreation)
{
    std::string host;
    EXPECT_FALSE(NvResolvePath("E:\\NORVANE", &host, NV_RESOLVE_EXISTING));
    EXPECT_FALSE(std::filesystem::exists(m_tree.Path("drive_e")));
    ASSERT_TRUE(NvResolvePath("E:\\NORVANE", &host, NV_RESOLVE_CREATE));
    EXPECT_EQ(host, m_tree.Path("drive_e/NORVANE"));
    EXPECT_TRUE(std::filesystem::is_directory(m_tree.Path("drive_e")));
}

#else
TEST(WinPath, WindowsPathsAreTheSystemsOwn)
{
    CTempTree tree;
    ASSERT_TRUE(tree.Ok());
    tree.WriteFile("drive_c/Norvane/readme.txt", "r");
    const std::string root = tree.Root();
    const PathCase cases[] = {
        {"/DRIVE_C/NORVANE/README.TXT", NV_RESOLVE_EXISTING, "\\DRIVE_C\\NORVANE\\README.TXT", 0},
        {"\\drive_c\\\\Norvane\\.\\readme.txt", NV_RESOLVE_EXISTING, "\\drive_c\\Norvane\\readme.txt", 0},
        {"\\drive_c\\Norvane\\NEW.TXT", NV_RESOLVE_CREATE, "\\drive_c\\Norvane\\NEW.TXT", 0},
        {"\\drive_c\\Norvane\\NEW.TXT", NV_RESOLVE_EXISTING, nullptr, NV_ERROR_FILE_NOT_FOUND},
        {"\\drive_c\\MISSING\\NEW.TXT", NV_RESOLVE_CREATE, nullptr, NV_ERROR_PATH_NOT_FOUND},
        {"\\drive_c\\Norvane\\readme.txt\\X", NV_RESOLVE_CREATE, nullptr, NV_ERROR_PATH_NOT_FOUND},
        {"\\drive_c\\Norvane\\..\\Norvane", NV_RESOLVE_EXISTING, nullptr, NV_ERROR_INVALID_NAME},
    };
    for (const PathCase& c : cases) {
        SCOPED_TRACE(c.winPath);
        std::string host = "untouched";
        NvSetLastFileError(0);
        const bool ok = NvResolvePath(root + c.winPath, &host, c.purpose);
        EXPECT_EQ(ok, c.expected != nullptr);
        EXPECT_EQ(host, c.expected ? root + c.expected : "untouched");
        if (!c.expected) {
            EXPECT_EQ(NvLastFileError(), c.error);
        }
    }

    // Drive letters are the real drives: C: is there, with or without its
    // separator, and a letter with no drive is a missing path.
    const PathCase drives[] = {
        {"C:", NV_RESOLVE_EXISTING, "C:\\", 0},
        {"c:/", NV_RESOLVE_EXISTING, "c:\\", 0},
        {"Q:\\FILE", NV_RESOLVE_CREATE, nullptr, NV_ERROR_PATH_NOT_FOUND},
        {"1:\\FILE", NV_RESOLVE_CREATE, nullptr, NV_ERROR_INVALID_NAME},
        {"", NV_RESOLVE_EXISTING, nullptr, NV_ERROR_PATH_NOT_FOUND},
    };
    for (const PathCase& c : drives) {
        SCOPED_TRACE(c.winPath);
        std::string host = "untouched";
        NvSetLastFileError(0);
        const bool ok = NvResolvePath(c.winPath, &host, c.purpose);
        EXPECT_EQ(ok, c.expected != nullptr);
        EXPECT_EQ(host, c.expected ? c.expected : "untouched");
        if (!c.expected) {
            EXPECT_EQ(NvLastFileError(), c.error);
        }
    }
}
#endif

TEST(WinPath, SplitsAtTheLastSeparatorKeepingRoots)
{
    const struct {
        const char* path;
        const char* folder;
        const char* name;
    } cases[] = {
        {"C:\\NORVANE\\*.TMP", "C:\\NORVANE", "*.TMP"},
        {"/tmp/x\\REL/*.*", "/tmp/x\\REL", "*.*"},
        {"C:\\*.*", "C:\\", "*.*"},
        {"\\*.*", "\\", "*.*"},
        {"C:*.HEX", "C:", "*.HEX"},
        {"*.HEX", "", "*.HEX"},
    };
    for (const auto& c : cases) {
        std::string folder;
        std::string name;
        NvSplitLastComponent(c.path, &folder, &name);
        EXPECT_EQ(folder, c.folder) << c.path;
        EXPECT_EQ(name, c.name) << c.path;
    }
}

TEST(WinPath, WildcardsMatchLikeWindows)
{
    const struct {
        const char* pattern;
        const char* name;
        bool match;
    } cases[] = {
        {"*.*", "README", true},       {"*.*", "a.b.c", true},         {"*", "x", true},
        {"*.HEX", "boot.hex", true},   {"*.HEX", "boot.hexa", false},  {"*.HEX", "HEX", false},
        {"*.TMP", "a.tmp.bak", false}, {"?.TXT", "a.txt", true},       {"?.TXT", "ab.txt", false},
        {"?.TXT", ".txt", false},      {"README.*", "readme", true},   {"README.*", "readme.md", true},
        {"README.*", "readmex", false}, {"A*B*C", "axxbyyc", true},    {"A*B*C", "axxbyycd", false},
        {"*a", "*ba", true},           {"NVPLAYER.EXE", "nvplayer.exe", true}, {"", "x", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NvMatchWildcard(c.pattern, c.name), c.match) << c.pattern << " vs " << c.name;
}

}  // namespace
