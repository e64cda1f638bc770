// The program's arguments and its password file: any bytes, cut at NUL bytes
// into arguments, parse without reading past them; a command line that
// updates or previews always names a password file, never both, and the
// seconds and jobs stay in range. The same bytes read as a password file give
// one line without its line end, and as a target find at most one row, never
// an impostor that took an address or a list text as its name.
// NV_FUZZ_DEPS: nv_app nv_remote nv_update nv_brick nv_ui nv_res
#include "app/CommandLineArgs.h"
#include "app/CommandLineTarget.h"
#include "common/SystemEntry.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr size_t kMaxArgs = 64;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> words{"nvupdate"};
    size_t start = 0;
    while (start <= bytes.size() && words.size() < kMaxArgs) {
        const size_t end = bytes.find('\0', start);
        words.push_back(bytes.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    // Exactly argc pointers, as the program gets them (without the final null).
    std::vector<const char*> argv;
    for (const std::string& w : words)
        argv.push_back(w.c_str());

    CCommandLineArgs args;
    std::string error;
    const int mode = ParseCommandLine(static_cast<int>(argv.size()), argv.data(), &args, &error);
    if (mode == kArgsBad && error.empty())
        std::abort();
    const bool runs = mode == kArgsCommandLine && !args.help && !args.version;
    if (runs && (!args.targets.empty() || !args.plans.empty()) && args.passwordFile.empty())
        std::abort();
    // A preview and an update are never asked for at once.
    if (runs && !args.targets.empty() && !args.plans.empty())
        std::abort();
    if (args.seconds < 1 || args.seconds > kMaxListSeconds || args.jobs < 1 || args.jobs > kMaxJobs)
        std::abort();

    const std::string password = PasswordFromText(bytes);
    if (password.find_first_of("\r\n") != std::string::npos || password.size() > bytes.size())
        std::abort();

    // The third row is an impostor that took the target itself as its name:
    // only a target that is a plain name may choose it.
    const std::string target = words.size() > 1 ? words[1] : "";
    const CSystemEntry a("A", 0x0100000A, 4444, kTypeWinCeX86, 8);
    const CSystemEntry b("B", 0x0200000A, 4444, kTypeWinCeX86, 8);
    const CSystemEntry impostor(target, 0x0900000A, 1, kTypeWinCeX86, 8);
    const std::vector<CListedSystem> rows{
        {"A (10.0.0.1:4444)", &a}, {"B (10.0.0.2:4444)", &b}, {target + " (10.0.0.9:1)", &impostor}};
    const int row = FindTargetRow(rows, target);
    if (row != kTargetNone && row != kTargetAmbiguous && (row < 0 || row > 2))
        std::abort();
    // (An address target may name the impostor's own address, 10.0.0.9.)
    const ETargetKind kind = KindOfTarget(target);
    for (int fitting : RowsFittingTarget(rows, target)) {
        if (fitting == 2 && (kind == ETargetKind::ListText ||
                             (kind == ETargetKind::Address && target.rfind("10.0.0.9", 0) != 0)))
            std::abort();
    }
    return 0;
}
