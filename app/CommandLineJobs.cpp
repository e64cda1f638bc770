/*
 * Runs each --update target as a child copy of this program, at most args.jobs at a time, and
 * merges their output. A polling loop starts children while slots are free and no stop has been
 * requested. It passes each new stop request to every running child and reads each child's output
 * without blocking, split into lines. A child counts as finished only once its output has ended
 * and the process reports an exit. CJobScreen prints the lines with a target prefix and, on a
 * terminal, redraws the progress lines beneath them. Each child's summary rows are held back and
 * later turned into one combined table by OutcomeOf. All children share one lock path, passed in
 * their environment.
 */
#include "app/CommandLineJobs.h"

#include "app/CommandLineRun.h"
#include "app/LoaderTurn.h"
#include "app/StopSignals.h"
#include "common/EscapeControls.h"
#include "platform/ChildProcess.h"
#include "platform/Clock.h"
#include "platform/FileSystem.h"
#include "platform/HostFolders.h"

#include <memory>
#include <vector>

namespace {

// Must equal the header line PrintSummary writes, without its leading newline: TakeLine recognises
// a child's summary only by exact comparison.
constexpr const char* kSummaryHeader = "TARGET\tSYSTEM\tEXIT\tRESULT\tREPORT";
constexpr uint32_t kPollMs = 20;
// A progress line is cut here, so that it never wraps on a terminal.
constexpr size_t kProgressWidth = 78;

// exitCode starts as a failure, so a job that never gets an exit reports as failed.
struct CJob {
    std::string target;
    std::unique_ptr<CChildProcess> child;
    std::string partial;        // output after the last line end
    std::string newest;         // the newest log line, for the progress line
    // Set after an empty line that has not yet been printed.
    bool heldBlank = false;     // a blank line that may open the summary
    bool inSummary = false;
    std::vector<std::string> summaryRows;
    bool outputEnded = false;
    bool finished = false;
    int exitCode = kExitUpdateFailed;
    // How many stop requests this child has already been sent, compared on each round with
    // StopRequestCount.
    int forwardedStops = 0;
};

// The terminal's view: finished lines scroll, the progress lines stay under
// them and are drawn again after every change.
class CJobScreen {
public:
    CJobScreen(FILE* out, bool terminal) : m_out(out), m_terminal(terminal) {}

    // Clears the progress block first, so the finished line lands where the block was and scrolls
    // above the redrawn one.
    void Line(const CJob& job, const std::string& text)
    {
        ClearProgress();
        std::fprintf(m_out, "[%s] %s\n", EscapeControls(job.target).c_str(), text.c_str());
    }

    void Progress(const std::vector<std::unique_ptr<CJob>>& jobs)
    {
        // When not on a terminal, progress lines are never drawn, so piped output holds only the
        // prefixed lines.
        if (!m_terminal) {
            std::fflush(m_out);
            return;
        }
        ClearProgress();
        for (const auto& job : jobs) {
            if (!job->child || job->finished)
                continue;
            std::string line = "  " + job->target + ": " + job->newest;
            // Cut by bytes: a 90-byte line keeps its first 78.
            if (line.size() > kProgressWidth)
                line.resize(kProgressWidth);
            std::fprintf(m_out, "%s\n", line.c_str());
            ++m_progressLines;
        }
        std::fflush(m_out);
    }

    void ClearProgress()
    {
        // Escape sequences that move the cursor up by the number of progress lines drawn, return
        // to column 0 and erase to the end of the screen.
        if (m_progressLines > 0)
            std::fprintf(m_out, "\033[%dA\r\033[J", m_progressLines);
        m_progressLines = 0;
    }

private:
    FILE* m_out;
    bool m_terminal;
    int m_progressLines = 0;
};

// Every child gets "--yes" and its password on standard input ("-"), whatever the parent was
// given. --jobs is not passed, so each child runs a single target.
std::vector<std::string> ChildArguments(const CCommandLineArgs& args, const std::string& target)
{
    // The child starts in this program's current folder, the release folder
    // entered already; "." keeps it there whatever the settings name.
    std::vector<std::string> childArgs{"--update", target, "--password-file", "-", "--release", ".", "--yes",
                                       "--seconds", std::to_string(args.seconds)};
    if (args.internet)
        childArgs.emplace_back("--internet");
    return childArgs;
}

// Lines are printed until the summary header. From then on, non-empty lines are only collected and
// nothing more is shown, so the child's own table never reaches the screen.
void TakeLine(CJob& job, const std::string& line, CJobScreen& screen)
{
    if (line == kSummaryHeader) {
        job.inSummary = true;
        job.heldBlank = false;
        return;
    }
    if (job.inSummary) {
        if (!line.empty())
            job.summaryRows.push_back(line);
        return;
    }
    // The child's summary opens with a blank line: held until the next line
    // shows whether it was one.
    if (line.empty()) {
        // With two blank lines in a row, the first is printed when the second arrives and the
        // second is held in turn.
        if (job.heldBlank)
            screen.Line(job, "");
        job.heldBlank = true;
        return;
    }
    if (job.heldBlank)
        screen.Line(job, "");
    job.heldBlank = false;
    screen.Line(job, line);
    // Only a shown, non-empty line becomes the progress text.
    job.newest = line;
}

// Takes what the child wrote; true when something came.
bool TakeOutput(CJob& job, CJobScreen& screen)
{
    if (job.outputEnded)
        return false;
    const size_t before = job.partial.size();
    // A timeout of 0 polls without waiting, and false means the output has ended. Any new bytes
    // count as output taken, even without a complete line.
    job.outputEnded = !job.child->ReadOutput(&job.partial, 0);
    bool took = job.partial.size() != before;
    size_t end;
    while ((end = job.partial.find('\n')) != std::string::npos) {
        std::string line = job.partial.substr(0, end);
        job.partial.erase(0, end + 1);
        // Strips the carriage return of a CRLF line end.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        TakeLine(job, line, screen);
    }
    // A last line with no line end is taken once the output has ended.
    if (job.outputEnded && !job.partial.empty()) {
        TakeLine(job, job.partial, screen);
        job.partial.clear();
        took = true;
    }
    return took;
}

// The job's row of the summary: the child's own, else what its end says.
CTargetOutcome OutcomeOf(const CJob& job)
{
    // The target doubles as the system text until a summary row gives the system's own.
    CTargetOutcome outcome{job.target, job.target, job.exitCode, "", ""};
    if (!job.child) {
        outcome.result = "not started";
        return outcome;
    }
    if (!job.summaryRows.empty()) {
        std::vector<std::string> fields;
        size_t start = 0;
        const std::string& row = job.summaryRows.front();
        // Only the first row is split on tabs. For example, "A\tB\t0\tsucceeded\t-" gives five
        // fields; a row with any other count falls through to the failure below.
        for (size_t tab; (tab = row.find('\t', start)) != std::string::npos; start = tab + 1)
            fields.push_back(row.substr(start, tab - start));
        fields.push_back(row.substr(start));
        if (fields.size() == 5) {
            outcome.system = fields[1];
            outcome.result = fields[3];
            // A "-" in the report column means no report.
            outcome.report = fields[4] == "-" ? "" : fields[4];
            return outcome;
        }
    }
    // A child that printed no summary did not end as an update ends.
    outcome.result = job.exitCode >= 128 ? "ended by signal " + std::to_string(job.exitCode - 128) : "failed";
    // Without a summary row, an exit of 0 or a signal still counts as a failure.
    if (outcome.code == kExitOk || outcome.code >= 128)
        outcome.code = kExitUpdateFailed;
    return outcome;
}

std::string LoaderLockPath()
{
    // Returns an empty path when the folder cannot be made, and the caller treats that as a
    // failure.
    const std::string folder = NvHostPathJoin(NvUserStateFolder(), "nvupdate");
    if (!NvMakeHostFolders(folder))
        return {};
    return NvHostPathJoin(folder, "loader.lock");
}

}  // namespace

int RunUpdateJobs(const CCommandLineArgs& args, const std::string& password, FILE* out, bool terminal)
{
    std::string program;
    if (!NvGetProgramPath(&program)) {
        std::fprintf(stderr, "nvupdate: cannot find this program's own file to run the updates side by side\n");
        return kExitUpdateFailed;
    }
    const std::string lockPath = LoaderLockPath();
    if (lockPath.empty()) {
        std::fprintf(stderr, "nvupdate: cannot make the folder of the brick updates' lock\n");
        return kExitUpdateFailed;
    }
    std::vector<std::string> environment{std::string(kLoaderLockVariable) + "=" + lockPath};
    // A second stop request does not end this program; it is counted so it can be passed on to the
    // children.
    CatchStopRequests(ESecondStop::IsCounted);

    std::vector<std::unique_ptr<CJob>> jobs;
    for (const std::string& target : args.targets) {
        jobs.push_back(std::make_unique<CJob>());
        jobs.back()->target = target;
    }
    CJobScreen screen(out, terminal);
    size_t next = 0;
    size_t running = 0;
    for (;;) {
        // Read once per round, so starting and forwarding in the same round agree on the count.
        const int stops = StopRequestCount();
        while (stops == 0 && running < args.jobs && next < jobs.size()) {
            CJob& job = *jobs[next++];
            job.child = std::make_unique<CChildProcess>();
            // The password is sent as a single line, which is what "--password-file -" reads in
            // the child.
            if (!job.child->Start(program, ChildArguments(args, job.target), environment, password + "\n")) {
                screen.Line(job, "ERROR: Cannot start the update's process");
                job.finished = true;
                job.outputEnded = true;
                // running is not raised, so the while loop goes on to try the next target in the
                // same slot.
                continue;
            }
            ++running;
        }
        bool changed = false;
        for (auto& jobPtr : jobs) {
            CJob& job = *jobPtr;
            if (!job.child || job.finished)
                continue;
            // Each stop request reaches each running child once.
            for (; job.forwardedStops < stops; ++job.forwardedStops)
                job.child->Interrupt();
            changed = TakeOutput(job, screen) || changed;
            int code = 0;
            // Finishing waits for the end of output, so no trailing lines are lost.
            if (job.outputEnded && job.child->HasEnded(&code)) {
                job.exitCode = code;
                job.finished = true;
                --running;
                changed = true;
            }
        }
        if (changed)
            screen.Progress(jobs);
        // After a stop request nothing new starts.
        if (running == 0 && (next == jobs.size() || stops > 0))
            break;
        SleepMs(kPollMs);
    }
    screen.ClearProgress();

    std::vector<CTargetOutcome> outcomes;
    for (const auto& job : jobs)
        outcomes.push_back(OutcomeOf(*job));
    PrintSummary(outcomes);
    // The first target, in the order given, that did not succeed decides the exit code.
    for (const CTargetOutcome& o : outcomes) {
        if (o.code != kExitOk)
            return o.code;
    }
    return kExitOk;
}
