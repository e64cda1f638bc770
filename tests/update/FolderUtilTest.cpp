/*
 * Tests EnsureFolder, DeleteFolderContents, DeleteMatchingFiles and GetReleaseRoot against a fresh
 * temporary tree per test. The code names paths the Windows way (C:\NORVANE\...), and the test
 * checks them on disk under the tree's drive_c folder. SetUp makes drive_c/NORVANE for every test.
 * The helpers Exists and Tree look at entries without following links, so a link is seen as itself
 * and its target stays unlisted.
 */
#include "update/FolderUtil.h"
#include "update/ReleaseRoot.h"

#include "platform/FileSystem.h"
#include "platform/TempTree.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

class FolderUtilTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // An unusable tree stops the test here, before any helper touches the disk.
        ASSERT_TRUE(m_tree.Ok());
        m_tree.MakeFolder("drive_c/NORVANE");
    }
    bool Exists(const std::string& relative) const
    {
        std::error_code ec;
        // symlink_status looks at the link itself, so a dangling link counts as existing.
        return std::filesystem::symlink_status(m_tree.Path(relative), ec).type()
            != std::filesystem::file_type::not_found;
    }
    // Every entry under a folder, relative to it and sorted, links not followed.
    std::vector<std::string> Tree(const std::string& relative) const
    {
        std::vector<std::string> names;
        const std::filesystem::path root = m_tree.Path(relative);
        // The iterator does not descend into linked folders by default, so a link to a folder
        // shows as one entry.
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
            names.push_back(entry.path().lexically_relative(root).string());
        // Sorting makes the comparison independent of directory order. It is byte order, so
        // uppercase names sort before lowercase ones.
        std::sort(names.begin(), names.end());
        return names;
    }

    CTempTree m_tree;
};

TEST_F(FolderUtilTest, EnsureFolderMakesOneLevelAndAcceptsAnythingAlreadyThere)
{
    // DUMPS is a file, so EnsureFolder meets a non-folder of that name and must leave it intact.
    m_tree.WriteFile("drive_c/NORVANE/DUMPS", "a file, not a folder");
    m_tree.MakeFolder("drive_c/NORVANE/Media");
    const struct {
        const char* name;
        const char* root;
        int expected;
        const char* check;   // what must exist afterwards ("" nothing)
    } cases[] = {
        {"NORVANE", "C:\\", 1, "drive_c/NORVANE"},
        {"MEDIA", "C:\\NORVANE", 1, "drive_c/NORVANE/Media"},   // found ignoring case
        {"NEW", "C:\\NORVANE", 1, "drive_c/NORVANE/NEW"},
        {"DUMPS", "C:\\NORVANE", 1, "drive_c/NORVANE/DUMPS"},
        {"DEEP", "C:\\NORVANE\\MISSING", 0, ""},
    };
    // Traced cases: MEDIA finds the existing Media ignoring case and creates nothing. DUMPS
    // returns 1 although it is a file. DEEP returns 0 because its parent is missing.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(EnsureFolder(c.name, c.root), c.expected);
        if (*c.check) {
            EXPECT_TRUE(Exists(c.check));
        }
    }
    EXPECT_FALSE(Exists("drive_c/NORVANE/MISSING"));
    EXPECT_EQ(m_tree.ReadFile("drive_c/NORVANE/DUMPS"), "a file, not a folder");
    // Only NEW was added, and no second Media folder.
    EXPECT_EQ(Tree("drive_c/NORVANE"), (std::vector<std::string>{"DUMPS", "Media", "NEW"}));
}

TEST_F(FolderUtilTest, DeleteFolderContentsEmptiesTheTreeButKeepsDotNamesAndTheFolder)
{
    m_tree.WriteFile("drive_c/NORVANE/DUMPS/crash1.dmp", "x");
    m_tree.WriteFile("drive_c/NORVANE/DUMPS/.keep", "x");
    m_tree.WriteFile("drive_c/NORVANE/DUMPS/A/B/deep.dmp", "x");
    m_tree.WriteFile("drive_c/NORVANE/DUMPS/.svn/entries", "x");
    m_tree.WriteFile("drive_c/NORVANE/DUMPS/C/.hidden", "x");   // keeps C
    m_tree.WriteFile("drive_c/NORVANE/DUMPS/LOCKED.DMP", "x");
    // A read-only file survives, yet later.dmp is gone afterwards, so one undeletable file does
    // not stop the rest.
    ASSERT_TRUE(NvSetReadOnly("C:\\NORVANE\\DUMPS\\LOCKED.DMP", true));
    m_tree.WriteFile("drive_c/NORVANE/DUMPS/later.dmp", "x");   // after the failure

    DeleteFolderContents("C:\\NORVANE\\DUMPS");

    EXPECT_EQ(Tree("drive_c/NORVANE/DUMPS"),
              (std::vector<std::string>{".keep", ".svn", ".svn/entries", "C", "C/.hidden", "LOCKED.DMP"}));
}

TEST_F(FolderUtilTest, DeleteFolderContentsRemovesLinksWithoutFollowingThem)
{
    m_tree.WriteFile("outside/precious.txt", "keep me");
    m_tree.MakeFolder("drive_c/NORVANE/IMGCACHE/sub");
    // Three links: one to a folder outside, one to a file outside, and one to nothing.
    std::filesystem::create_directory_symlink(m_tree.Path("outside"), m_tree.Path("drive_c/NORVANE/IMGCACHE/sub/escape"));
    std::filesystem::create_symlink(m_tree.Path("outside/precious.txt"), m_tree.Path("drive_c/NORVANE/IMGCACHE/file-link"));
    std::filesystem::create_symlink(m_tree.Path("nowhere"), m_tree.Path("drive_c/NORVANE/IMGCACHE/dangling"));

    DeleteFolderContents("C:\\NORVANE\\IMGCACHE");

    EXPECT_TRUE(Tree("drive_c/NORVANE/IMGCACHE").empty());
    // The outside file still holds its text, so the links were removed, not followed.
    EXPECT_EQ(m_tree.ReadFile("outside/precious.txt"), "keep me");
}

TEST_F(FolderUtilTest, DeleteFolderContentsOfAMissingFolderDoesNothing)
{
    // A folder that was never made, with a space in its name; neither call may create it.
    DeleteFolderContents("C:\\NORVANE BACKUP");
    DeleteMatchingFiles("C:\\NORVANE BACKUP", "*.TMP");
    EXPECT_FALSE(Exists("drive_c/NORVANE BACKUP"));
}

TEST_F(FolderUtilTest, DeleteMatchingFilesTakesOnlyMatchingFilesOfThatFolder)
{
    for (const char* name : {"A.TMP", "b.tmp", "KEEP.TXT", ".HIDDEN.TMP", "TMP", "SUB.TMP/inner.tmp", "OTHER/x.tmp"})
        m_tree.WriteFile(std::string("drive_c/NORVANE/") + name, "x");
    // A link to a folder whose name matches *.TMP; the expected tree keeps it.
    std::filesystem::create_directory_symlink(m_tree.Path("drive_c/NORVANE/OTHER"),
                                              m_tree.Path("drive_c/NORVANE/LINKED.TMP"));

    DeleteMatchingFiles("C:\\NORVANE", "*.TMP");

    // Only A.TMP and b.tmp go, so matching ignores case. Dot names, the extensionless TMP, the
    // folder SUB.TMP, the folder link and files in subfolders stay.
    EXPECT_EQ(Tree("drive_c/NORVANE"),
              (std::vector<std::string>{".HIDDEN.TMP", "KEEP.TXT", "LINKED.TMP", "OTHER", "OTHER/x.tmp", "SUB.TMP",
                                        "SUB.TMP/inner.tmp", "TMP"}));
}

TEST_F(FolderUtilTest, ReleaseRootFollowsTheCurrentFolder)
{
    m_tree.MakeFolder("release");
    // The release root starts at the tree's root and then follows NvSetCurrentFolder to release.
    EXPECT_EQ(GetReleaseRoot(), m_tree.Root());
    ASSERT_TRUE(NvSetCurrentFolder(m_tree.Path("release")));
    EXPECT_EQ(GetReleaseRoot(), m_tree.Path("release"));
}

}  // namespace
