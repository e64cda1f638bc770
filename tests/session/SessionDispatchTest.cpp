// Delivery of records to sinks: sink numbers, pending records, broadcast
// records, and sinks that leave while the session is calling them.
#include "SessionFixture.h"

#include "protocol/NVQuery.h"

#include <gtest/gtest.h>

using namespace sessiontest;

namespace {

using SessionDispatch = SessionTest;

// A fresh session hands out 2 first. After 2 and 3, the loop draws 32763 more (4 through 32766),
// so the last is 32766; the next draw wraps to 1 and the one after is 2 again.
TEST_F(SessionDispatch, SinkNumbersRunFromTwoAndWrapPast32766ToOne)
{
    EXPECT_EQ(m_server->NextSinkNumber(), 2);
    EXPECT_EQ(m_server->NextSinkNumber(), 3);
    int16_t last = 3;
    for (int i = 0; i < 32763; ++i)
        last = m_server->NextSinkNumber();
    EXPECT_EQ(last, 32766);
    EXPECT_EQ(m_server->NextSinkNumber(), 1);
    EXPECT_EQ(m_server->NextSinkNumber(), 2);
}

TEST_F(SessionDispatch, SinksDrawTheirNumberFromTheCurrentSession)
{
    CRecordingSink first;
    CRecordingSink second;
    EXPECT_EQ(first.GetSinkNumber(), 2);
    EXPECT_EQ(second.GetSinkNumber(), 3);
    // The session itself keeps sink number 0 while the sinks it numbers count up from 2.
    EXPECT_EQ(m_server->GetSinkNumber(), 0);
    // With g_pServer cleared, a new sink has no session to draw from and stays at 0; the global is
    // then pointed back at the fixture's session.
    g_pServer = nullptr;
    CRecordingSink orphan;
    EXPECT_EQ(orphan.GetSinkNumber(), 0);
    g_pServer = m_server.get();
}

TEST_F(SessionDispatch, PollOfASessionNeverOpened)
{
    // With no connection, a general poll and a poll for number 0 report nothing rather than a lost
    // session.
    EXPECT_EQ(m_server->PumpMessages(10), NV_POLL_NOTHING);
    EXPECT_EQ(m_server->Poll(nullptr, 0, 10), NV_POLL_NOTHING);
    // A query never connects: for it the session is unusable.
    EXPECT_EQ(m_server->Poll(nullptr, 5, 10), NV_POLL_LOST);
}

TEST_F(SessionDispatch, TwoQueriesAnsweredInTheOppositeOrderEachGetTheirOwn)
{
    ConnectToPeer();
    CNVQuery first;
    CNVQuery second;
    // Distinct numbers are needed because the answers below are routed only by the sink number in
    // their header.
    ASSERT_NE(first.GetSinkNumber(), second.GetSinkNumber());
    // The peer answers before the questions are even read: second's first.
    ASSERT_TRUE(m_peer.Write(StringAnswer(second.GetSinkNumber(), 8121, "for second")));
    ASSERT_TRUE(m_peer.Write(StringAnswer(first.GetSinkNumber(), 8121, "for first")));

    CNVMSG request1(0, 8120);
    CNVMSG request2(0, 8120);
    CNVMSG* answer = nullptr;
    std::string text;
    // The answer for second is already buffered ahead of first's, so first's Ask must pass over it
    // and leave it for second's Ask.
    ASSERT_TRUE(first.Ask(&answer, request1));
    ASSERT_TRUE(answer->GetString(&text));
    EXPECT_EQ(text, "for first");
    ASSERT_TRUE(second.Ask(&answer, request2));
    ASSERT_TRUE(answer->GetString(&text));
    EXPECT_EQ(text, "for second");

    // Both requests went out with their own sink numbers.
    Bytes sent;
    // The peer reads the requests only after both answers are in, and they come in the order they
    // were asked.
    ASSERT_TRUE(m_peer.ReadRecord(&sent));
    EXPECT_EQ(sent, Image(first.GetSinkNumber(), 8120));
    ASSERT_TRUE(m_peer.ReadRecord(&sent));
    EXPECT_EQ(sent, Image(second.GetSinkNumber(), 8120));
}

TEST_F(SessionDispatch, RecordsForOtherSinksWaitUntilAGeneralPoll)
{
    ConnectToPeer();
    CRecordingSink step;
    m_server->RegisterSink(&step);
    CNVQuery query;
    // One record for the step, one for every sink (kAllSinks), then the query's answer last, so
    // both others sit ahead of it.
    ASSERT_TRUE(m_peer.Write(Image(step.GetSinkNumber(), 8003)));
    ASSERT_TRUE(m_peer.Write(Image(CNVMSG::kAllSinks, 9000)));
    ASSERT_TRUE(m_peer.Write(Image(query.GetSinkNumber(), 8121)));

    CNVMSG request(0, 8120);
    CNVMSG* answer = nullptr;
    // While Ask waits for its own answer, the two records in front of it are held back, not
    // delivered.
    ASSERT_TRUE(query.Ask(&answer, request));
    EXPECT_TRUE(step.events.empty()) << "delivered while the query waited";

    // A poll for the step's number takes only its own record.
    EXPECT_EQ(m_server->Poll(nullptr, step.GetSinkNumber(), 0), NV_POLL_HANDLED);
    ASSERT_EQ(step.events.size(), 1u);
    EXPECT_EQ(step.events[0].code, 8003);

    // The general poll hands the record for everybody to every sink.
    EXPECT_EQ(m_server->PumpMessages(0), NV_POLL_HANDLED);
    ASSERT_EQ(step.events.size(), 2u);
    EXPECT_EQ(step.events[1].code, 9000);
    // Once both held records are handed out, nothing is left to handle.
    EXPECT_EQ(m_server->PumpMessages(0), NV_POLL_NOTHING);
}

TEST_F(SessionDispatch, AGeneralPollDeliversWhatWasHeldBackForASink)
{
    // The update dialog's pumping makes only general polls: a notice for a
    // step that came in while a query waited must reach the step there.
    ConnectToPeer();
    CRecordingSink step;
    m_server->RegisterSink(&step);
    CNVQuery query;
    ASSERT_TRUE(m_peer.Write(Image(step.GetSinkNumber(), 8003)));
    ASSERT_TRUE(m_peer.Write(Image(query.GetSinkNumber(), 8121)));
    CNVMSG request(0, 8120);
    CNVMSG* answer = nullptr;
    ASSERT_TRUE(query.Ask(&answer, request));
    ASSERT_TRUE(step.events.empty());

    EXPECT_EQ(m_server->PumpMessages(0), NV_POLL_HANDLED);
    ASSERT_EQ(step.events.size(), 1u);
    EXPECT_EQ(step.events[0].code, 8003);
}

TEST_F(SessionDispatch, RecordsForUnknownOrNegativeSinksAreDropped)
{
    ConnectToPeer();
    CRecordingSink step;
    m_server->RegisterSink(&step);
    // -3 is negative and 4321 matches no registered sink; both are discarded. Only the third
    // reaches the step, and the pump ends in NOTHING rather than LOST, so dropping them keeps the
    // connection.
    ASSERT_TRUE(m_peer.Write(Image(-3, 8003)));
    ASSERT_TRUE(m_peer.Write(Image(4321, 8003)));
    ASSERT_TRUE(m_peer.Write(Image(step.GetSinkNumber(), 8003)));
    EXPECT_EQ(PumpUntilQuiet(), NV_POLL_NOTHING);
    ASSERT_EQ(step.events.size(), 1u);
    EXPECT_EQ(step.events[0].sink, step.GetSinkNumber());
}

// Deletes another sink from inside its own call, as a step may delete a
// query it owns.
class CDeletingSink : public CRecordingSink {
public:
    // Cleared after the delete, so a second delivery deletes nothing more.
    CRecordingSink* victim = nullptr;
    void OnMessage(CNVMSG& record) override
    {
        CRecordingSink::OnMessage(record);
        delete victim;
        victim = nullptr;
    }
};

TEST_F(SessionDispatch, ASinkDestroyedDuringABroadcastIsNotCalled)
{
    ConnectToPeer();
    CDeletingSink killer;
    auto* victim = new CRecordingSink;
    CRecordingSink survivor;
    killer.victim = victim;
    m_server->RegisterSink(&killer);
    // The victim is registered between the killer and the survivor, and it is deleted during the
    // killer's call in the same broadcast; the survivor must still be registered afterwards.
    m_server->RegisterSink(victim);
    m_server->RegisterSink(&survivor);

    ASSERT_TRUE(m_peer.Write(Image(CNVMSG::kAllSinks, 9000)));
    EXPECT_EQ(PumpUntilQuiet(), NV_POLL_NOTHING);  // ASan reports a call into the victim
    EXPECT_EQ(killer.events.size(), 1u);
    EXPECT_EQ(m_server->FindSink(survivor.GetSinkNumber()), &survivor);
}

TEST_F(SessionDispatch, ASinkThatUnregistersIsNotCalledAgain)
{
    ConnectToPeer();
    class COnceSink : public CRecordingSink {
    public:
        void OnMessage(CNVMSG& record) override
        {
            CRecordingSink::OnMessage(record);
            // Unregisters from inside its own delivery; records 2 (broadcast) and 3 (its number)
            // arrive later and must not reach it.
            g_pServer->UnregisterSink(this);
        }
    } once;
    m_server->RegisterSink(&once);
    ASSERT_TRUE(m_peer.Write(Image(once.GetSinkNumber(), 1)));
    ASSERT_TRUE(m_peer.Write(Image(CNVMSG::kAllSinks, 2)));
    ASSERT_TRUE(m_peer.Write(Image(once.GetSinkNumber(), 3)));
    EXPECT_EQ(PumpUntilQuiet(), NV_POLL_NOTHING);
    ASSERT_EQ(once.events.size(), 1u);
    EXPECT_EQ(once.events[0].code, 1);
}

// Asks a question from inside its own delivery, while the record that
// brought it there still sits at the front of the receive buffer.
class CAskingSink : public CRecordingSink {
public:
    CNVQuery* query = nullptr;
    std::string answerText;
    void OnMessage(CNVMSG& record) override
    {
        CRecordingSink::OnMessage(record);
        if (!query)
            return;
        // The pointer is cleared before asking, so deliveries made while this Ask waits do not
        // start a second question.
        CNVQuery* asking = query;
        query = nullptr;
        CNVMSG request(0, 14030);
        CNVMSG* answer = nullptr;
        if (asking->Ask(&answer, request))
            answer->GetString(&answerText);
    }
};

TEST_F(SessionDispatch, AQueryAskedFromInsideADeliveryKeepsTheStreamInStep)
{
    ConnectToPeer();
    CAskingSink step;
    m_server->RegisterSink(&step);
    CNVQuery query;
    step.query = &query;
    // A 5-byte payload makes this record 13 bytes, so the answer and the record after it start at
    // odd offsets in the receive buffer.
    Bytes stream = Image(step.GetSinkNumber(), 8003, {1, 2, 3, 4, 5});  // odd size on purpose
    const Bytes answer = StringAnswer(query.GetSinkNumber(), 14031, "nested");
    const Bytes after = Image(step.GetSinkNumber(), 8005, {9, 9, 9, 9});
    stream.insert(stream.end(), answer.begin(), answer.end());
    stream.insert(stream.end(), after.begin(), after.end());
    // All three records go in one write, so the nested Ask must take its answer from behind the
    // 8003 record still at the front. The 8005 record must still come out afterwards, in order.
    ASSERT_TRUE(m_peer.Write(stream));

    EXPECT_EQ(PumpUntilQuiet(), NV_POLL_NOTHING);
    EXPECT_EQ(step.answerText, "nested");
    ASSERT_EQ(step.events.size(), 2u);
    EXPECT_EQ(step.events[0].code, 8003);
    EXPECT_EQ(step.events[1].code, 8005);
    EXPECT_TRUE(m_server->IsConnected());
}

TEST_F(SessionDispatch, GarbageFromThePeerEndsTheConnection)
{
    struct Case {
        const char* name;
        Bytes bytes;
        bool peerCloses;
    };
    // The cases are a negative length, a 499992-byte payload (8 + 499992 = 500000 in all, past the
    // 499991-byte bound the framing tests set), a huge length, and a 12-byte length with only 3
    // bytes sent before the peer closes.
    const Case cases[] = {
        {"negative length", Image(2, 15, {}, -8), false},
        {"length 499992", Image(2, 15, {}, 499992), false},
        {"length 0x7FFFFFFF", Image(2, 15, {}, 0x7FFFFFFF), false},
        {"closed inside a record", Image(2, 15, {1, 2, 3}, 12), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case connects anew; the peer's Accept closes its previous connection first.
        ConnectToPeer();
        ASSERT_TRUE(m_peer.Write(c.bytes));
        if (c.peerCloses)
            m_peer.CloseConnection();
        EXPECT_EQ(PumpUntilQuiet(), NV_POLL_LOST);
        EXPECT_FALSE(m_server->IsConnected());
        // Closes the peer's side too, so the next case starts from a new connection.
        m_peer.CloseConnection();
    }
}

}  // namespace
