// A temporary folder whose settings file sends reports to <folder>/reports,
// as NVUPDATE_CONFIG for the life of the object; removed afterwards.
#pragma once

#include "platform/Settings.h"

#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <iterator>
#include <fstream>
#include <string>
#include <vector>

// Constructing points NVUPDATE_CONFIG at a fresh settings file and rereads settings; destruction
// restores the variable, rereads again and deletes the folder. Copies are deleted, since two
// objects would each restore the variable and remove the same folder.
class CReportFolder {
public:
    explicit CReportFolder(const std::string& extraSettings = "")
    {
        std::string pattern = "/tmp/nv_report_XXXXXX";
        // mkdtemp fills in the XXXXXX in place; when it fails m_folder stays empty and the
        // destructor removes nothing.
        if (::mkdtemp(pattern.data()))
            m_folder = pattern;
        const char* old = std::getenv("NVUPDATE_CONFIG");
        // Kept apart from m_oldConfig so an unset variable is unset again later, not set to an
        // empty string.
        m_hadConfig = old != nullptr;
        m_oldConfig = old ? old : "";
        std::ofstream(m_folder + "/nvupdate.ini") << "[Reports]\nFolder=" << Reports() << "\n" << extraSettings;
        ::setenv("NVUPDATE_CONFIG", (m_folder + "/nvupdate.ini").c_str(), 1);
        // Settings are reread here so code run after construction sees this file's Folder.
        NvReloadSettings();
    }
    ~CReportFolder()
    {
        if (m_hadConfig)
            ::setenv("NVUPDATE_CONFIG", m_oldConfig.c_str(), 1);
        else
            ::unsetenv("NVUPDATE_CONFIG");
        // Reread after the variable is restored, so later tests see the earlier settings again.
        NvReloadSettings();
        std::error_code ignored;
        if (!m_folder.empty())
            std::filesystem::remove_all(m_folder, ignored);
    }
    CReportFolder(const CReportFolder&) = delete;
    CReportFolder& operator=(const CReportFolder&) = delete;

    const std::string& Root() const { return m_folder; }
    std::string Reports() const { return m_folder + "/reports"; }

    // The names in the reports folder, sorted.
    std::vector<std::string> Names() const
    {
        std::vector<std::string> names;
        std::error_code ignored;
        // The error_code overload makes a missing reports folder give no names instead of
        // throwing.
        for (const auto& e : std::filesystem::directory_iterator(Reports(), ignored))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    std::string m_folder;
    bool m_hadConfig = false;
    std::string m_oldConfig;
};

inline std::string ReadWhole(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
