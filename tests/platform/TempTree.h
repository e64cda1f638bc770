// A temporary folder for one test, with its own settings file that maps
// drives C and E into it, and the current folder set to it.
#pragma once

#include "platform/Settings.h"

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

class CTempTree {
public:
    CTempTree()
    {
        char pattern[] = "/tmp/nvplatform.XXXXXX";
        const char* made = ::mkdtemp(pattern);
        m_root = made ? made : "";
        char cwd[PATH_MAX];
        m_oldCwd = ::getcwd(cwd, sizeof cwd) ? cwd : "/";
        if (const char* old = std::getenv("NVUPDATE_CONFIG"))
            m_oldConfig = old;
        ::setenv("NVUPDATE_CONFIG", Path("nvupdate.ini").c_str(), 1);
        WriteFile("nvupdate.ini", "[Drives]\nC=" + Path("drive_c") + "\nE=" + Path("drive_e") + "\n");
        NvReloadSettings();
        if (::chdir(m_root.c_str()) != 0)
            m_root.clear();
    }
    ~CTempTree()
    {
        if (::chdir(m_oldCwd.c_str()) != 0) {
            // Nothing sensible is left to do in a destructor.
        }
        if (m_oldConfig.empty())
            ::unsetenv("NVUPDATE_CONFIG");
        else
            ::setenv("NVUPDATE_CONFIG", m_oldConfig.c_str(), 1);
        NvReloadSettings();
        std::error_code ec;
        if (!m_root.empty()) {
            // Read-only bits left by a test do not stop root, but they would
            // stop anyone else.
            for (auto& entry : std::filesystem::recursive_directory_iterator(m_root, ec))
                std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                             std::filesystem::perm_options::add, ec);
            std::filesystem::remove_all(m_root, ec);
        }
    }
    CTempTree(const CTempTree&) = delete;
    CTempTree& operator=(const CTempTree&) = delete;

    bool Ok() const { return !m_root.empty(); }
    const std::string& Root() const { return m_root; }
    std::string Path(const std::string& relative) const { return m_root + "/" + relative; }

    void MakeFolder(const std::string& relative) const
    {
        std::filesystem::create_directories(Path(relative));
    }
    void WriteFile(const std::string& relative, const std::string& content) const
    {
        const std::filesystem::path path = Path(relative);
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    }
    std::string ReadFile(const std::string& relative) const
    {
        std::ifstream in(Path(relative), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

private:
    std::string m_root;
    std::string m_oldCwd;
    std::string m_oldConfig;
};
