// What cleaning a folder (DeleteFolderContents) does with each kind of entry
// it can meet on this computer: files and folders go, and every link goes as
// a link, never followed, so nothing outside the cleaned folder is touched.
// The links are made as a person makes them: symlink on Linux; on Windows
// mklink (CreateSymbolicLinkW) and mklink /J (a mount-point reparse point).
// Where this system cannot make a kind, that row is skipped with the reason.
#include "update/FolderUtil.h"

#include "platform/FileSystem.h"
#include "platform/TempTree.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <ostream>
#include <string>

#ifdef _WIN32
#include "platform/win32/Text.h"

#include <cstring>
#include <winioctl.h>
#endif

namespace {

namespace fs = std::filesystem;

enum class Kind { File, Folder, FileLink, FolderLink, Junction, DanglingLink };

struct Row {
    const char* name;
    Kind kind;
    bool listedAsLink;
    bool listedAsFolder;
};

void PrintTo(const Row& row, std::ostream* out)
{
    *out << row.name;
}

#ifdef _WIN32
#ifndef SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
#define SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE 0x2
#endif

// Whether the entry at path really is a reparse point: Wine's
// CreateSymbolicLinkW reports success and makes nothing.
bool IsReparsePoint(const fs::path& path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

bool MakeSymbolicLink(const fs::path& link, const fs::path& target, bool folder, std::string* why)
{
    const DWORD flags = (folder ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0) | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
    if (CreateSymbolicLinkW(link.c_str(), target.c_str(), flags) && IsReparsePoint(link))
        return true;
    *why = "this system makes no symbolic links here (Windows: developer mode or the right to make them; "
           "Wine: CreateSymbolicLinkW is a stub)";
    return false;
}

// mklink /J: an empty folder with a mount-point reparse point naming target.
bool MakeJunction(const fs::path& link, const fs::path& target, std::string* why)
{
    *why = "this system makes no junctions here (Wine: FSCTL_SET_REPARSE_POINT is not supported)";
    if (!CreateDirectoryW(link.c_str(), nullptr))
        return false;
    const HANDLE handle = CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    const std::wstring substitute = L"\\??\\" + target.wstring();
    const std::wstring print = target.wstring();
    // The mount-point layout: tag, data length, reserved; then the offsets
    // and lengths of the two names, and the names, each ending in a 0.
    struct {
        DWORD tag;
        WORD dataLength;
        WORD reserved;
        WORD substituteOffset;
        WORD substituteLength;
        WORD printOffset;
        WORD printLength;
        wchar_t names[1024];
    } buffer{};
    const WORD substituteBytes = static_cast<WORD>(substitute.size() * sizeof(wchar_t));
    const WORD printBytes = static_cast<WORD>(print.size() * sizeof(wchar_t));
    buffer.tag = IO_REPARSE_TAG_MOUNT_POINT;
    buffer.substituteLength = substituteBytes;
    buffer.printOffset = static_cast<WORD>(substituteBytes + sizeof(wchar_t));
    buffer.printLength = printBytes;
    std::memcpy(buffer.names, substitute.c_str(), substituteBytes);
    std::memcpy(reinterpret_cast<char*>(buffer.names) + buffer.printOffset, print.c_str(), printBytes);
    buffer.dataLength = static_cast<WORD>(4 * sizeof(WORD) + substituteBytes + printBytes + 2 * sizeof(wchar_t));
    DWORD returned = 0;
    const BOOL made = DeviceIoControl(handle, FSCTL_SET_REPARSE_POINT, &buffer, buffer.dataLength + 8u, nullptr, 0,
                                      &returned, nullptr);
    CloseHandle(handle);
    if (!made)
        RemoveDirectoryW(link.c_str());
    return made && IsReparsePoint(link);
}
#endif

class LinkCleaning : public ::testing::TestWithParam<Row> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_tree.Ok());
        m_tree.MakeFolder("drive_c/NORVANE/IMGCACHE");
        m_tree.WriteFile("outside/precious.txt", "keep me");
        m_tree.WriteFile("outside/inner/deep.txt", "keep me too");
    }

    // Makes the row's entry as IMGCACHE\ENTRY; false (with why) when this
    // system cannot make that kind.
    bool MakeEntry(Kind kind, std::string* why) const
    {
        const fs::path entry = m_tree.Path("drive_c/NORVANE/IMGCACHE/ENTRY");
        const fs::path outside = m_tree.Path("outside");
        const fs::path file = m_tree.Path("outside/precious.txt");
        const fs::path nowhere = m_tree.Path("nowhere");
        switch (kind) {
        case Kind::File:
            m_tree.WriteFile("drive_c/NORVANE/IMGCACHE/ENTRY", "old");
            return true;
        case Kind::Folder:
            m_tree.WriteFile("drive_c/NORVANE/IMGCACHE/ENTRY/sub/old.jpg", "old");
            return true;
#ifdef _WIN32
        case Kind::FileLink:
            return MakeSymbolicLink(entry, file, false, why);
        case Kind::FolderLink:
            return MakeSymbolicLink(entry, outside, true, why);
        case Kind::Junction:
            return MakeJunction(entry, outside, why);
        case Kind::DanglingLink:
            return MakeSymbolicLink(entry, nowhere, true, why);
#else
        case Kind::FileLink:
            fs::create_symlink(file, entry);
            return true;
        case Kind::FolderLink:
            fs::create_directory_symlink(outside, entry);
            return true;
        case Kind::Junction:
            *why = "junctions are Windows'; a symbolic link is Linux's only kind of link";
            return false;
        case Kind::DanglingLink:
            fs::create_symlink(nowhere, entry);
            return true;
#endif
        }
        return false;
    }

    CTempTree m_tree;
};

TEST_P(LinkCleaning, EntryGoesAndNothingOutsideIsTouched)
{
    const Row& row = GetParam();
    std::string why;
    if (!MakeEntry(row.kind, &why))
        GTEST_SKIP() << why;
    const std::string folder = m_tree.DriveC("C:\\NORVANE\\IMGCACHE");

    std::vector<NvFoundFile> found;
    ASSERT_TRUE(NvFindFiles(folder + "\\*.*", &found));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].name, "ENTRY");
    EXPECT_EQ(found[0].isLink, row.listedAsLink);
    EXPECT_EQ(found[0].isFolder, row.listedAsFolder);

    DeleteFolderContents(folder);

    std::error_code ec;
    EXPECT_EQ(fs::symlink_status(m_tree.Path("drive_c/NORVANE/IMGCACHE/ENTRY"), ec).type(), fs::file_type::not_found);
    EXPECT_TRUE(fs::is_directory(m_tree.Path("drive_c/NORVANE/IMGCACHE")));
    EXPECT_EQ(m_tree.ReadFile("outside/precious.txt"), "keep me");
    EXPECT_EQ(m_tree.ReadFile("outside/inner/deep.txt"), "keep me too");
}

#ifdef _WIN32
constexpr bool kDanglingIsFolder = true;    // a folder link, whatever it points at
#else
constexpr bool kDanglingIsFolder = false;   // what it points at: nothing
#endif

INSTANTIATE_TEST_SUITE_P(EveryKind, LinkCleaning,
                         ::testing::Values(Row{"File", Kind::File, false, false},
                                           Row{"Folder", Kind::Folder, false, true},
                                           Row{"FileLink", Kind::FileLink, true, false},
                                           Row{"FolderLink", Kind::FolderLink, true, true},
                                           Row{"Junction", Kind::Junction, true, true},
                                           Row{"DanglingLink", Kind::DanglingLink, true, kDanglingIsFolder}),
                         [](const ::testing::TestParamInfo<Row>& row) { return std::string(row.param.name); });

}  // namespace
