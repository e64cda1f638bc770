#pragma once
// A small generated release as the current folder for the life of the
// object, since Start updates a system only from a folder that holds a
// release for it. The release is <root>/release, and the root is the test's
// own scratch folder; the folder the program was in comes back afterwards
// and the root is removed. Linux only (mkdtemp).
#include "sim/release/ReleaseTree.h"

#include <cstdlib>
#include <filesystem>
#include <string>

class CCurrentRelease {
public:
    CCurrentRelease()
    {
        std::error_code ec;
        m_startedIn = std::filesystem::current_path(ec);
        std::string root = (std::filesystem::temp_directory_path(ec) / "nv_release_XXXXXX").string();
        if (!::mkdtemp(root.data()))
            return;
        m_root = root;
        std::string error;
        if (!WriteReleaseTree(Folder(), CReleaseTreeOptions{}, nullptr, &error))
            return;
        std::filesystem::current_path(Folder(), ec);
        m_ok = !ec;
    }
    ~CCurrentRelease()
    {
        std::error_code ignored;
        std::filesystem::current_path(m_startedIn, ignored);
        if (!m_root.empty())
            std::filesystem::remove_all(m_root, ignored);
    }
    CCurrentRelease(const CCurrentRelease&) = delete;
    CCurrentRelease& operator=(const CCurrentRelease&) = delete;

    bool Ok() const { return m_ok; }
    const std::string& Root() const { return m_root; }
    std::string Folder() const { return m_root + "/release"; }

private:
    std::filesystem::path m_startedIn;
    std::string m_root;
    bool m_ok = false;
};
