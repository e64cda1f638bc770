// The request/answer rules of CNVQuery over a session on the fake clock.
#include "SessionFixture.h"

#include "protocol/NVQuery.h"

#include <gtest/gtest.h>

using namespace sessiontest;

namespace {

using Query = SessionTest;

// A query whose answer is delivered slowly: the fake clock moves on by
// deliveryMs while the answer is being handed over.
class CSlowQuery : public CNVQuery {
public:
    CSlowQuery(CFakeClock& clock, uint32_t deliveryMs) : m_clock(clock), m_deliveryMs(deliveryMs) {}
    void OnMessage(CNVMSG& record) override
    {
        CNVQuery::OnMessage(record);
        m_clock.Advance(m_deliveryMs);
    }

private:
    CFakeClock& m_clock;
    uint32_t m_deliveryMs;
};

TEST_F(Query, TimeIsCheckedBeforeADeliveredAnswerIsLookedAt)
{
    struct Case {
        uint32_t deliveryMs;
        bool answered;
    };
    for (const Case c : {Case{4999, true}, Case{5000, false}}) {
        SCOPED_TRACE(c.deliveryMs);
        ConnectToPeer();
        CSlowQuery query(m_clock, c.deliveryMs);
        ASSERT_TRUE(m_peer.Write(Image(query.GetSinkNumber(), 8121)));
        CNVMSG request(0, 8120);
        CNVMSG* answer = nullptr;
        EXPECT_EQ(query.Ask(&answer, request), c.answered);
        // Either way the query has left the session.
        EXPECT_EQ(m_server->FindSink(query.GetSinkNumber()), nullptr);
    }
}

TEST_F(Query, NoAnswerFailsAfterTheTimeOut)
{
    ConnectToPeer();
    for (uint32_t timeout : {5000u, 30000u}) {
        SCOPED_TRACE(timeout);
        CNVQuery query;
        query.SetTimeout(timeout);
        CNVMSG request(0, 14030);
        CNVMSG* answer = nullptr;
        const uint32_t start = GetTickCountMs();
        EXPECT_FALSE(query.Ask(&answer, request));
        const uint32_t waited = GetTickCountMs() - start;
        EXPECT_GE(waited, timeout);
        EXPECT_LT(waited, timeout + 2 * CNVQuery::kPollMs);
        // A late answer finds no sink and is dropped.
        ASSERT_TRUE(m_peer.Write(Image(query.GetSinkNumber(), 14031)));
        EXPECT_EQ(PumpUntilQuiet(), NV_POLL_NOTHING);
    }
}

TEST_F(Query, FailuresAreReportedAtOnce)
{
    struct Case {
        const char* name;
        Bytes answer;        // written before the question; may be empty
        bool peerCloses;
        bool connected;      // the session is connected when asking
    };
    const int16_t sink = 2;  // the first number a fresh session hands out
    const Case cases[] = {
        {"not connected", {}, false, false},
        {"connection closed while waiting", {}, true, true},
        {"right sink, other code (rejection)", Image(sink, 13), false, true},
        {"answer cut off by the peer", Image(sink, 28, {1, 2}, 16), true, true},
        {"framing error while waiting", Image(sink, 28, {}, -1), false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        if (c.connected) {
            ConnectToPeer();
        }
        CNVQuery query;
        ASSERT_EQ(query.GetSinkNumber(), sink);
        if (!c.answer.empty()) {
            ASSERT_TRUE(m_peer.Write(c.answer));
        }
        if (c.peerCloses)
            m_peer.CloseConnection();
        CNVMSG request(0, 27);
        CNVMSG* answer = nullptr;
        const uint32_t start = GetTickCountMs();
        EXPECT_FALSE(query.Ask(&answer, request));
        EXPECT_LT(GetTickCountMs() - start, query.GetTimeout());
        m_peer.CloseConnection();
    }
}

TEST_F(Query, AskingAgainReplacesTheAnswer)
{
    ConnectToPeer();
    CNVQuery query;
    CNVMSG request(0, 14030);
    CNVMSG* answer = nullptr;
    std::string text;
    for (const char* expected : {"first", "second"}) {
        ASSERT_TRUE(m_peer.Write(StringAnswer(query.GetSinkNumber(), 14031, expected)));
        ASSERT_TRUE(query.Ask(&answer, request));
        ASSERT_TRUE(answer->GetString(&text));
        EXPECT_EQ(text, expected);
    }
}

TEST_F(Query, AnAnswerWithABrokenStringIsDeliveredAndReadsFail)
{
    ConnectToPeer();
    CNVQuery query;
    // String length 100 with 4 bytes behind it.
    ASSERT_TRUE(m_peer.Write(Image(query.GetSinkNumber(), 15, {100, 0, 0, 0, 'a', 'b', 'c', 'd'})));
    CNVMSG request(0, 14);
    CNVMSG* answer = nullptr;
    ASSERT_TRUE(query.Ask(&answer, request));
    std::string text;
    EXPECT_FALSE(answer->GetString(&text));
    EXPECT_TRUE(m_server->IsConnected());
}

TEST_F(Query, ARecordForEverySinkIsNeverTheAnswer)
{
    ConnectToPeer();
    CNVQuery query;
    CNVMSG request(0, 8120);
    ASSERT_TRUE(query.Send(request));
    // Between the question and the wait, a general poll hands a record for
    // every sink to the registered query; it carries the very code expected.
    ASSERT_TRUE(m_peer.Write(StringAnswer(CNVMSG::kAllSinks, 8121, "for everybody")));
    EXPECT_EQ(PumpUntilQuiet(), NV_POLL_NOTHING);

    ASSERT_TRUE(m_peer.Write(StringAnswer(query.GetSinkNumber(), 8121, "the answer")));
    CNVMSG* answer = nullptr;
    ASSERT_TRUE(query.Wait(&answer, nullptr));
    std::string text;
    ASSERT_TRUE(answer->GetString(&text));
    EXPECT_EQ(text, "the answer");
}

TEST_F(Query, AnAbortingSinkEndsTheWait)
{
    ConnectToPeer();
    CNVQuery query;
    CNVMSG request(0, 8120);
    ASSERT_TRUE(query.Send(request));
    CLineSink abort;
    abort.keepGoing = false;
    CNVMSG* answer = nullptr;
    EXPECT_FALSE(query.Wait(&answer, &abort));
    EXPECT_EQ(abort.asked, 1);
    EXPECT_EQ(m_server->FindSink(query.GetSinkNumber()), nullptr);
}

}  // namespace
