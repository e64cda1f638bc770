/*
 * Builds a dry-run view of an update plan. PreviewPlan walks the steps in order, collects the
 * notice lines, and turns every other step into one CPreviewRow by testing its type. CPreviewer
 * fills the copy-step rows by comparing each release file with the target on the local disk, or
 * with the size and sum a gateway PC reports through AskSystemCopy, and it times each answered
 * question into the preview. The CPlanPreview totals are all computed from the rows when asked
 * for, and FormatPlanPreview turns the preview and its totals into log lines that end in a
 * one-line verdict.
 */
#include "update/PlanPreview.h"

#include "common/Elapsed.h"
#include "common/SystemEntry.h"
#include "platform/Clock.h"
#include "protocol/MessageCodes.h"
#include "protocol/ReleaseName.h"
#include "update/CheckDirectory.h"
#include "update/ControlSteps.h"
#include "update/CopyFile.h"
#include "update/CopyNKProc.h"
#include "update/FileTransfer.h"
#include "update/NVFile.h"
#include "update/PlanNotice.h"

#include <cstdarg>
#include <cstdio>

namespace {

// The update's first step starts this long after its window opened.
constexpr uint32_t kUpdateStartSeconds = 5;

// The label and effect DescribeControl picks for one known control step type.
struct CControlText {
    const char* text;
    EPreviewEffect effect;
};

// Tries the known control step types one by one with dynamic_cast, and the first match supplies
// the row's text and effect. It returns false and leaves the row untouched when nothing matches,
// so the caller can still try its own describer.
bool DescribeControl(CUpdateProc& step, CPreviewRow* row)
{
    CControlText text{nullptr, EPreviewEffect::None};
    if (dynamic_cast<CSystemExit*>(&step))
        text = {"System exit: stop the system's programs", EPreviewEffect::Stops};
    else if (dynamic_cast<CCleanFiles*>(&step))
        text = {"Clean files", EPreviewEffect::None};
    else if (dynamic_cast<CShutDownMonitor*>(&step))
        text = {"Stop the monitor program", EPreviewEffect::Stops};
    else if (dynamic_cast<CRebootMachine*>(&step))
        text = {"Reboot the system", EPreviewEffect::Reboots};
    else if (dynamic_cast<CRebootBrick*>(&step))
        text = {"Reboot the board", EPreviewEffect::Reboots};
    else if (dynamic_cast<CReconnectSystem*>(&step))
        text = {"Log in again", EPreviewEffect::None};
    else if (dynamic_cast<CFormatFlash*>(&step))
        text = {"Format the board's flash", EPreviewEffect::None};
    else if (dynamic_cast<CInitBrickFiles*>(&step))
        text = {"Rebuild the board's history files", EPreviewEffect::None};
    // No known type matched: the row keeps its defaults.
    if (!text.text)
        return false;
    row->action = EPreviewAction::Control;
    row->name = text.text;
    row->effect = text.effect;
    return true;
}

// Measures the release file into row; false (row Unreadable) when it cannot
// be read.
bool MeasureRelease(CNVFile& release, CPreviewRow* row)
{
    // Set before the open so that an Unreadable row can still show which release file failed.
    row->sourcePath = release.GetPath();
    uint64_t size = 0;
    // Either failure counts the same, and nothing is asked of the system for a file that cannot be
    // read.
    if (!release.Open(NVFILE_READ, NVFILE_SHARE_READ) || !release.GetFullLength(&size)) {
        row->action = EPreviewAction::Unreadable;
        return false;
    }
    row->releaseSize = size;
    return true;
}

// Judges the copy the system (or this computer) has against the open release
// file, as the copy step does: the sum is made only when the sizes agree.
void Judge(CNVFile& release, uint32_t copySize, uint32_t copySum, CPreviewRow* row)
{
    // Compared as 32 bits, the width in which the system reports sizes.
    const auto length = static_cast<uint32_t>(row->releaseSize);
    // The && means the release sum over length bytes is only computed when the sizes match. For
    // example, a copy of 100 bytes against a release of 120 bytes skips the sum and becomes
    // Changed with systemSize 100.
    if (copySize == length && copySum == release.GetChecksum(length)) {
        row->action = EPreviewAction::Unchanged;
        return;
    }
    // A system reports 0 and 0 for a file it does not have.
    row->action = copySize == 0 && copySum == 0 ? EPreviewAction::New : EPreviewAction::Changed;
    // Also set for New rows, where it is 0.
    row->systemSize = copySize;
}

// Fills the rows of copy steps for one system, and adds every answered question and its time to
// the shared preview.
class CPreviewer {
public:
    CPreviewer(const CSystemEntry& system, CPlanPreview* preview) : m_system(system), m_preview(preview) {}

    // The system's size and sum of name, timed; false when it did not answer.
    bool Ask(int16_t code, const std::string& name, uint32_t* size, uint32_t* sum)
    {
        // Only answered questions add to the count and the time, so the mean round trip covers
        // answers alone.
        const uint32_t start = GetTickCountMs();
        const bool answered = AskSystemCopy(code, name, size, sum);
        if (answered) {
            ++m_preview->questions;
            m_preview->questionMs += ElapsedMs(start);
        }
        return answered;
    }

    void File(CCopyFile& step, CPreviewRow* row)
    {
        CNVFile release(step.SourcePath());
        // On this computer the row names the local target path; on any other system it names the
        // file as the system knows it.
        row->name = m_system.type == kTypeLocalMachine ? step.LocalTargetPath() : step.RemoteName();
        if (!MeasureRelease(release, row))
            return;
        // On this computer nothing is asked: the target is read from the local disk. A target that
        // cannot be opened or measured counts as New, not Unreadable.
        if (m_system.type == kTypeLocalMachine) {
            CNVFile target(step.LocalTargetPath());
            uint64_t size = 0;
            if (!target.Open(NVFILE_READ, NVFILE_SHARE_READ) || !target.GetFullLength(&size)) {
                row->action = EPreviewAction::New;
                return;
            }
            // Both the size and the sum go in as 32 bits, like a system's answer.
            Judge(release, static_cast<uint32_t>(size), target.GetChecksum(static_cast<uint32_t>(size)), row);
            return;
        }
        // A system that is neither this computer nor a gateway PC is not asked, and its file is
        // listed as always sent.
        if (!IsGatewayPc(m_system)) {
            row->action = EPreviewAction::Sent;
            return;
        }
        Remote(NV_MSG_CHECK_FILE, release, row);
    }

    // An image step always asks the system with the image code; it has no local or board branch.
    void Image(CCopyNKProc& step, CPreviewRow* row)
    {
        CNVFile release(step.SourcePath());
        row->name = step.ImageName();
        if (MeasureRelease(release, row))
            Remote(NV_MSG_CHECK_IMAGE, release, row);
    }

private:
    // A question that gets no answer lists the file as NotAnswered, which still counts as sent.
    void Remote(int16_t code, CNVFile& release, CPreviewRow* row)
    {
        uint32_t size = 0;
        uint32_t sum = 0;
        if (!Ask(code, row->name, &size, &sum)) {
            row->action = EPreviewAction::NotAnswered;
            return;
        }
        Judge(release, size, sum, row);
    }

    const CSystemEntry& m_system;
    CPlanPreview* m_preview;
};

// The four outcomes in which the update transfers the file.
bool IsSent(EPreviewAction action)
{
    return action == EPreviewAction::Changed || action == EPreviewAction::New || action == EPreviewAction::Sent
        || action == EPreviewAction::NotAnswered;
}

// Every outcome a copy step's row can have; Control, Folder and Firmware rows are not files.
bool IsFile(EPreviewAction action)
{
    return IsSent(action) || action == EPreviewAction::Unchanged || action == EPreviewAction::Unreadable;
}

// The attribute lets the compiler check each call's arguments against its format.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

std::string Format(const char* format, ...)
{
    // vsnprintf cuts longer results to 1199 characters and still ends them with a null.
    char line[1200];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    return line;
}

// Widens a size to the type that %llu expects.
unsigned long long Bytes(uint64_t n)
{
    return static_cast<unsigned long long>(n);
}

std::string RowText(const CPreviewRow& row)
{
    const char* name = row.name.c_str();
    switch (row.action) {
    case EPreviewAction::Control:
        if (row.effect == EPreviewEffect::Stops)
            return row.name + " (stops the system)";
        if (row.effect == EPreviewEffect::Reboots)
            return row.name + " (reboots the system)";
        return row.name;
    case EPreviewAction::Firmware:
        return row.name + " (always; stops the system)";
    case EPreviewAction::Folder:
        return Format("Folder %s: made if missing (not asked)", name);
    case EPreviewAction::Unchanged:
        return Format("%s: unchanged, %llu bytes", name, Bytes(row.releaseSize));
    case EPreviewAction::Changed:
        return Format("%s: changed, %llu -> %llu bytes", name, Bytes(row.systemSize), Bytes(row.releaseSize));
    case EPreviewAction::New:
        return Format("%s: new, %llu bytes", name, Bytes(row.releaseSize));
    case EPreviewAction::Sent:
        return Format("%s: sent, %llu bytes (a board's files are always sent)", name, Bytes(row.releaseSize));
    case EPreviewAction::NotAnswered:
        return Format("%s: sent, %llu bytes (the system did not answer the check)", name, Bytes(row.releaseSize));
    case EPreviewAction::Unreadable:
        // Shows both the name on the system and the release path that failed to open.
        return Format("%s: ERROR: Cannot Open File %s", name, row.sourcePath.c_str());
    }
    // Reached only for a value outside the enum.
    return row.name;
}

// Peer text shown as data: control bytes as visible escapes.
std::string Printable(const std::string& text)
{
    // Bytes below 0x20 and 0x7F become \xNN escapes, so a tab shows as \x09. Bytes from 0x80 up
    // pass through unchanged.
    std::string shown;
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7F)
            shown += Format("\\x%02x", c);
        else
            shown += static_cast<char>(c);
    }
    return shown;
}

}  // namespace

namespace {

// Counts the rows the predicate accepts.
template <class TWanted>
uint32_t CountRows(const std::vector<CPreviewRow>& rows, const TWanted& wanted)
{
    uint32_t n = 0;
    for (const CPreviewRow& row : rows)
        n += wanted(row) ? 1 : 0;
    return n;
}

}  // namespace

uint32_t CPlanPreview::FilesToSend() const
{
    return CountRows(rows, [](const CPreviewRow& row) { return IsSent(row.action); });
}

// NotAnswered rows count at their full release size, because the update would send them.
uint64_t CPlanPreview::BytesToSend() const
{
    uint64_t n = 0;
    for (const CPreviewRow& row : rows)
        n += IsSent(row.action) ? row.releaseSize : 0;
    return n;
}

uint32_t CPlanPreview::FileSteps() const
{
    return CountRows(rows, [](const CPreviewRow& row) { return IsFile(row.action); });
}

// Rows default to EPreviewEffect::None; only DescribeControl or the caller's describer sets
// another effect.
uint32_t CPlanPreview::StopOrRebootSteps() const
{
    return CountRows(rows, [](const CPreviewRow& row) { return row.effect != EPreviewEffect::None; });
}

// Any refusing notice, or any release file that cannot be read, fails the whole update.
bool CPlanPreview::WouldFail() const
{
    return refused
        || CountRows(rows, [](const CPreviewRow& row) { return row.action == EPreviewAction::Unreadable; }) > 0;
}

// Firmware rows count as a change even though nothing was compared for them.
bool CPlanPreview::WouldChange() const
{
    return WouldSend()
        || CountRows(rows, [](const CPreviewRow& row) { return row.action == EPreviewAction::Firmware; }) > 0;
}

// Control and folder rows cost one request each. A file row costs one check, plus its begin and
// the check after it when the file is sent; Firmware rows add nothing. For example, 2 folders, 1
// unchanged file, 1 changed file and 1 control step give 2 + 1 + 3 + 1 = 7.
uint32_t CPlanPreview::UpdateRequests() const
{
    uint32_t n = 0;
    for (const CPreviewRow& row : rows) {
        if (row.action == EPreviewAction::Control || row.action == EPreviewAction::Folder)
            ++n;
        else if (IsFile(row.action))
            n += IsSent(row.action) ? 3 : 1;
    }
    return n;
}

uint32_t CPlanPreview::EstimateSeconds(uint32_t rateKiBPerSecond) const
{
    // The integer mean of the answered questions, or 0 when none was asked.
    const uint64_t roundTripMs = questions == 0 ? 0 : questionMs / questions;
    // A rate of 0 is taken as 1 KiB/s, so the division below never divides by zero.
    const uint64_t rate = static_cast<uint64_t>(rateKiBPerSecond == 0 ? 1 : rateKiBPerSecond) * 1024;
    // Both terms are rounded up to whole seconds. For example, 7 requests at 40 ms make 280 ms,
    // giving 1 s, and 300000 bytes at 100 KiB/s (102400 B/s) give 3 s, so the total is 5 + 1 + 3 =
    // 9 s.
    const uint64_t seconds = kUpdateStartSeconds + (UpdateRequests() * roundTripMs + 999) / 1000
                           + (BytesToSend() + rate - 1) / rate;
    // Clamped so that a huge estimate does not wrap when narrowed to 32 bits.
    return static_cast<uint32_t>(seconds > 0xFFFFFFFFu ? 0xFFFFFFFFu : seconds);
}

// Notices add their lines and produce no row. Every other step produces exactly one row, in plan
// order, so the numbering matches the plan's steps from the first row on.
CPlanPreview PreviewPlan(const CSystemEntry& system, CNVObList<CUpdateProc>& steps,
                         const PreviewStepDescriber& describeOther)
{
    CPlanPreview preview;
    CPreviewer previewer(system, &preview);
    for (CUpdateProc* step : steps) {
        if (auto* notice = dynamic_cast<CPlanNotice*>(step)) {
            preview.notices.insert(preview.notices.end(), notice->Lines().begin(), notice->Lines().end());
            // Once a notice refuses, later notices cannot clear the flag.
            preview.refused = preview.refused || notice->StopsUpdate();
            continue;
        }
        CPreviewRow row;
        if (auto* folder = dynamic_cast<CCheckDirectory*>(step)) {
            row.action = EPreviewAction::Folder;
            row.name = folder->Folder();
        } else if (auto* copy = dynamic_cast<CCopyFile*>(step)) {
            previewer.File(*copy, &row);
        } else if (auto* image = dynamic_cast<CCopyNKProc*>(step)) {
            previewer.Image(*image, &row);
        } else if (!DescribeControl(*step, &row) && !(describeOther && describeOther(*step, &row))) {
            row.action = EPreviewAction::Control;
            row.name = "Other step";
        }
        preview.rows.push_back(std::move(row));
    }
    return preview;
}

std::vector<std::string> FormatPlanPreview(const CPlanPreview& preview, const std::string& systemText,
                                           const std::string& typeName, const std::string& version,
                                           uint32_t rateKiBPerSecond)
{
    std::vector<std::string> lines;
    // The system text and the version are shown through Printable; an empty version prints as
    // "(not asked)".
    lines.push_back(Format("Plan for %s: %s, version %s; release %s", Printable(systemText).c_str(),
                           typeName.c_str(), version.empty() ? "(not asked)" : Printable(version).c_str(),
                           kReleaseName));
    // The notices come before the numbered steps and carry no number.
    for (const std::string& notice : preview.notices)
        lines.push_back(notice);
    unsigned number = 0;
    for (const CPreviewRow& row : preview.rows)
        lines.push_back(Format("%4u. %s", ++number, RowText(row).c_str()));
    lines.push_back(Format("Files to send: %u of %u, %llu bytes", preview.FilesToSend(), preview.FileSteps(),
                           Bytes(preview.BytesToSend())));
    lines.push_back(Format("Steps that stop or reboot the system: %u", preview.StopOrRebootSteps()));
    // Left out when no question was answered, which also avoids dividing by zero.
    if (preview.questions > 0)
        lines.push_back(Format("Round trip: %.1f ms, the mean of %u questions",
                               static_cast<double>(preview.questionMs) / preview.questions, preview.questions));
    lines.push_back(Format("Estimated time: about %u s (%u requests, %u KiB/s assumed: setting "
                           "Preview/RateKiBPerSecond)",
                           preview.EstimateSeconds(rateKiBPerSecond), preview.UpdateRequests(), rateKiBPerSecond));
    // Failure outranks change, so a plan that both fails and sends reports only the failure.
    if (preview.WouldFail())
        lines.emplace_back("The update would fail: see the lines above.");
    else if (preview.WouldChange())
        lines.emplace_back("The update would change the system.");
    else
        lines.emplace_back("Up to date: nothing to send.");
    return lines;
}
