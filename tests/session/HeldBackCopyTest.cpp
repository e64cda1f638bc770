// A record held back for a later poll is kept as a copy; when the copy cannot
// be made the record is lost like one for an unknown sink, and nothing is
// delivered in its place.
//
// Record copies are made with the non-throwing new. This test program
// replaces it so that a test can make it fail for a while; otherwise it
// forwards to the ordinary new, as the library's own version does.
#include "SessionFixture.h"

#include <gtest/gtest.h>

#include <new>

namespace {

bool g_failNothrowNew = false;

}  // namespace

void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    if (g_failNothrowNew)
        return nullptr;
    try {
        return ::operator new(size);
    } catch (...) {
        return nullptr;
    }
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    if (g_failNothrowNew)
        return nullptr;
    try {
        return ::operator new[](size);
    } catch (...) {
        return nullptr;
    }
}

using namespace sessiontest;

namespace {

using HeldBackCopy = SessionTest;

TEST_F(HeldBackCopy, ARecordThatCannotBeCopiedIsDroppedAndTheStreamGoesOn)
{
    ConnectToPeer();
    CRecordingSink step;
    m_server->RegisterSink(&step);
    const int16_t otherSink = 77;  // what a query would be waiting for

    ASSERT_TRUE(m_peer.Write(Image(step.GetSinkNumber(), 8003, {1, 2, 3, 4})));
    g_failNothrowNew = true;
    int r = NV_POLL_HANDLED;
    for (int i = 0; i < 16 && r == NV_POLL_HANDLED; ++i)
        r = m_server->Poll(nullptr, otherSink, 10);
    g_failNothrowNew = false;
    EXPECT_EQ(r, NV_POLL_NOTHING);

    // The general poll finds nothing held back; the next record still comes.
    ASSERT_TRUE(m_peer.Write(Image(step.GetSinkNumber(), 8005)));
    EXPECT_EQ(PumpUntilQuiet(), NV_POLL_NOTHING);
    ASSERT_EQ(step.events.size(), 1u);
    EXPECT_EQ(step.events[0].code, 8005);
    EXPECT_TRUE(m_server->IsConnected());
}

}  // namespace
