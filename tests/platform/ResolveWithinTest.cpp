// A host-name lookup with a bound of its own: it runs on a thread of its own,
// so a name server that never answers costs the bound and no more, and the
// waiter is asked between looks whether to go on. The never-answering lookup
// is put in through the lookup hook; the fake clock passes the bound at once.
#include "platform/Clock.h"
#include "platform/Inet.h"
#include "platform/Socket.h"

#include <gtest/gtest.h>

#include <future>
#include <string>

namespace {

class ResolveWithin : public ::testing::Test {
protected:
    void TearDown() override
    {
        // The lookups left behind end now, and the system's is back.
        m_release.set_value();
        NvSetHostLookup(m_previous);
    }
    // A lookup that answers only once the test is over.
    void NeverAnswer()
    {
        std::shared_future<void> released = m_release.get_future().share();
        m_previous = NvSetHostLookup([released](const std::string&, uint32_t*) {
            released.wait();
            return static_cast<int>(NV_WSATRY_AGAIN);
        });
    }

    std::promise<void> m_release;
    NvHostLookup m_previous;
};

TEST_F(ResolveWithin, ALookupThatNeverAnswersEndsAtTheBoundOrWhenTheWaiterStops)
{
    NeverAnswer();
    struct Case {
        const char* name;
        int stopAtAsk;     // 0: never
        uint32_t minMs;
        uint32_t maxMs;
    };
    const Case cases[] = {
        {"waited out", 0, 21000, 21000 + 20},
        {"stopped by the waiter", 3, 20, 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CFakeClock clock(0xFFFFF000u);   // across the tick counter's wrap
        CScopedClock scoped(&clock);
        int asked = 0;
        uint32_t address = 0x01020304;
        const uint32_t start = GetTickCountMs();
        EXPECT_FALSE(NvResolveIPv4Within("service.example", &address, 21000,
                                         [&] { return ++asked != c.stopAtAsk; }));
        const uint32_t took = GetTickCountMs() - start;
        EXPECT_GE(took, c.minMs);
        EXPECT_LE(took, c.maxMs);
        EXPECT_EQ(NvLastSocketError(), NV_WSATRY_AGAIN);
        EXPECT_EQ(address, 0x01020304u) << "left alone";
        // Asked between looks all along, not once at the end.
        EXPECT_GE(asked, c.stopAtAsk != 0 ? c.stopAtAsk : 2000);
    }
}

TEST(ResolveWithinAnswered, AnAnswerOrAnErrorComesBackAsTheLookupGaveIt)
{
    struct Case {
        const char* name;
        int error;
        bool found;
    };
    const Case cases[] = {
        {"found", 0, true},
        {"no such host", NV_WSAHOST_NOT_FOUND, false},
        {"no IPv4 address", NV_WSANO_DATA, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const NvHostLookup previous = NvSetHostLookup([c](const std::string& host, uint32_t* address) {
            *address = host == "gateway.example" ? 0x0A0B0C0Du : 0;
            return c.error;
        });
        uint32_t address = 0;
        const bool found = NvResolveIPv4Within("gateway.example", &address, 5000, {});
        NvSetHostLookup(previous);
        EXPECT_EQ(found, c.found);
        if (found)
            EXPECT_EQ(address, 0x0A0B0C0Du);
        else
            EXPECT_EQ(NvLastSocketError(), c.error);
    }
    // And the system's own lookup behind it.
    uint32_t address = 0;
    ASSERT_TRUE(NvResolveIPv4Within("127.0.0.1", &address, 5000, {}));
    EXPECT_EQ(address, htonl(0x7F000001u));
}

} // namespace
