/*
 * Tests CGatewayConnection, which takes a fixed preamble and then framed records through Receive
 * and answers them according to CGatewaySettings. Due bytes come out through Output and must be
 * acknowledged with Sent. Each record is an 8-byte header of 16-bit sink, 16-bit code and 32-bit
 * payload length, followed by the payload, and an answer carries its request's sink. A login is
 * checked against the last challenge the connection issued, and the tests compute it with
 * ReferenceLoginResponse from a fixed challenge handed to the connection. The connection holds the
 * settings by pointer, so switches changed between calls take effect on an open connection.
 */
#include "protocol/NVMSG.h"
#include "sim/GatewayConnection.h"
#include "sim/LoginCheck.h"

#include <gtest/gtest.h>

#include "sim/ReferenceResponse.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace {

const std::string kChallenge = "q7Rz0LmPa4XcVb2N";

// Copies the record's current wire image, header included, into a vector.
std::vector<uint8_t> Image(CNVMSG& record)
{
    const uint8_t* p = record.GetWireImage();
    return std::vector<uint8_t>(p, p + record.GetWireSize());
}

// A record with no payload, which is how each plain request is sent.
std::vector<uint8_t> Request(int16_t sink, int16_t code)
{
    CNVMSG record(sink, code);
    return Image(record);
}

// Builds a login in the layout LoginParts spells out field by field, with the 16 response bytes
// taken from the given response; an all-zero response makes the hello.
std::vector<uint8_t> Login(int16_t sink, const CLoginResponse& response, const std::string& name = "Local Config")
{
    CNVMSG record(sink, 27, 256);
    record.PutInt(348);
    record.PutInt(3);
    record.PutString(name);
    record.PutInt(16);
    record.PutBytes(response.data(), 16);
    record.PutInt(2);
    return Image(record);
}

std::vector<uint8_t> Preamble()
{
    return std::vector<uint8_t>(kGatewayPreamble, kGatewayPreamble + kGatewayPreambleSize);
}

std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> parts)
{
    std::vector<uint8_t> all;
    for (const auto& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

struct Answer {
    int code;
    int sink;
    std::vector<uint8_t> payload;
};

// Cuts a byte stream into records (the stream comes from the sim, whose
// frames are well formed unless a fault says otherwise).
std::vector<Answer> Records(const std::vector<uint8_t>& bytes)
{
    std::vector<Answer> out;
    size_t at = 0;
    // Header fields are copied in host byte order. The loop stops at a frame whose header or
    // payload is incomplete or whose length is negative, so a trailing partial record is left
    // unread.
    while (bytes.size() - at >= 8) {
        int32_t length = 0;
        std::memcpy(&length, bytes.data() + at + 4, 4);
        // Comparing against the bytes left, instead of adding at + 8 + length, keeps a huge length
        // from overflowing the check.
        if (length < 0 || bytes.size() - at - 8 < static_cast<size_t>(length))
            break;
        int16_t sink = 0;
        int16_t code = 0;
        std::memcpy(&sink, bytes.data() + at, 2);
        std::memcpy(&code, bytes.data() + at + 2, 2);
        const auto payload = bytes.begin() + static_cast<std::ptrdiff_t>(at + 8);
        out.push_back(Answer{code, sink, std::vector<uint8_t>(payload, payload + length)});
        at += 8 + static_cast<size_t>(length);
    }
    return out;
}

class GatewayConnection : public ::testing::Test {
protected:
    // Every connection built from this fixture expects the password "s3cret".
    GatewayConnection() { settings.password = "s3cret"; }

    bool Feed(const std::vector<uint8_t>& bytes, uint32_t now = 1000)
    {
        return connection.Receive(bytes.data(), bytes.size(), now);
    }
    // Everything due at `now`, as if the socket took it all.
    std::vector<uint8_t> Drain(uint32_t now = 1000)
    {
        std::vector<uint8_t> out = connection.Output(now);
        // Acknowledging every returned byte makes the next Output start after them; unacknowledged
        // bytes are offered again, as the close-after-bytes test shows.
        connection.Sent(out.size());
        return out;
    }

    CGatewaySettings settings;
    // The challenge source always returns kChallenge, so tests can compute the expected login
    // response in advance.
    CGatewayConnection connection{&settings, nullptr, [] { return kChallenge; }};
};

TEST_F(GatewayConnection, AnswersEachRequestWithItsSinkNumber)
{
    struct Case {
        const char* what;
        std::vector<uint8_t> record;
        int expectedCode;  // 0: no answer
    };
    const CLoginResponse zero{};
    // Code 14 is answered with 15 and other codes n with n + 1, except those that get no answer:
    // 16, 14000, the hello, 0x7FFF (whose n + 1 does not fit in 16 bits) and negative codes.
    const Case cases[] = {
        {"challenge", Request(5, 14), 15},
        {"keep-alive", Request(0, 16), 0},
        {"file chunk", Request(9, 14000), 0},
        {"other request n gets n + 1", Request(9, 14030), 14031},
        {"hello (all-zero response)", Login(0, zero, "5.2 Build 737.0 Rel"), 0},
        {"version", Request(12, 8120), 8121},
        {"no representable answer code", Request(9, 0x7FFF), 0},
        {"negative code", Request(9, -3), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh connection per case keeps one case's challenge or state from reaching the next.
        CGatewayConnection fresh{&settings, nullptr, [] { return kChallenge; }};
        const auto all = Concat({Preamble(), c.record});
        ASSERT_TRUE(fresh.Receive(all.data(), all.size(), 0));
        const std::vector<Answer> answers = Records(fresh.Output(0));
        if (c.expectedCode == 0) {
            EXPECT_TRUE(answers.empty());
            continue;
        }
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers[0].code, c.expectedCode);
        int16_t sink = 0;
        std::memcpy(&sink, c.record.data(), 2);
        EXPECT_EQ(answers[0].sink, sink);
    }
}

TEST_F(GatewayConnection, VersionAnswerCarriesTheConfiguredFields)
{
    settings.versionText = "4.0.222.0";
    settings.type = 7;
    settings.subtype = 2;
    settings.versionInts = {10, 20, 30, 40};
    ASSERT_TRUE(Feed(Concat({Preamble(), Request(3, 8120)})));
    std::vector<uint8_t> out = Drain();
    CNVMSG answer(out.data());
    std::string text;
    int32_t v[6] = {};
    ASSERT_TRUE(answer.GetString(&text));
    for (int32_t& x : v)
        ASSERT_TRUE(answer.GetInt(&x));
    EXPECT_EQ(text, "4.0.222.0");
    // The answer is the text followed by six integers: type, the four versionInts, then subtype.
    EXPECT_EQ((std::vector<int32_t>(v, v + 6)), (std::vector<int32_t>{7, 10, 20, 30, 40, 2}));
}

TEST_F(GatewayConnection, LoginIsCheckedAgainstTheLastChallenge)
{
    struct Case {
        const char* what;
        bool askChallengeFirst;
        std::string password;  // the client's
        bool refuseLogin;
        int expectedCode;
    };
    // 28 is the acceptance and 13 the refusal; a login with no challenge before it is refused even
    // with the right password, and so is any login while refuseLogin is set.
    const Case cases[] = {
        {"right password", true, "s3cret", false, 28},
        {"wrong password", true, "s3creT", false, 13},
        {"no challenge asked", false, "s3cret", false, 13},
        {"refuse-login switch", true, "s3cret", true, 13},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        settings.refuseLogin = c.refuseLogin;
        CGatewayConnection fresh{&settings, nullptr, [] { return kChallenge; }};
        std::vector<uint8_t> bytes = Preamble();
        if (c.askChallengeFirst)
            bytes = Concat({bytes, Request(4, 14)});
        // The response is computed from the client's password, so only the right one matches what
        // the connection expects.
        bytes = Concat({bytes, Login(6, ReferenceLoginResponse(c.password, kChallenge))});
        ASSERT_TRUE(fresh.Receive(bytes.data(), bytes.size(), 0));
        const std::vector<Answer> answers = Records(fresh.Output(0));
        ASSERT_FALSE(answers.empty());
        EXPECT_EQ(answers.back().code, c.expectedCode);
        EXPECT_EQ(answers.back().sink, 6);
    }
}

TEST_F(GatewayConnection, ChallengeIsSentAsAStringAndPasswordsMatchOnTheirFirst16Bytes)
{
    // The configured and client passwords differ only after byte 16, and the login is still
    // accepted, so only the first 16 bytes count.
    settings.password = "0123456789abcdefTAIL-ONE";
    ASSERT_TRUE(Feed(Concat({Preamble(), Request(4, 14)})));
    std::vector<uint8_t> out = Drain();
    CNVMSG answer(out.data());
    std::string challenge;
    ASSERT_TRUE(answer.GetString(&challenge));
    EXPECT_EQ(challenge, kChallenge);
    ASSERT_TRUE(Feed(Login(6, ReferenceLoginResponse("0123456789abcdefOTHER", challenge))));
    EXPECT_EQ(Records(Drain()).at(0).code, 28);
}

// A login record built field by field, so that any field can be wrong.
struct LoginParts {
    int32_t magic = 348;
    int32_t clientType = 3;
    std::string name = "Local Config";
    // -1000 is a marker meaning "use the name's size"; any other value is written as given, so the
    // length can disagree with the name.
    int32_t nameLength = -1000;  // -1000: the name's length
    uint8_t padByte = 0;
    int32_t responseLength = 16;
    bool zeroResponse = false;   // the hello
    bool withTrailer = true;
    int32_t trailer = 2;
    std::string extra;           // bytes after the trailer
};

// Writes each integer little-endian and pads the name to a 4-byte boundary with padByte. It then
// takes the header from an empty CNVMSG and patches its length to the payload's size. Since 12
// bytes come before the name, "Local Config" (12) needs no padding while "Configurator!" (13) gets
// 3 pad bytes.
std::vector<uint8_t> LoginFrom(const LoginParts& p, const CLoginResponse& response, int16_t sink = 6)
{
    std::vector<uint8_t> payload;
    auto putInt = [&](int32_t v) {
        for (int i = 0; i < 4; ++i)
            payload.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i)));
    };
    putInt(p.magic);
    putInt(p.clientType);
    putInt(p.nameLength == -1000 ? static_cast<int32_t>(p.name.size()) : p.nameLength);
    payload.insert(payload.end(), p.name.begin(), p.name.end());
    while (payload.size() % 4 != 0)
        payload.push_back(p.padByte);
    putInt(p.responseLength);
    for (uint8_t b : response)
        payload.push_back(p.zeroResponse ? 0 : b);
    if (p.withTrailer)
        putInt(p.trailer);
    payload.insert(payload.end(), p.extra.begin(), p.extra.end());
    CNVMSG record(sink, 27, static_cast<int32_t>(payload.size()));
    std::vector<uint8_t> image = Image(record);
    const int32_t length = static_cast<int32_t>(payload.size());
    // Written in host byte order, matching how Records reads the length back.
    std::memcpy(image.data() + 4, &length, 4);
    image.insert(image.end(), payload.begin(), payload.end());
    return image;
}

TEST_F(GatewayConnection, OnlyAWholeWellFormedLoginRecordIsAccepted)
{
    struct Case {
        const char* what;
        LoginParts parts;
        int expectedCode;  // 0: no answer
    };
    auto with = [](auto change) {
        LoginParts p;
        change(p);
        return p;
    };
    // Every case asks for a challenge first, so answers[0] is 15 and the login's answer, if any,
    // is second. Client type -1 is accepted in a real login but refused in a hello, and a hello
    // without its trailer is refused too.
    const Case cases[] = {
        {"the login", LoginParts{}, 28},
        {"a reconnect's login keeps client type -1", with([](LoginParts& p) { p.clientType = -1; }), 28},
        {"the hello",
         with([](LoginParts& p) {
             p.name = "5.2 Build 737.0 Rel";
             p.zeroResponse = true;
         }),
         0},
        {"a hello with client type -1",
         with([](LoginParts& p) {
             p.clientType = -1;
             p.zeroResponse = true;
         }),
         13},
        {"a hello without its trailer",
         with([](LoginParts& p) {
             p.zeroResponse = true;
             p.withTrailer = false;
         }),
         13},
        {"another first integer", with([](LoginParts& p) { p.magic = 347; }), 13},
        {"client type below -1", with([](LoginParts& p) { p.clientType = -2; }), 13},
        {"empty client name", with([](LoginParts& p) { p.name.clear(); }), 13},
        {"name running past the record", with([](LoginParts& p) { p.nameLength = 400; }), 13},
        {"UTF-16 name", with([](LoginParts& p) { p.nameLength = static_cast<int32_t>(0x8000000C); }), 13},
        {"NUL inside the name", with([](LoginParts& p) { p.name = std::string("Local\0Config", 12); }), 13},
        {"padding not zero", with([](LoginParts& p) { p.name = "Configurator!"; p.padByte = 'x'; }), 13},
        {"response length 15", with([](LoginParts& p) { p.responseLength = 15; }), 13},
        {"trailer 1", with([](LoginParts& p) { p.trailer = 1; }), 13},
        {"no trailer", with([](LoginParts& p) { p.withTrailer = false; }), 13},
        {"bytes after the trailer", with([](LoginParts& p) { p.extra = std::string(4, '\0'); }), 13},
    };
    const CLoginResponse right = ReferenceLoginResponse("s3cret", kChallenge);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CGatewayConnection fresh{&settings, nullptr, [] { return kChallenge; }};
        const auto bytes = Concat({Preamble(), Request(4, 14), LoginFrom(c.parts, right)});
        ASSERT_TRUE(fresh.Receive(bytes.data(), bytes.size(), 0));
        const std::vector<Answer> answers = Records(fresh.Output(0));
        ASSERT_FALSE(answers.empty());
        EXPECT_EQ(answers[0].code, 15);
        if (c.expectedCode == 0) {
            // An accepted hello leaves only the challenge answer.
            EXPECT_EQ(answers.size(), 1u);
            continue;
        }
        ASSERT_EQ(answers.size(), 2u);
        EXPECT_EQ(answers[1].code, c.expectedCode);
        EXPECT_EQ(answers[1].sink, 6);
    }
}

TEST_F(GatewayConnection, PreambleAndRecordsMayArriveByteByByte)
{
    const std::vector<uint8_t> all = Concat({Preamble(), Request(5, 8120), Request(6, 8204)});
    // All but the last byte go in one at a time; each call must succeed even mid-preamble or
    // mid-header.
    for (size_t i = 0; i + 1 < all.size(); ++i)
        ASSERT_TRUE(Feed({all[i]})) << "byte " << i;
    EXPECT_EQ(Records(Drain()).size(), 1u);  // the second record lacks its last byte
    ASSERT_TRUE(Feed({all.back()}));
    const std::vector<Answer> answers = Records(Drain());
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].code, 8205);
}

TEST_F(GatewayConnection, BadStreamsCloseAtOnce)
{
    std::vector<uint8_t> badPreamble = Preamble();
    badPreamble[7] = 'x';
    std::vector<uint8_t> negative = Request(1, 8120);
    negative[4] = negative[5] = negative[6] = negative[7] = 0xFF;
    auto withLength = [](int32_t length) {
        std::vector<uint8_t> r = Request(1, 8120);
        std::memcpy(r.data() + 4, &length, 4);
        return r;
    };
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        bool closes;
    };
    // A wrong preamble byte closes after only 8 bytes, without waiting for the rest. The size
    // limit counts header plus payload: a length of 499992 gives 500000 bytes and closes, while
    // 499991 gives 499999 and waits.
    const Case cases[] = {
        {"wrong preamble byte", std::vector<uint8_t>(badPreamble.begin(), badPreamble.begin() + 8), true},
        {"negative payload length", Concat({Preamble(), negative}), true},
        {"total of 500000 bytes", Concat({Preamble(), withLength(499992)}), true},
        {"total of 499999 bytes waits for the rest", Concat({Preamble(), withLength(499991)}), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CGatewayConnection fresh{&settings, nullptr, [] { return kChallenge; }};
        // Receive returns false exactly when the connection has decided to close.
        EXPECT_EQ(fresh.Receive(c.bytes.data(), c.bytes.size(), 0), !c.closes);
        EXPECT_EQ(fresh.ShouldClose(), c.closes);
    }
}

TEST_F(GatewayConnection, DelayedAnswerIsHeldUntilDueAndLaterAnswersOvertakeIt)
{
    settings.delayMs[8120] = 7000;
    // At now 1000 a 7000 ms delay makes the 8120 answer due at 8000, while the challenge answer
    // queued after it goes out at once.
    ASSERT_TRUE(Feed(Concat({Preamble(), Request(5, 8120), Request(6, 14)}), 1000));
    std::vector<Answer> now = Records(Drain(1000));
    ASSERT_EQ(now.size(), 1u);
    EXPECT_EQ(now[0].code, 15);
    uint32_t due = 0;
    ASSERT_TRUE(connection.NextDue(&due));
    EXPECT_EQ(due, 8000u);
    // Nothing comes out one millisecond early.
    EXPECT_TRUE(Drain(7999).empty());
    std::vector<Answer> later = Records(Drain(8000));
    ASSERT_EQ(later.size(), 1u);
    EXPECT_EQ(later[0].code, 8121);
    EXPECT_EQ(later[0].sink, 5);
}

TEST_F(GatewayConnection, SilencingSwitchesKeepTheConnectionOpen)
{
    // never drops only the named code's answer; quiet, set later on the same connection, silences
    // every answer.
    settings.never.insert(8120);
    ASSERT_TRUE(Feed(Concat({Preamble(), Request(5, 8120), Request(6, 8204)})));
    std::vector<Answer> answers = Records(Drain());
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].code, 8205);

    settings.quiet = true;
    ASSERT_TRUE(Feed(Concat({Request(7, 14), Request(8, 8204)})));
    EXPECT_TRUE(Drain().empty());
    EXPECT_FALSE(connection.ShouldClose());
}

TEST_F(GatewayConnection, MalformedAnswersHaveTheAnnouncedShape)
{
    struct Case {
        EMalformedKind kind;
        std::vector<uint8_t> expected;
    };
    // Each expected image is compared whole with the first output, and its first two bytes keep
    // the request's sink 5.
    const Case cases[] = {
        {EMalformedKind::kNegativeLength, {5, 0, 0xB9, 0x1F, 0xFF, 0xFF, 0xFF, 0xFF}},
        {EMalformedKind::kHugeLength, {5, 0, 0xB9, 0x1F, 0x20, 0xA1, 0x07, 0x00}},
        {EMalformedKind::kBadString, {5, 0, 0xB9, 0x1F, 8, 0, 0, 0, 0, 1, 0, 0, 'a', 'b', 'c', 'd'}},
    };
    for (const Case& c : cases) {
        settings.malformed[8120] = c.kind;
        CGatewayConnection fresh{&settings, nullptr, [] { return kChallenge; }};
        const auto all = Concat({Preamble(), Request(5, 8120)});
        ASSERT_TRUE(fresh.Receive(all.data(), all.size(), 0));
        EXPECT_EQ(fresh.Output(0), c.expected);
    }
    // The string really does run past the payload for the program's reader.
    std::vector<uint8_t> image = MalformedAnswer(EMalformedKind::kBadString, 5, 8121);
    CNVMSG wrapped(image.data());
    std::string text;
    EXPECT_FALSE(wrapped.GetString(&text));
}

TEST_F(GatewayConnection, CloseAfterRecordsAnswersTheEarlierOnesFirst)
{
    // Four records arrive but only the first two are answered, and ShouldClose turns true only
    // after those answers have been drained.
    settings.closeAfterRecords = 3;
    ASSERT_TRUE(Feed(Concat({Preamble(), Request(1, 14), Request(2, 8120), Request(3, 8204), Request(4, 8204)})));
    EXPECT_FALSE(connection.ShouldClose());
    const std::vector<Answer> answers = Records(Drain());
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[1].code, 8121);
    EXPECT_TRUE(connection.ShouldClose());
}

TEST_F(GatewayConnection, CloseAfterBytesCutsTheStreamThere)
{
    settings.closeAfterBytes = 12;  // the 8-byte 15 header and 4 bytes of its payload
    ASSERT_TRUE(Feed(Concat({Preamble(), Request(1, 14), Request(2, 8120)})));
    const std::vector<uint8_t> first = connection.Output(1000);
    ASSERT_EQ(first.size(), 12u);
    // Only 5 of the 12 bytes are acknowledged, so the next Output offers the other 7, and the
    // close waits until they too are sent.
    connection.Sent(5);
    EXPECT_FALSE(connection.ShouldClose());
    EXPECT_EQ(connection.Output(1000).size(), 7u);
    connection.Sent(7);
    EXPECT_TRUE(connection.ShouldClose());
}

TEST_F(GatewayConnection, RebootRequestDropsTheConnection)
{
    // The 8184 request drops the connection: the 8120 before it is answered and the one after it
    // is not.
    ASSERT_TRUE(Feed(Concat({Preamble(), Request(1, 8120), Request(2, 8184), Request(3, 8120)})));
    EXPECT_EQ(Records(Drain()).size(), 1u);
    EXPECT_TRUE(connection.ShouldClose());
}

TEST(RecordLog, WritesCodeAndSinkOfEveryReceivedRecordButNoPayload)
{
    char path[] = "/tmp/nvsimlog.XXXXXX";
    const int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    ::close(fd);
    {
        // The inner scope ends the connection and the log before the file is read back.
        CGatewaySettings settings;
        settings.password = "hunter22";
        CRecordLog log;
        ASSERT_TRUE(log.Open(path));
        CGatewayConnection connection{&settings, &log, [] { return kChallenge; }};
        const auto all = Concat({Preamble(), Request(4, 14), Login(6, ReferenceLoginResponse("hunter22", kChallenge)),
                                 Request(0, 16)});
        ASSERT_TRUE(connection.Receive(all.data(), all.size(), 0));
    }
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    ::unlink(path);
    // One "code sink" line per received record in arrival order, including the keep-alive that
    // gets no answer; no password or response bytes appear.
    EXPECT_EQ(text.str(), "14 4\n27 6\n16 0\n");
}

} // namespace
