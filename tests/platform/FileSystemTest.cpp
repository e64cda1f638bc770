/*
 * Tests the host file layer that takes Windows-style names (drive letter, backslashes or slashes,
 * any letter case) and acts on a per-test temporary tree. The tests cover opening, reading,
 * writing and seeking, sharing modes, the read-only attribute, copying, deleting, folder creation
 * and removal, existence queries, pattern search, and the current folder and program path. On
 * Windows they also cover which listed entries count as links. C() maps a drive C name into the
 * tree. The helpers inspect the result on the host side directly, bypassing the layer under test.
 * Relative names such as "F.TXT" resolve against the tree root, which is the current folder when a
 * test starts.
 */
#include "platform/FileSystem.h"
#include "platform/WinPath.h"

#include "platform/TempTree.h"

#include <gtest/gtest.h>

#include <algorithm>

#ifdef _WIN32
#include "platform/win32/Links.h"
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// Each test gets a fresh CTempTree; SetUp asserts it was made, so no test runs without its root.
class FileSystemTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_tree.Ok()); }

    // A path on this test's drive C.
    std::string C(const std::string& spelling) const { return m_tree.DriveC(spelling); }
    // Reads the host permissions through std::filesystem, so the check sees what the system itself
    // shows rather than what the layer reports.
    bool WritableByOwner(const std::string& relative) const
    {
        const auto perms = std::filesystem::status(m_tree.Path(relative)).permissions();
        return (perms & std::filesystem::perms::owner_write) != std::filesystem::perms::none;
    }
#ifndef _WIN32
    // Keeps only the permission and special bits (07777) and returns 0 when stat fails, so a
    // missing file matches no expected mode such as 0554.
    mode_t ModeOf(const std::string& relative) const
    {
        struct stat st{};
        return ::stat(m_tree.Path(relative).c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
    }
#endif
    // Every name in a folder, dot names included, so a left-over temporary
    // file shows.
    std::vector<std::string> NamesIn(const std::string& relative) const
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(m_tree.Path(relative)))
            names.push_back(entry.path().filename().string());
        // Sorted so that comparing two listings does not depend on the order the directory yields
        // entries.
        std::sort(names.begin(), names.end());
        return names;
    }

    CTempTree m_tree;
};

TEST_F(FileSystemTest, HostFileWritesReadsSeeksAndMeasures)
{
    CHostFile file;
    ASSERT_TRUE(file.Open(C("C:\\DATA.BIN"), NV_OPEN_WRITE));   // also makes the drive folder
    uint32_t done = 0;
    ASSERT_TRUE(file.Write("0123456789", 10, &done));
    EXPECT_EQ(done, 10u);
    // Lower case and forward slashes still reach the file written as DATA.BIN.
    ASSERT_TRUE(file.Open(C("c:/data.bin"), NV_OPEN_READ));      // reopening closes first
    uint64_t size = 0;
    ASSERT_TRUE(file.Size(&size));
    EXPECT_EQ(size, 10u);
    uint64_t at = 0;
    // Seeking -4 from the end of 10 bytes lands at 6, so the 16-byte read returns only the last
    // four bytes, "6789".
    ASSERT_TRUE(file.Seek(-4, NV_SEEK_END, &at));
    EXPECT_EQ(at, 6u);
    char buffer[16] = {};
    ASSERT_TRUE(file.Read(buffer, sizeof buffer, &done));   // short at the end: still a success
    EXPECT_EQ(std::string(buffer, done), "6789");
    // At end of file a read succeeds with 0 bytes; end of file is not an error.
    ASSERT_TRUE(file.Read(buffer, 4, &done));
    EXPECT_EQ(done, 0u);
    EXPECT_FALSE(file.Write("x", 1, &done));                 // opened for reading only

    // With read-write access the 10 bytes stay; "ab" is written at offset 2, which leaves the
    // position at 4, and seeking -2 from there gives 2.
    ASSERT_TRUE(file.Open(C("C:\\DATA.BIN"), NV_OPEN_READWRITE));   // keeps the content
    ASSERT_TRUE(file.Seek(2, NV_SEEK_BEGIN, nullptr));
    ASSERT_TRUE(file.Write("ab", 2, &done));
    ASSERT_TRUE(file.Seek(-2, NV_SEEK_CURRENT, &at));
    EXPECT_EQ(at, 2u);
    file.Close();
    EXPECT_EQ(m_tree.ReadFile("drive_c/DATA.BIN"), "01ab456789");

    ASSERT_TRUE(file.Open(C("C:\\DATA.BIN"), NV_OPEN_WRITE));   // truncates
    file.Close();
    EXPECT_EQ(m_tree.ReadFile("drive_c/DATA.BIN"), "");
    EXPECT_FALSE(file.IsOpen());
    // Closing an already closed file reports success.
    EXPECT_TRUE(file.Close());
}

TEST_F(FileSystemTest, HostFileOpenFailures)
{
    m_tree.WriteFile("drive_c/LOCKED.TXT", "keep");
    m_tree.MakeFolder("drive_c/FOLDER");
    CHostFile file;
    // Each failure sets a Windows-style code: a missing name gives file not found, a folder gives
    // access denied, and mode 4 (outside the open modes) gives invalid parameter.
    EXPECT_FALSE(file.Open(C("C:\\NOPE.TXT"), NV_OPEN_READ));
    EXPECT_EQ(NvLastFileError(), NV_ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(file.Open(C("C:\\FOLDER"), NV_OPEN_READ));
    EXPECT_EQ(NvLastFileError(), NV_ERROR_ACCESS_DENIED);
    EXPECT_FALSE(file.Open(C("C:\\LOCKED.TXT"), static_cast<NvOpenMode>(4)));
    EXPECT_EQ(NvLastFileError(), NV_ERROR_INVALID_PARAMETER);

    // A second exclusive opener is turned away and cannot truncate the file.
    ASSERT_TRUE(file.Open(C("C:\\LOCKED.TXT"), NV_OPEN_READ, NV_SHARE_NONE));
    CHostFile second;
    // A different letter case names the same file for the sharing check, and the refused write
    // open leaves "keep" untruncated.
    EXPECT_FALSE(second.Open(C("C:\\locked.txt"), NV_OPEN_WRITE, NV_SHARE_NONE));
    EXPECT_EQ(NvLastFileError(), NV_ERROR_SHARING_VIOLATION);
    file.Close();   // before looking: on Windows nobody else may read it meanwhile
    EXPECT_EQ(m_tree.ReadFile("drive_c/LOCKED.TXT"), "keep");
    // Once the first holder has closed, an exclusive open succeeds.
    EXPECT_TRUE(second.Open(C("C:\\locked.txt"), NV_OPEN_READ, NV_SHARE_NONE));
    second.Close();

    // Shared readers let each other in and keep an exclusive opener out.
    ASSERT_TRUE(file.Open(C("C:\\LOCKED.TXT"), NV_OPEN_READ, NV_SHARE_READ));
    EXPECT_TRUE(second.Open(C("C:\\locked.txt"), NV_OPEN_READ, NV_SHARE_READ));
    CHostFile third;
    EXPECT_FALSE(third.Open(C("C:\\locked.txt"), NV_OPEN_WRITE, NV_SHARE_NONE));
    EXPECT_EQ(NvLastFileError(), NV_ERROR_SHARING_VIOLATION);
    file.Close();
    second.Close();
    EXPECT_EQ(m_tree.ReadFile("drive_c/LOCKED.TXT"), "keep");

    // Read-only holds even for root, as it does on Windows.
    ASSERT_TRUE(NvSetReadOnly(C("C:\\LOCKED.TXT"), true));
    // Once read-only is set, read-write access is denied but read access still works.
    EXPECT_FALSE(file.Open(C("C:\\LOCKED.TXT"), NV_OPEN_READWRITE));
    EXPECT_EQ(NvLastFileError(), NV_ERROR_ACCESS_DENIED);
    EXPECT_TRUE(file.Open(C("C:\\LOCKED.TXT"), NV_OPEN_READ));
}

#ifndef _WIN32
// Pipes and links made by mkfifo and symlink are Linux's.
// Only regular files open, however the name is spelled (an exact spelling is
// settled by one look, another one part by part) and through links.
TEST_F(FileSystemTest, HostFileOpensOnlyRegularFilesWhateverTheSpelling)
{
    m_tree.WriteFile("drive_c/Data.txt", "data");
    m_tree.MakeFolder("drive_c/Folder");
    // The FIFO and the links below test whether each spelling resolves to a non-regular file, and
    // whether that file is refused.
    ASSERT_EQ(::mkfifo(m_tree.Path("drive_c/Pipe").c_str(), 0644), 0);
    // Held open for both ways, so an open that wrongly reached the pipe
    // returns (and fails the test) instead of waiting for a writer.
    const int pipeHolder = ::open(m_tree.Path("drive_c/Pipe").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(pipeHolder, 0);
    std::filesystem::create_symlink(m_tree.Path("drive_c/Data.txt"), m_tree.Path("drive_c/ToData"));
    std::filesystem::create_symlink(m_tree.Path("drive_c/Folder"), m_tree.Path("drive_c/ToFolder"));
    std::filesystem::create_symlink(m_tree.Path("drive_c/Pipe"), m_tree.Path("drive_c/ToPipe"));
    std::filesystem::create_symlink(m_tree.Path("nowhere"), m_tree.Path("drive_c/Dangling"));
    // The cases cover a case-insensitive spelling, a link to a file (which opens), a pipe, a
    // folder or a link to either (access denied), and a dangling link, which counts as file not
    // found.
    const struct {
        std::string winPath;
        NvOpenMode mode;
        int error;   // 0: opens
    } cases[] = {
        {C("C:\\Data.txt"), NV_OPEN_READ, 0},
        {C("C:\\DATA.TXT"), NV_OPEN_READ, 0},
        {C("C:\\TODATA"), NV_OPEN_READ, 0},
        {C("C:\\Pipe"), NV_OPEN_READ, NV_ERROR_ACCESS_DENIED},
        {C("C:\\PIPE"), NV_OPEN_READ, NV_ERROR_ACCESS_DENIED},
        {C("C:\\PIPE"), NV_OPEN_WRITE, NV_ERROR_ACCESS_DENIED},
        {C("C:\\ToPipe"), NV_OPEN_READ, NV_ERROR_ACCESS_DENIED},
        {C("C:\\folder"), NV_OPEN_READ, NV_ERROR_ACCESS_DENIED},
        {C("C:\\ToFolder"), NV_OPEN_READWRITE, NV_ERROR_ACCESS_DENIED},
        {C("C:\\Dangling"), NV_OPEN_READ, NV_ERROR_FILE_NOT_FOUND},
        {C("C:\\DANGLING"), NV_OPEN_READ, NV_ERROR_FILE_NOT_FOUND},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.winPath);
        CHostFile file;
        // The error is reset so that a code left by an earlier case cannot satisfy this case's
        // check.
        NvSetLastFileError(0);
        const bool opened = file.Open(c.winPath, c.mode, NV_SHARE_NONE);
        EXPECT_EQ(opened, c.error == 0);
        // IsOpen must agree with Open's result, so a refused open leaves no handle behind.
        EXPECT_EQ(file.IsOpen(), c.error == 0);
        if (c.error != 0) {
            EXPECT_EQ(NvLastFileError(), c.error);
        }
    }
    ::close(pipeHolder);
    // None of the opens changed the regular file's content.
    EXPECT_EQ(m_tree.ReadFile("drive_c/Data.txt"), "data");
}

TEST_F(FileSystemTest, ReadOnlyAttributeIsTheOwnerWriteBit)
{
    m_tree.WriteFile("f.txt", "x");
    ::chmod(m_tree.Path("f.txt").c_str(), 0754);
    bool readOnly = true;
    // "F.TXT" matches f.txt in the tree root, which is the current folder.
    ASSERT_TRUE(NvGetFileAttributesReadOnly("F.TXT", &readOnly));
    EXPECT_FALSE(readOnly);
    ASSERT_TRUE(NvSetReadOnly("F.TXT", true));
    // Setting read-only clears only the owner write bit (0200): 0754 becomes 0554, and clearing
    // read-only restores 0754.
    EXPECT_EQ(ModeOf("f.txt"), 0554u);   // other bits kept
    ASSERT_TRUE(NvGetFileAttributesReadOnly("F.TXT", &readOnly));
    EXPECT_TRUE(readOnly);
    ASSERT_TRUE(NvSetReadOnly("F.TXT", false));
    EXPECT_EQ(ModeOf("f.txt"), 0754u);
    // A missing file returns false and sets file not found.
    EXPECT_FALSE(NvGetFileAttributesReadOnly("MISSING.TXT", &readOnly));
    EXPECT_EQ(NvLastFileError(), NV_ERROR_FILE_NOT_FOUND);
}
#endif

// The attribute the program sets is the one the system shows, and it holds
// the file against writing and deleting (Wine as root would not refuse).
TEST_F(FileSystemTest, ReadOnlyAttributeIsTheSystemsOwn)
{
    m_tree.WriteFile("f.txt", "x");
    bool readOnly = true;
    ASSERT_TRUE(NvGetFileAttributesReadOnly("F.TXT", &readOnly));
    EXPECT_FALSE(readOnly);
    ASSERT_TRUE(NvSetReadOnly("F.TXT", true));
    // The read-only attribute clears owner write as the system reports it.
    EXPECT_FALSE(WritableByOwner("f.txt"));
    ASSERT_TRUE(NvGetFileAttributesReadOnly("F.TXT", &readOnly));
    EXPECT_TRUE(readOnly);
    // A read-only file cannot be deleted; the attempt fails with access denied.
    EXPECT_FALSE(NvDeleteFile("F.TXT"));
    EXPECT_EQ(NvLastFileError(), NV_ERROR_ACCESS_DENIED);
    ASSERT_TRUE(NvSetReadOnly("F.TXT", false));
    EXPECT_TRUE(WritableByOwner("f.txt"));
    EXPECT_TRUE(NvDeleteFile("F.TXT"));
}

TEST_F(FileSystemTest, CopyCreatesOrReplacesKeepingTheSourceMode)
{
    m_tree.WriteFile("rel/GATEWAY.EXE", "new program");
#ifndef _WIN32
    ::chmod(m_tree.Path("rel/GATEWAY.EXE").c_str(), 0751);
#endif
    m_tree.WriteFile("drive_c/Norvane/gateway.exe", "old");

    // With true as the third argument, copying to a name not yet present creates it; on POSIX the
    // copy takes the source's mode, 0751.
    ASSERT_TRUE(NvCopyFile("REL\\GATEWAY.EXE", C("C:\\NORVANE\\COPY.EXE"), true));
    EXPECT_EQ(m_tree.ReadFile("drive_c/Norvane/COPY.EXE"), "new program");
#ifndef _WIN32
    EXPECT_EQ(ModeOf("drive_c/Norvane/COPY.EXE"), 0751u);
#endif

    // The existing file in another spelling is the one replaced.
    EXPECT_FALSE(NvCopyFile("REL\\GATEWAY.EXE", C("C:\\NORVANE\\GATEWAY.EXE"), true));
    EXPECT_EQ(NvLastFileError(), NV_ERROR_FILE_EXISTS);
    // The refused copy leaves the old content in place.
    EXPECT_EQ(m_tree.ReadFile("drive_c/Norvane/gateway.exe"), "old");
    // With false, the existing gateway.exe is overwritten and keeps its lower-case name.
    ASSERT_TRUE(NvCopyFile("REL\\GATEWAY.EXE", C("C:\\NORVANE\\GATEWAY.EXE"), false));
    EXPECT_EQ(m_tree.ReadFile("drive_c/Norvane/gateway.exe"), "new program");
    // The listing shows no second file in the other spelling and no temporary file left behind.
    EXPECT_EQ(NamesIn("drive_c/Norvane"), (std::vector<std::string>{"COPY.EXE", "gateway.exe"}));
}

TEST_F(FileSystemTest, FailedCopyLeavesTheTargetWholeAndNoTemporaryFile)
{
    m_tree.WriteFile("drive_c/Norvane/MONITOR.EXE", "old content");
    m_tree.WriteFile("drive_c/Norvane/ro.dll", "read-only content");
    m_tree.WriteFile("rel/new.dll", "new");
    ASSERT_TRUE(NvSetReadOnly(C("C:\\NORVANE\\RO.DLL"), true));
    // This listing includes dot names, so every case below must leave it exactly unchanged, with
    // no temporary file left over.
    const std::vector<std::string> before = NamesIn("drive_c/Norvane");

    struct Case {
        std::string src;
        std::string dst;
        int error;
    };
    // The cases are a missing source, a folder as source, a read-only target, a folder as target,
    // and a ".." component in the target, which is rejected as an invalid name.
    std::vector<Case> cases = {
        {"REL\\MISSING.EXE", C("C:\\NORVANE\\MONITOR.EXE"), NV_ERROR_FILE_NOT_FOUND},
        {"REL", C("C:\\NORVANE\\MONITOR.EXE"), NV_ERROR_ACCESS_DENIED},
        {"REL\\NEW.DLL", C("C:\\NORVANE\\RO.DLL"), NV_ERROR_ACCESS_DENIED},
        {"REL\\NEW.DLL", C("C:\\NORVANE"), NV_ERROR_ACCESS_DENIED},
        {"REL\\NEW.DLL", C("C:\\NORVANE\\..\\X.DLL"), NV_ERROR_INVALID_NAME},
    };
#ifndef _WIN32
    // Opens, then fails on the first read: the temporary file exists by then.
    cases.push_back({"/proc/self/mem", C("C:\\NORVANE\\MONITOR.EXE"), NV_ERROR_SUCCESS});
    ASSERT_EQ(::mkfifo(m_tree.Path("rel/pipe").c_str(), 0644), 0);   // would block a reader
    // A pipe source is refused with access denied instead of blocking on a read.
    cases.push_back({"REL\\PIPE", C("C:\\NORVANE\\MONITOR.EXE"), NV_ERROR_ACCESS_DENIED});
#endif
    for (const auto& c : cases) {
        SCOPED_TRACE(c.src);
        NvSetLastFileError(0);
        EXPECT_FALSE(NvCopyFile(c.src, c.dst, false));
        // For the case whose expected code is success, only some nonzero error is required.
        if (c.error != NV_ERROR_SUCCESS)
            EXPECT_EQ(NvLastFileError(), c.error);
        else
            EXPECT_NE(NvLastFileError(), NV_ERROR_SUCCESS);
        EXPECT_EQ(m_tree.ReadFile("drive_c/Norvane/MONITOR.EXE"), "old content");
        EXPECT_EQ(m_tree.ReadFile("drive_c/Norvane/ro.dll"), "read-only content");
        EXPECT_EQ(NamesIn("drive_c/Norvane"), before);
    }
    // The ".." target left nothing one level above the Norvane folder.
    EXPECT_FALSE(std::filesystem::exists(m_tree.Path("drive_c/X.DLL")));
}

TEST_F(FileSystemTest, DeleteCreateAndRemove)
{
    m_tree.WriteFile("drive_c/Norvane/Dumps/a.dmp", "a");
    m_tree.WriteFile("drive_c/Norvane/keep.ini", "k");
    ASSERT_TRUE(NvSetReadOnly(C("C:\\NORVANE\\KEEP.INI"), true));

    // Deleting a read-only file is refused, and deleting a folder through NvDeleteFile fails.
    EXPECT_FALSE(NvDeleteFile(C("C:\\NORVANE\\KEEP.INI")));
    EXPECT_EQ(NvLastFileError(), NV_ERROR_ACCESS_DENIED);
    EXPECT_FALSE(NvDeleteFile(C("C:\\NORVANE\\DUMPS")));
    // A folder that still holds a file is not removed and reports dir-not-empty; removing a file
    // name with NvRemoveFolder fails.
    EXPECT_FALSE(NvRemoveFolder(C("C:\\NORVANE\\DUMPS")));
    EXPECT_EQ(NvLastFileError(), NV_ERROR_DIR_NOT_EMPTY);
    EXPECT_FALSE(NvRemoveFolder(C("C:\\NORVANE\\KEEP.INI")));
    EXPECT_TRUE(NvDeleteFile(C("C:\\NORVANE\\DUMPS\\A.DMP")));
    // A second delete of the same file reports file not found.
    EXPECT_FALSE(NvDeleteFile(C("C:\\NORVANE\\DUMPS\\A.DMP")));
    EXPECT_EQ(NvLastFileError(), NV_ERROR_FILE_NOT_FOUND);
    EXPECT_TRUE(NvRemoveFolder(C("C:\\NORVANE\\DUMPS")));
    EXPECT_FALSE(NvFolderExists(C("C:\\NORVANE\\DUMPS")));

    EXPECT_TRUE(NvCreateFolder(C("C:\\NORVANE\\ImgCache")));
    EXPECT_TRUE(std::filesystem::is_directory(m_tree.Path("drive_c/Norvane/ImgCache")));
    // Creation checks existing names without regard to case.
    EXPECT_FALSE(NvCreateFolder(C("C:\\NORVANE\\IMGCACHE")));   // exists in another case
    EXPECT_EQ(NvLastFileError(), NV_ERROR_ALREADY_EXISTS);
    // Only the last component is created; a missing parent gives path not found.
    EXPECT_FALSE(NvCreateFolder(C("C:\\NORVANE\\A\\B")));        // one level only
    EXPECT_EQ(NvLastFileError(), NV_ERROR_PATH_NOT_FOUND);

    // These queries ignore case: PathExists accepts a file or a folder, FileExists only files and
    // FolderExists only folders.
    EXPECT_TRUE(NvPathExists(C("c:\\norvane\\keep.ini")));
    EXPECT_TRUE(NvFileExists(C("c:\\norvane\\keep.ini")));
    EXPECT_FALSE(NvFolderExists(C("c:\\norvane\\keep.ini")));
    EXPECT_TRUE(NvFolderExists(C("c:\\norvane")));
    EXPECT_FALSE(NvFileExists(C("c:\\norvane")));
    EXPECT_FALSE(NvPathExists(C("c:\\norvane\\missing")));
}

TEST_F(FileSystemTest, FindFilesMatchesIgnoringCaseAndSortsByName)
{
    // A pattern search lists files and folders, dot names included, with names matched and sorted
    // ignoring case. A name holding a backslash is never listed.
    m_tree.WriteFile("tree/Boot.hex", "12345");
    m_tree.WriteFile("tree/APP.HEX", "1");
    m_tree.WriteFile("tree/README", "");
    m_tree.WriteFile("tree/a.b", "");
    m_tree.WriteFile("tree/.hidden.hex", "");
    // Its short name on Windows is C~1.TMP, which the system's own matching
    // would let "*.TMP" find.
    m_tree.WriteFile("tree/c.tmpx", "");
    m_tree.MakeFolder("tree/Sub.Hex");
#ifndef _WIN32
    m_tree.WriteFile("tree/bad\\name.hex", "");   // would read as two components
    std::filesystem::create_symlink("/tmp", m_tree.Path("tree/link"));
    const std::vector<std::string> links = {"link"};
#else
    const std::vector<std::string> links;   // not made: links need rights Windows gives few
#endif
    std::vector<std::string> every = {".hidden.hex", "a.b", "APP.HEX", "Boot.hex", "c.tmpx", "README", "Sub.Hex"};
    // The link goes at index 5, after c.tmpx and before README, in case-insensitive order.
    every.insert(every.begin() + 5, links.begin(), links.end());

    // "?.?" needs one character on each side of the dot; "*.TMP" must not find c.tmpx, while
    // "C.TMP?" does.
    const struct {
        const char* pattern;
        std::vector<std::string> names;
    } cases[] = {
        {"TREE\\*.*", every},
        {"tree/*.HEX", {".hidden.hex", "APP.HEX", "Boot.hex", "Sub.Hex"}},
        {"TREE\\?.?", {"a.b"}},
        {"TREE\\B??T.*", {"Boot.hex"}},
        {"TREE\\*.TMP", {}},
        {"TREE\\C.TMP?", {"c.tmpx"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        std::vector<NvFoundFile> found;
        ASSERT_TRUE(NvFindFiles(c.pattern, &found));
        std::vector<std::string> names;
        for (const NvFoundFile& f : found)
            names.push_back(f.name);
        EXPECT_EQ(names, c.names);
    }

    std::vector<NvFoundFile> found;
    // The sorted matches are .hidden.hex, APP.HEX, Boot.hex and Sub.Hex, so index 2 is the 5-byte
    // Boot.hex and index 3 is the folder.
    ASSERT_TRUE(NvFindFiles("tree\\*.hex", &found));
    ASSERT_EQ(found.size(), 4u);
    EXPECT_EQ(found[2].size, 5u);
    EXPECT_FALSE(found[2].isFolder);
    EXPECT_TRUE(found[3].isFolder);
#ifndef _WIN32
    // A name without wildcards finds the single entry in any case; a link to a folder is reported
    // as both a link and a folder.
    ASSERT_TRUE(NvFindFiles("tree\\LINK", &found));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_TRUE(found[0].isLink);
    EXPECT_TRUE(found[0].isFolder);
#endif

    // A missing folder returns false and empties the output, even though it held results from the
    // earlier call.
    EXPECT_FALSE(NvFindFiles("MISSING\\*.*", &found));
    EXPECT_TRUE(found.empty());
    // A ".." component in the pattern is refused.
    EXPECT_FALSE(NvFindFiles("TREE\\..\\*.*", &found));
}

TEST_F(FileSystemTest, CurrentFolderAndProgramPath)
{
    m_tree.MakeFolder("drive_c/Norvane");
    std::string folder;
    ASSERT_TRUE(NvGetCurrentFolder(&folder));
    // At the start of a test, the current folder is the tree root.
    EXPECT_EQ(folder, m_tree.Root());
    ASSERT_TRUE(NvSetCurrentFolder(C("C:\\NORVANE")));
    ASSERT_TRUE(NvGetCurrentFolder(&folder));
#ifdef _WIN32
    // Windows keeps the spelling the folder was entered by.
    EXPECT_EQ(folder, m_tree.Path("drive_c/NORVANE"));
#else
    // On Linux the folder is reported in its on-disk spelling.
    EXPECT_EQ(folder, m_tree.Path("drive_c/Norvane"));
#endif
    EXPECT_FALSE(NvSetCurrentFolder(C("C:\\MISSING")));

    std::string program;
    ASSERT_TRUE(NvGetProgramPath(&program));
#ifdef _WIN32
    EXPECT_EQ(std::filesystem::path(program).filename(), "nv_platform_tests.exe");
#else
    // The program path ends in the test binary's own name.
    EXPECT_EQ(std::filesystem::path(program).filename(), "nv_platform_tests");
#endif
}

#ifdef _WIN32
// Which listed entries count as links, by the attributes and reparse tag of
// their folder's listing. Wine makes none of the reparse points (see
// tests/cleaning for the real entries on Windows), so the rule is checked on
// the values Windows lists.
TEST(FileSystemLinks, NameSurrogatesAndUnknownReparsePointsAreLinks)
{
    // An entry counts as a link only when the reparse-point attribute is set. A name-surrogate tag
    // or an unknown tag then makes it a link; the other listed tags do not.
    constexpr DWORD kReparse = FILE_ATTRIBUTE_REPARSE_POINT;
    constexpr DWORD kFolder = FILE_ATTRIBUTE_DIRECTORY;
    const struct {
        const char* what;
        DWORD attributes;
        DWORD tag;
        bool link;
    } cases[] = {
        {"plain file", FILE_ATTRIBUTE_ARCHIVE, 0, false},
        {"plain folder", kFolder, 0, false},
        {"tag left over without the attribute", kFolder, IO_REPARSE_TAG_MOUNT_POINT, false},
        {"junction", kFolder | kReparse, IO_REPARSE_TAG_MOUNT_POINT, true},
        {"folder symbolic link", kFolder | kReparse, IO_REPARSE_TAG_SYMLINK, true},
        {"file symbolic link", FILE_ATTRIBUTE_ARCHIVE | kReparse, IO_REPARSE_TAG_SYMLINK, true},
        {"other name surrogate", kFolder | kReparse, 0xA0000099, true},
        {"tag not known (Wine's Unix link)", kFolder | kReparse, 0, true},
        {"deduplicated file", FILE_ATTRIBUTE_ARCHIVE | kReparse, 0x80000013, false},   // IO_REPARSE_TAG_DEDUP
        {"cloud placeholder folder", kFolder | kReparse, 0x9000101A, false},         // IO_REPARSE_TAG_CLOUD_1
        {"app execution alias", FILE_ATTRIBUTE_ARCHIVE | kReparse, 0x8000001B, false},   // IO_REPARSE_TAG_APPEXECLINK
    };
    for (const auto& c : cases)
        EXPECT_EQ(NvIsLinkEntry(c.attributes, c.tag), c.link) << c.what;
}
#endif

}  // namespace
