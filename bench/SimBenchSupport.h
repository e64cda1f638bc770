// What the benchmarks against nvsim share: a private folder under /tmp, a
// release file of a fixed pattern, sizes from the environment, and an update
// host that shows nothing, so that only the update is measured.
#pragma once

#include "BenchTiming.h"

#include "common/SystemEntry.h"
#include "update/UpdateHost.h"

#include <arpa/inet.h>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <stdlib.h>
#include <string>
#include <vector>

// A release file of mib MiB whose bytes vary, so that sums mean something.
inline void WriteBenchFile(const std::string& path, uint32_t mib)
{
    std::ofstream out(path, std::ios::binary);
    std::vector<char> block(1 << 20);
    for (uint32_t i = 0; i < mib; ++i) {
        for (size_t j = 0; j < block.size(); ++j)
            block[j] = static_cast<char>((i * 131 + j * 7) & 0xFF);
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
}

// A private folder under /tmp, removed with everything in it.
class CTempFolder {
public:
    explicit CTempFolder(const char* prefix)
    {
        std::string pattern = std::string("/tmp/") + prefix + ".XXXXXX";
        const char* made = ::mkdtemp(pattern.data());
        m_path = made ? made : "";
    }
    ~CTempFolder()
    {
        std::error_code ec;
        if (!m_path.empty())
            std::filesystem::remove_all(m_path, ec);
    }
    CTempFolder(const CTempFolder&) = delete;
    CTempFolder& operator=(const CTempFolder&) = delete;
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

// The update dialog's place for a system on loopback, without a dialog.
class CBenchHost : public CUpdateHost {
public:
    explicit CBenchHost(const char* systemName) : m_entry(systemName, htonl(INADDR_LOOPBACK), 0, kTypeWinCeX86, 4) {}
    void AddLine(const std::string&) override {}
    void AppendToLastLine(const std::string&) override {}
    void UpdateTotalProgress() override {}
    void SetItemProgress(uint32_t, uint32_t) override {}
    const CSystemEntry& GetSystemEntry() const override { return m_entry; }
    bool ShutdownWhenDone() const override { return false; }

private:
    CSystemEntry m_entry;
};
