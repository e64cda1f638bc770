// nvsim: the simulated network peers of the update utility.
//
//   nvsim serve [flags]        a simulated system (discovery + gateway, files
//                              kept under --root DIR or a temporary folder);
//                              with --brick also a brick's configuration and
//                              loader protocol
//   nvsim services [flags]     the Internet servers: discovery service,
//                              address server and relay, for --system SPECs
//   nvsim probe [flags]        send one discovery request, print the replies
//   nvsim link [flags]         a wide-area link: forwards connections (and
//                              datagrams) to a target with delay and rate
//   nvsim ctl PATH LINE...     send one control line to a running simulator
//   nvsim encipher IN OUT [A B C]  write IN as an enciphered brick image file
//
// See docs/lab.md for every flag and control command.
#include "sim/BrickEncipher.h"
#include "sim/ControlChannel.h"
#include "sim/LinkHost.h"
#include "sim/LinkOptions.h"
#include "sim/Probe.h"
#include "sim/ServicesHost.h"
#include "sim/ServicesOptions.h"
#include "sim/SimOptions.h"
#include "sim/Simulator.h"

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Shared by every long-running mode. Only the signal handler sets it, and its address goes to the
// Run loop of the simulator, services host or link, so SIGTERM or SIGINT reaches whichever is
// running.
volatile std::sig_atomic_t g_stopRequested = 0;

// Does nothing but set the flag, since a signal handler may do only async-signal-safe work.
void OnStopSignal(int)
{
    g_stopRequested = 1;
}

// Every mode also returns 2 on bad arguments, so exit code 2 always means a command-line error and
// 1 means a start or run failure.
int Usage()
{
    std::fprintf(stderr,
                 "usage: nvsim serve [--name N] [--type T] [--subtype S] [--address A] [--discovery-ports P,P|none]\n"
                 "                   [--gateway-port P|none] [--bind A] [--password-file F] [--version-text V]\n"
                 "                   [--version-ints a,b,c,d] [--log F] [--control PATH] [--exit-after-ms N]\n"
                 "                   [--root DIR] [--reboot-ms N] [--history-pace MS] [--history-mode M]\n"
                 "                   [--silent] [--badlength N] [--only-port P] [--refuse-login] [--quiet]\n"
                 "                   [--delay CODE:MS] [--never CODE] [--malformed CODE:KIND]\n"
                 "                   [--close-after-records N] [--close-after-bytes N]\n"
                 "                   [--cut-transfer N|random:SEED] [--refuse-transfer] [--bad-check wrong|short]\n"
                 "                   [--never-return]\n"
                 "                   [--brick] [--brick-mac M] [--brick-state S] [--brick-id TEXT] [--brick-mtu N]\n"
                 "                   [--brick-flash-block N] [--brick-port P] [--brick-reboot-ms N]\n"
                 "                   [--flash-file F] [--flash-initial F] [--drop-datagrams FRACTION:SEED]\n"
                 "                   [--fragment-above N] [--refuse-blocks] [--refuse-xmem] [--silent-until-config]\n"
                 "       nvsim services [--bind A] [--discovery-port P|none] [--address-port P|none]\n"
                 "                   [--relay-port P|none] [--system SPEC]... [--discovery-error TEXT]\n"
                 "                   [--address-fault none|status|wrong-name|slow[:MS]|oversize|close]\n"
                 "                   [--relay-fault none|silent|refuse] [--control PATH] [--exit-after-ms N] [--log F]\n"
                 "         SPEC: NAME[,public=A:P][,second=A:P][,gateway=A:P][,relay=0|1][,open=0|1]\n"
                 "               [,challenge=TEXT][,number=N]\n"
                 "       nvsim link --to A:P [--listen A:P] [--delay-ms N] [--rate-kbit N] [--queue-ms N]\n"
                 "                   [--udp] [--loss FRACTION:SEED] [--control PATH] [--exit-after-ms N]\n"
                 "       nvsim probe [--to A] [--port P,P] [--wait-ms N]\n"
                 "       nvsim ctl PATH LINE...\n"
                 "       nvsim encipher IN OUT [SEED_A SEED_B SEED_C]\n");
    return 2;
}

// Called only after the arguments parsed, so a bad command line keeps default signal behaviour.
// sa_flags is zero, without SA_RESTART, so blocking calls interrupted by the signal return EINTR.
// Ignoring SIGPIPE turns a write to a closed peer into an EPIPE error instead of killing the
// process.
void CatchStopSignals()
{
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
}

// Parse failure returns 2, an Open failure returns 1, and otherwise Run's result becomes the exit
// code.
int Serve(const std::vector<std::string>& args)
{
    CSimOptions options;
    CSimSettings settings;
    std::string error;
    if (!ParseServeArgs(args, &options, &settings, &error)) {
        std::fprintf(stderr, "nvsim: %s\n", error.c_str());
        return 2;
    }
    CatchStopSignals();

    // The simulator gets settings by address, so settings is declared before it and outlives it.
    CSimulator simulator(&settings);
    if (!simulator.Open(options, stdout, &error)) {
        std::fprintf(stderr, "nvsim: %s\n", error.c_str());
        return 1;
    }
    // Run gets both the stop flag and the limit from --exit-after-ms.
    return simulator.Run(&g_stopRequested, options.exitAfterMs);
}

// Follows the same order and exit codes as Serve: parse, catch signals, open, run.
int Services(const std::vector<std::string>& args)
{
    CServicesOptions options;
    CServicesSettings settings;
    std::string error;
    if (!ParseServicesArgs(args, &options, &settings, &error)) {
        std::fprintf(stderr, "nvsim services: %s\n", error.c_str());
        return 2;
    }
    CatchStopSignals();
    CServicesHost host(&settings);
    if (!host.Open(options, stdout, &error)) {
        std::fprintf(stderr, "nvsim services: %s\n", error.c_str());
        return 1;
    }
    return host.Run(&g_stopRequested, options.exitAfterMs);
}

// Options are passed by value, and Open takes only the output stream. Run gets the stop flag but
// no time limit here.
int Link(const std::vector<std::string>& args)
{
    CLinkOptions options;
    std::string error;
    if (!ParseLinkArgs(args, &options, &error)) {
        std::fprintf(stderr, "nvsim link: %s\n", error.c_str());
        return 2;
    }
    CatchStopSignals();
    CLinkHost host(options);
    if (!host.Open(stdout, &error)) {
        std::fprintf(stderr, "nvsim link: %s\n", error.c_str());
        return 1;
    }
    return host.Run(&g_stopRequested);
}

// args[0] is the control path, and the remaining words are joined with single spaces: "ctl /tmp/c
// set x 5" sends "set x 5".
int Control(const std::vector<std::string>& args)
{
    // Needs a path and at least one word, otherwise usage and exit code 2.
    if (args.size() < 2)
        return Usage();
    std::string line = args[1];
    for (size_t i = 2; i < args.size(); ++i)
        line += " " + args[i];
    std::string reply;
    // The wait for a reply is bounded by kControlReplyLimitMs; no answer gives exit code 1.
    if (!SendControlLine(args[0], line, kControlReplyLimitMs, &reply)) {
        std::fprintf(stderr, "nvsim ctl: no answer from %s\n", args[0].c_str());
        return 1;
    }
    std::printf("%s\n", reply.c_str());
    // The reply is always printed. The exit code is 0 only for exactly "ok" or a reply starting
    // with "ok " (rfind at 0 is a prefix test): "ok 3" gives 0, while "okay" or "error x" gives 1.
    return reply == "ok" || reply.rfind("ok ", 0) == 0 ? 0 : 1;
}

} // namespace

// argv[1] picks the mode, and args holds only argv[2] onwards, so each parser sees just its own
// flags. A missing or unknown mode prints usage and returns 2.
int main(int argc, char** argv)
{
    if (argc < 2)
        return Usage();
    const std::string mode = argv[1];
    const std::vector<std::string> args(argv + 2, argv + argc);
    if (mode == "serve")
        return Serve(args);
    if (mode == "services")
        return Services(args);
    if (mode == "link")
        return Link(args);
    if (mode == "ctl")
        return Control(args);
    if (mode == "encipher")
        return RunEncipher(args, stdout, stderr);
    // Probe installs no signal handlers, so SIGTERM or SIGINT end it with the default action.
    if (mode == "probe") {
        CProbeOptions options;
        std::string error;
        if (!ParseProbeArgs(args, &options, &error)) {
            std::fprintf(stderr, "nvsim probe: %s\n", error.c_str());
            return 2;
        }
        return RunProbe(options, stdout, stderr);
    }
    return Usage();
}
