// How the command line takes signals (Linux): the first Ctrl-C, SIGTERM or
// SIGHUP is only noted, a second one ends a single update's run as the
// signal would (updates side by side count it and pass it on), and a write
// into a closed pipe fails instead of ending the program. Each case runs in
// a child process, whose signal handling it may change.
#include "app/StopSignals.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Child exit codes: where the child stopped.
enum : int { kNotNoted = 11, kCounted = 15, kSurvivedSecond = 12, kPipeFailed = 13, kPipeWrote = 14 };

// Runs body in a child; its wait status.
template <class TBody>
int InChild(const TBody& body)
{
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(body());
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
    }
    return status;
}

TEST(StopRequests, TheFirstSignalIsNotedTheSecondEndsTheProgram)
{
    for (int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signalNumber);
        const int status = InChild([signalNumber] {
            CatchStopRequests(ESecondStop::EndsProgram);
            if (StopRequested())
                return kNotNoted;
            ::raise(signalNumber);
            if (!StopRequested())
                return kNotNoted;
            // SIGINT after SIGHUP counts as the second as well.
            ::raise(signalNumber == SIGHUP ? SIGINT : signalNumber);
            return kSurvivedSecond;
        });
        ASSERT_TRUE(WIFSIGNALED(status)) << "exit " << (WIFEXITED(status) ? WEXITSTATUS(status) : -1);
        EXPECT_EQ(WTERMSIG(status), signalNumber == SIGHUP ? SIGINT : signalNumber);
    }
}

TEST(StopRequests, SideBySideEveryRequestIsCounted)
{
    const int status = InChild([] {
        CatchStopRequests(ESecondStop::IsCounted);
        for (int signalNumber : {SIGINT, SIGTERM, SIGHUP})
            ::raise(signalNumber);
        return StopRequestCount() == 3 ? kCounted : kNotNoted;
    });
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), kCounted);
}

TEST(StopRequests, AClosedPipeFailsTheWriteAndTheRunGoesOn)
{
    const int status = InChild([] {
        CatchStopRequests(ESecondStop::EndsProgram);
        int ends[2];
        if (::pipe(ends) != 0)
            return kNotNoted;
        ::close(ends[0]);
        const bool failed = ::write(ends[1], "x", 1) < 0;
        return failed && !StopRequested() ? kPipeFailed : kPipeWrote;
    });
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), kPipeFailed);
}

}  // namespace
#endif
