// A temporary folder for one test, with its own settings file, and the
// current folder set to it. On Linux the settings map drives C and E into it;
// Windows has real drives, so there a test names the folder that stands for
// its drive C with DriveC().
#pragma once

#include "platform/Settings.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

// Sets (or, with nullptr, removes) an environment variable of this process.
inline void SetTestEnvironment(const char* name, const char* value)
{
#ifdef _WIN32
    const std::filesystem::path wideName(name);
    const std::filesystem::path wideValue(value ? value : "");
    _wputenv_s(wideName.c_str(), wideValue.c_str());
#else
    if (value)
        ::setenv(name, value, 1);
    else
        ::unsetenv(name);
#endif
}

inline int TestProcessId()
{
#ifdef _WIN32
    return _getpid();
#else
    return ::getpid();
#endif
}

class CTempTree {
public:
    CTempTree()
    {
        static std::atomic<unsigned> serial{0};
        std::error_code ec;
        const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
        for (int attempt = 0; attempt < 100 && m_root.empty(); ++attempt) {
            const std::filesystem::path candidate =
                base / ("nvplatform." + std::to_string(TestProcessId()) + "." + std::to_string(++serial));
            if (std::filesystem::create_directory(candidate, ec))
                m_root = candidate.string();
        }
        m_oldCwd = std::filesystem::current_path(ec).string();
        if (const char* old = std::getenv("NVUPDATE_CONFIG"))
            m_oldConfig = old;
        SetTestEnvironment("NVUPDATE_CONFIG", Path("nvupdate.ini").c_str());
        WriteFile("nvupdate.ini", "[Drives]\nC=" + Path("drive_c") + "\nE=" + Path("drive_e") + "\n");
#ifdef _WIN32
        MakeFolder("drive_c");
#endif
        NvReloadSettings();
        std::filesystem::current_path(m_root, ec);
        if (ec)
            m_root.clear();
    }
    ~CTempTree()
    {
        std::error_code ec;
        std::filesystem::current_path(m_oldCwd, ec);
        SetTestEnvironment("NVUPDATE_CONFIG", m_oldConfig.empty() ? nullptr : m_oldConfig.c_str());
        NvReloadSettings();
        if (!m_root.empty()) {
            // Read-only bits left by a test do not stop root, but they would
            // stop anyone else (and Windows).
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
    // A path below the root, "/" separating, in the system's own spelling.
    std::string Path(const std::string& relative) const
    {
#ifdef _WIN32
        std::string native = relative;
        for (char& c : native)
            if (c == '/')
                c = '\\';
        return m_root + "\\" + native;
#else
        return m_root + "/" + relative;
#endif
    }
    // A path on drive C as the program spells it ("C:\NORVANE\X", "c:/x"):
    // itself on Linux, where the settings map C to drive_c; on Windows the
    // same path below drive_c, since C: there is the real drive.
    std::string DriveC(const std::string& spelling) const
    {
#ifdef _WIN32
        const std::string rest = spelling.substr(2);
        return Path("drive_c") + (rest.empty() || rest[0] == '\\' || rest[0] == '/' ? "" : "\\") + rest;
#else
        return spelling;
#endif
    }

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
        // In one read: byte by byte, a file of megabytes takes seconds in a
        // sanitizer build on a busy machine.
        std::ifstream in(Path(relative), std::ios::binary | std::ios::ate);
        const std::streamoff size = in ? static_cast<std::streamoff>(in.tellg()) : 0;
        if (size <= 0)
            return {};
        std::string bytes(static_cast<size_t>(size), '\0');
        in.seekg(0);
        in.read(bytes.data(), size);
        bytes.resize(static_cast<size_t>(in.gcount()));
        return bytes;
    }

private:
    std::string m_root;
    std::string m_oldCwd;
    std::string m_oldConfig;
};
