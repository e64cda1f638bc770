// nvrelease OUTDIR [--seed N] [--scale small|real] [--firmware-hook PROGRAM]
//
// Writes a release tree (sim/release/ReleaseTree.h) under OUTDIR and prints
// ROOT=, FILES= and BYTES=. With --firmware-hook, PROGRAM is run with the
// path of every brick firmware image as its last argument once the image is
// written (to add an enciphered copy, for instance); a failing run stops.
#include "sim/release/ReleaseTree.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

int Usage()
{
    std::fprintf(stderr, "usage: nvrelease OUTDIR [--seed N] [--scale small|real] [--firmware-hook PROGRAM]\n");
    return 2;
}

bool ParseSeed(const char* text, uint32_t* seed)
{
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(text, &end, 0);
    if (errno != 0 || end == text || *end != '\0' || value > 0xFFFFFFFFull)
        return false;
    *seed = static_cast<uint32_t>(value);
    return true;
}

// Runs program with one argument and waits for it: true when it exits 0.
bool RunHook(const std::string& program, const std::string& argument)
{
    std::string arg0 = program;
    std::string arg1 = argument;
    char* argv[] = {arg0.data(), arg1.data(), nullptr};
    pid_t pid = 0;
    if (::posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0)
        return false;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || argv[1][0] == '-')
        return Usage();
    const std::string outDir = argv[1];
    CReleaseTreeOptions options;
    std::string hook;
    for (int i = 2; i < argc; ++i) {
        const std::string flag = argv[i];
        if (i + 1 >= argc)
            return Usage();
        const char* value = argv[++i];
        if (flag == "--seed") {
            if (!ParseSeed(value, &options.seed))
                return Usage();
        } else if (flag == "--scale") {
            if (std::strcmp(value, "small") == 0)
                options.scale = RELEASE_SMALL;
            else if (std::strcmp(value, "real") == 0)
                options.scale = RELEASE_REAL;
            else
                return Usage();
        } else if (flag == "--firmware-hook") {
            hook = value;
        } else {
            return Usage();
        }
    }
    if (!hook.empty())
        options.onFirmware = [&hook](const std::string& path) { return RunHook(hook, path); };

    std::vector<CReleaseFile> written;
    std::string error;
    if (!WriteReleaseTree(outDir, options, &written, &error)) {
        std::fprintf(stderr, "nvrelease: %s\n", error.c_str());
        return 1;
    }
    uint64_t bytes = 0;
    for (const CReleaseFile& file : written)
        bytes += file.size;
    std::printf("ROOT=%s\nFILES=%zu\nBYTES=%llu\n", outDir.c_str(), written.size(),
                static_cast<unsigned long long>(bytes));
    return 0;
}
