#include "update/UpdateReport.h"

#include "common/EscapeControls.h"
#include "platform/HostFolders.h"
#include "platform/Process.h"
#include "platform/Settings.h"

#include <cstdio>
#include <cstring>
#include <string_view>

namespace {

constexpr int kMaxSameSecond = 100;

std::tm LocalParts(std::time_t when)
{
    std::tm tm{};
#ifdef _WIN32
    localtime_s(&tm, &when);
#else
    localtime_r(&when, &tm);
#endif
    return tm;
}

// "YYYY-MM-DD_HHMMSS", for file names.
std::string FileStamp(std::time_t when)
{
    const std::tm tm = LocalParts(when);
    char text[32];
    return std::strftime(text, sizeof text, "%Y-%m-%d_%H%M%S", &tm) ? text : "";
}

// "YYYY-MM-DD HH:MM:SS", for people.
std::string ShownTime(std::time_t when)
{
    const std::tm tm = LocalParts(when);
    char text[32];
    return std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm) ? text : "";
}

bool IsUnsafeByte(unsigned char c)
{
    return c < 0x20 || c == 0x7F || std::strchr("/\\:*?\"<>|", c) != nullptr;
}

// The length of the UTF-8 sequence that begins with lead, 0 when lead is no
// lead byte.
size_t SequenceLength(unsigned char lead)
{
    if (lead < 0x80)
        return 1;
    if (lead >= 0xC2 && lead <= 0xDF)
        return 2;
    if (lead >= 0xE0 && lead <= 0xEF)
        return 3;
    if (lead >= 0xF0 && lead <= 0xF4)
        return 4;
    return 0;
}

// A header value on one line: a box's several lines are joined, and what a
// name from the network holds besides is shown, never obeyed.
std::string OneLine(const std::string& value)
{
    std::string line;
    for (char c : value) {
        if (c != '\r' && c != '\n')
            line += c;
        else if (!line.empty() && line.back() != ' ')
            line += ' ';
    }
    while (!line.empty() && line.back() == ' ')
        line.pop_back();
    return EscapeControls(line);
}

}  // namespace

std::string SafeFileNamePart(const std::string& name)
{
    std::string safe;
    for (size_t i = 0; i < name.size();) {
        const auto lead = static_cast<unsigned char>(name[i]);
        size_t length = SequenceLength(lead);
        bool whole = length != 0 && i + length <= name.size();
        for (size_t k = 1; whole && k < length; ++k)
            whole = (static_cast<unsigned char>(name[i + k]) & 0xC0) == 0x80;
        if (!whole)
            length = 1;
        // A name of dots alone ("..") or a hidden file: no leading dot.
        const bool replaced = !whole || (length == 1 && IsUnsafeByte(lead)) || (safe.empty() && lead == '.');
        const std::string_view piece = replaced ? std::string_view("_") : std::string_view(name).substr(i, length);
        if (safe.size() + piece.size() > kMaxNamePart)
            break;
        safe += piece;
        i += length;
    }
    return safe.empty() ? "system" : safe;
}

std::string ReportFileName(std::time_t started, const std::string& systemName)
{
    return FileStamp(started) + "_" + SafeFileNamePart(systemName) + ".txt";
}

std::string ReportText(const CUpdateReport& report)
{
    std::string text = "NVUPDATE update report\n";
    text += "System: " + OneLine(report.systemName) + "\n";
    text += "Type: " + OneLine(report.typeName) + "\n";
    text += "Reached: " + OneLine(report.reachedAs) + "\n";
    text += "Version before: " +
            (report.versionBefore.empty() ? std::string("(not asked)") : OneLine(report.versionBefore)) + "\n";
    text += "Release: " + OneLine(report.release) + "\n";
    text += "Started: " + ShownTime(report.started) + "\n";
    text += "Ended: " + ShownTime(report.ended) + "\n";
    text += "Result: " + OneLine(report.result) + "\n";
    text += "\n";
    // Log lines carry peer text (names, notices): one line each, shown.
    for (const std::string& line : report.lines)
        text += EscapeControls(line) + "\n";
    return text;
}

std::string ReportFolder()
{
    const std::string folder = NvGetSetting("Reports", "Folder");
    if (!folder.empty())
        return folder;
    // Without a home folder there is no folder of this user's to put them in.
    const std::string state = NvUserStateFolder();
    return state.empty() ? "" : NvHostPathJoin(NvHostPathJoin(state, "nvupdate"), "reports");
}

bool WriteReportFile(const std::string& folder, const CUpdateReport& report, std::string* path,
                     std::string* problem)
{
    CPrivateFolder reports;
    std::string why;
    const int opened = reports.Open(folder, &why);
    if (opened != CPrivateFolder::OPENED) {
        *problem = (opened == CPrivateFolder::REFUSED ? "refused " : "cannot make ") + folder + ": " + why;
        return false;
    }
    // The temporary name is never one that something else already holds: a
    // file or a link planted there is passed over, never written through.
    const std::string text = ReportText(report);
    const std::string tempStem = ".report-" + std::to_string(NvCurrentProcessId());
    std::string temp;
    int written = 0;
    for (int n = 1; n <= kMaxSameSecond && written == 0; ++n) {
        temp = tempStem + "-" + std::to_string(n) + ".tmp";
        written = reports.WriteNew(temp, text, &why);
    }
    if (written != 1) {
        *problem = "cannot write " + reports.PathOf(temp) + ": " + (written < 0 ? why : "every name is taken");
        return false;
    }

    // Naming never replaces: a second report of the same second and name
    // gets a number instead.
    const std::string name = ReportFileName(report.started, report.systemName);
    const std::string stem = name.substr(0, name.size() - 4);
    int named = 0;
    std::string chosen;
    for (int n = 1; n <= kMaxSameSecond && named == 0; ++n) {
        chosen = n == 1 ? name : stem + "_" + std::to_string(n) + ".txt";
        named = reports.NameNew(temp, chosen, &why);
    }
    if (named != 1) {
        *problem = "cannot name " + reports.PathOf(name) + ": " + (named < 0 ? why : std::string("every name is taken"));
        reports.Remove(temp);
        return false;
    }
    *path = reports.PathOf(chosen);
    return true;
}

std::string WriteUpdateReport(const CUpdateReport& report)
{
    if (NvGetSettingUInt("Reports", "Enabled") == 0)
        return "";
    std::string path;
    std::string problem;
    if (!WriteReportFile(ReportFolder(), report, &path, &problem)) {
        std::fprintf(stderr, "nvupdate: no update report: %s\n", problem.c_str());
        return "";
    }
    return path;
}
