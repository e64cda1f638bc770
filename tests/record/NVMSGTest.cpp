/*
 * Tests CNVMSG records. A built record starts as an 8-byte little-endian header: a 16-bit sink
 * number, a 16-bit code and a 32-bit payload length. Put calls append fields at the cursor and pad
 * strings and raw bytes to a multiple of 4. Wrapping a received image copies nothing; Get calls
 * then read it back field by field through the same cursor. A failed read leaves the cursor and
 * the output alone and sets HasReadError; a failed string read also refuses every later string
 * read. Writing to a wrapped record leaves the received bytes unchanged. Clone and IsSameRequest
 * compare the code and payload but not the sink number.
 */
#include "protocol/NVMSG.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// The payload is everything between the 8-byte header and GetWireSize, so this is the payload as
// written so far.
Bytes PayloadOf(CNVMSG& msg)
{
    const uint8_t* image = msg.GetWireImage();
    return Bytes(image + CNVMSG::kHeaderSize, image + msg.GetWireSize());
}

// A received image of exactly header + payload bytes, so that any read past
// the payload is an ASan finding.
Bytes Image(int16_t sink, int16_t code, const Bytes& payload, int32_t lengthField)
{
    // The header is built byte by byte, low byte first, as the record writes it. For example, sink
    // 5 gives 05 00. The length field is passed separately from the payload so that cases can give
    // a length that does not match the bytes that follow.
    Bytes image = {static_cast<uint8_t>(sink & 0xFF), static_cast<uint8_t>((sink >> 8) & 0xFF),
                   static_cast<uint8_t>(code & 0xFF), static_cast<uint8_t>((code >> 8) & 0xFF)};
    // The length is cast to unsigned so that shifting a negative length is defined and yields its
    // two's-complement bytes. For example, -5 gives FB FF FF FF.
    const auto length = static_cast<uint32_t>(lengthField);
    for (int i = 0; i < 4; ++i) {
        image.push_back(static_cast<uint8_t>((length >> (8 * i)) & 0xFF));
    }
    image.insert(image.end(), payload.begin(), payload.end());
    return image;
}

// Sink 5 and code 15, with a length field that matches the payload exactly.
Bytes Image(const Bytes& payload)
{
    return Image(5, 15, payload, static_cast<int32_t>(payload.size()));
}

}  // namespace

// 0x1234 is stored as 34 12 and 8120 (0x1FB8) as B8 1F, followed by a zero payload length.
TEST(Record, NewRecordIsTheHeaderAlone)
{
    CNVMSG msg(0x1234, 8120);
    ASSERT_EQ(msg.GetWireSize(), 8);
    const uint8_t* image = msg.GetWireImage();
    EXPECT_EQ(Bytes(image, image + 8), (Bytes{0x34, 0x12, 0xB8, 0x1F, 0, 0, 0, 0}));
}

TEST(Record, FieldWritersProduceTheWireEncoding)
{
    struct Case {
        const char* name;
        std::function<bool(CNVMSG&)> write;
        Bytes payload;
    };
    const uint8_t five[5] = {1, 2, 3, 4, 5};
    // Strings are a 4-byte count followed by the text, padded to 4 bytes: "abc" takes 4+3+1, while
    // "abcd" needs no pad. UTF-8 text is stored as code-page bytes, so the count is 2 here, not
    // the 5 UTF-8 bytes. Integers are 4 bytes, so they are never padded: 348 = 0x15C is stored as
    // 5C 01 00 00.
    const Case cases[] = {
        {"string abc", [](CNVMSG& m) { return m.PutString("abc"); },
         {3, 0, 0, 0, 'a', 'b', 'c', 0}},
        {"empty string", [](CNVMSG& m) { return m.PutString(""); }, {0, 0, 0, 0}},
        {"string of four", [](CNVMSG& m) { return m.PutString("abcd"); },
         {4, 0, 0, 0, 'a', 'b', 'c', 'd'}},
        {"string in the code page", [](CNVMSG& m) { return m.PutString("\xC3\xA9\xE2\x82\xAC"); },
         {2, 0, 0, 0, 0xE9, 0x80, 0, 0}},
        {"five raw bytes", [&](CNVMSG& m) { return m.PutBytes(five, 5); },
         {1, 2, 3, 4, 5, 0, 0, 0}},
        {"no raw bytes", [&](CNVMSG& m) { return m.PutBytes(five, 0); }, {}},
        {"integers, unpadded", [](CNVMSG& m) { return m.PutInt(-2) && m.PutInt(348); },
         {0xFE, 0xFF, 0xFF, 0xFF, 0x5C, 0x01, 0, 0}},
    };
    for (const Case& c : cases) {
        CNVMSG msg(1, 27);
        ASSERT_TRUE(c.write(msg)) << c.name;
        EXPECT_EQ(PayloadOf(msg), c.payload) << c.name;
        EXPECT_EQ(msg.GetPayloadLength(), static_cast<int32_t>(c.payload.size())) << c.name;
        // Each write advances the cursor to the end of the payload, so the next Put appends.
        EXPECT_EQ(msg.GetCursor(), msg.GetPayloadLength()) << c.name;
    }
}

// A negative count, or a null pointer with a non-zero count, is refused and nothing is appended.
TEST(Record, RefusesImpossibleRawByteWrites)
{
    CNVMSG msg(1, 14000);
    const uint8_t one = 7;
    EXPECT_FALSE(msg.PutBytes(&one, -1));
    EXPECT_FALSE(msg.PutBytes(nullptr, 4));
    EXPECT_EQ(msg.GetPayloadLength(), 0);
}

TEST(Record, BufferGrowsInStepsOf64)
{
    struct Case {
        int32_t hint;
        int32_t capacity;
    };
    // ((needed payload + 8) / 64) * 64 + 64
    const Case hints[] = {{0, 64}, {55, 64}, {56, 128}, {256, 320}};
    // Worked through the formula: a hint of 55 gives (63/64)*64+64 = 64, and 56 gives
    // (64/64)*64+64 = 128. A hint of 256 gives (264/64)*64+64 = 320.
    for (const Case& c : hints) {
        EXPECT_EQ(CNVMSG(0, 27, c.hint).GetCapacity(), c.capacity) << c.hint;
    }

    CNVMSG msg(0, 14000);
    for (int i = 0; i < 14; ++i) {
        ASSERT_TRUE(msg.PutInt(i));
    }
    EXPECT_EQ(msg.GetCapacity(), 64) << "56 payload bytes + header fill 64 exactly";
    // The fifteenth integer needs 60+8 = 68 bytes, and (68/64)*64+64 = 128.
    ASSERT_TRUE(msg.PutInt(14));
    EXPECT_EQ(msg.GetCapacity(), 128);
    // Rewind puts the cursor back at the start of the payload so the same record can be read.
    msg.Rewind();
    for (int32_t i = 0, value = -1; i < 15; ++i) {
        ASSERT_TRUE(msg.GetInt(&value));
        EXPECT_EQ(value, i) << "contents survive the move to a larger buffer";
    }
}

// The image is fetched again after each change rather than reusing the pointer taken earlier. The
// length field reads 4 and 0x01020304 appears as 04 03 02 01.
TEST(Record, WireImageFollowsChangesToTheRecord)
{
    CNVMSG msg(3, 16);
    msg.GetWireImage();
    ASSERT_TRUE(msg.PutInt(0x01020304));
    const uint8_t* image = msg.GetWireImage();
    EXPECT_EQ(Bytes(image, image + 12), (Bytes{3, 0, 16, 0, 4, 0, 0, 0, 4, 3, 2, 1}));

    msg.SetSinkNumber(-2);
    image = msg.GetWireImage();
    EXPECT_EQ(Bytes(image, image + 4), (Bytes{0xFE, 0xFF, 16, 0}));
    EXPECT_EQ(msg.GetSinkNumber(), -2);
}

TEST(Record, ReadsEveryFieldKindBack)
{
    CNVMSG msg(9, 8121);
    ASSERT_TRUE(msg.PutString("5.2 Build 737.0 Rel"));
    ASSERT_TRUE(msg.PutInt(6));
    const uint8_t raw[3] = {0xAA, 0x34, 0x12};
    ASSERT_TRUE(msg.PutBytes(raw, 3));
    // The image is copied into a separate buffer first, so the wrapped record reads bytes that the
    // builder no longer controls.
    Bytes image(msg.GetWireImage(), msg.GetWireImage() + msg.GetWireSize());

    CNVMSG received(image.data());
    EXPECT_EQ(received.GetSinkNumber(), 9);
    EXPECT_EQ(received.GetCode(), 8121);
    std::string text;
    int32_t type = 0;
    uint8_t byte = 0;
    int16_t word = 0;
    ASSERT_TRUE(received.GetString(&text));
    EXPECT_EQ(text, "5.2 Build 737.0 Rel");
    ASSERT_TRUE(received.GetInt(&type));
    EXPECT_EQ(type, 6);
    // The three raw bytes were padded to four, but GetByte advances by only one byte. The
    // following GetShort therefore reads 34 12 at an odd offset.
    ASSERT_TRUE(received.GetByte(&byte));
    EXPECT_EQ(byte, 0xAA);
    ASSERT_TRUE(received.GetShort(&word)) << "16-bit reads need no alignment";
    EXPECT_EQ(word, 0x1234);
    received.Rewind();
    ASSERT_TRUE(received.GetString(&text));
    EXPECT_EQ(text, "5.2 Build 737.0 Rel");
}

// A count with its top bit set marks UTF-16LE text, and the low bits count bytes, not characters.
// For example, 0x80000004 covers 61 00 62 00. Characters outside the code page become '?', and the
// padding after the text is skipped.
TEST(Record, ReadsUtf16StringsByTheirTopBit)
{
    struct Case {
        const char* name;
        Bytes payload;
        std::string text;
        int32_t cursorAfter;
    };
    const Case cases[] = {
        {"ab", {0x04, 0, 0, 0x80, 0x61, 0, 0x62, 0}, "ab", 8},
        {"odd count padded", {0x02, 0, 0, 0x80, 0xE9, 0x00, 0, 0, 0x11, 0, 0, 0}, "\xC3\xA9", 8},
        {"outside the code page", {0x06, 0, 0, 0x80, 0x3A, 0x04, 0xAC, 0x20, 0x3D, 0xD8, 0, 0},
         "?\xE2\x82\xAC?", 12},
        {"8-bit text in the code page", {0x02, 0, 0, 0, 0x80, 0x41, 0, 0}, "\xE2\x82\xAC" "A", 8},
        // The last field may arrive without padding; the cursor stays inside.
        {"unpadded at the end", {0x01, 0, 0, 0, 'x'}, "x", 5},
    };
    // In "odd count padded" the cursor stops at 8 and does not consume the trailing 0x11. In
    // "unpadded at the end" it stops at 5, the payload's end, not at 8.
    for (const Case& c : cases) {
        Bytes image = Image(c.payload);
        CNVMSG msg(image.data());
        std::string text;
        ASSERT_TRUE(msg.GetString(&text)) << c.name;
        EXPECT_EQ(text, c.text) << c.name;
        EXPECT_EQ(msg.GetCursor(), c.cursorAfter) << c.name;
    }
}

// Each lambda returns true if the read succeeded or if it changed the output. EXPECT_FALSE
// therefore checks both things at once. The counts 0x7FFFFFFF and 0xFFFFFFFF check that a huge
// count is refused rather than wrapping past the end.
TEST(Record, FailedReadsLeaveTheCursorAndTheOutputAlone)
{
    struct Case {
        const char* name;
        Bytes payload;
        std::function<bool(CNVMSG&)> read;
    };
    const Case cases[] = {
        {"int with 3 left", {1, 2, 3}, [](CNVMSG& m) { int32_t v = 77; return m.GetInt(&v) || v != 77; }},
        {"short with 1 left", {1}, [](CNVMSG& m) { int16_t v = 77; return m.GetShort(&v) || v != 77; }},
        {"byte with none left", {}, [](CNVMSG& m) { uint8_t v = 77; return m.GetByte(&v) || v != 77; }},
        {"string count past the end", {5, 0, 0, 0, 'a', 'b', 'c', 'd'},
         [](CNVMSG& m) { std::string s = "keep"; return m.GetString(&s) || s != "keep"; }},
        {"string count near the int32 limit", {0xFF, 0xFF, 0xFF, 0x7F, 'a', 0, 0, 0},
         [](CNVMSG& m) { std::string s; return m.GetString(&s); }},
        {"utf-16 count near the int32 limit", {0xFF, 0xFF, 0xFF, 0xFF, 'a', 0, 0, 0},
         [](CNVMSG& m) { std::string s; return m.GetString(&s); }},
        {"string without its length", {1, 0},
         [](CNVMSG& m) { std::string s; return m.GetString(&s); }},
    };
    for (const Case& c : cases) {
        Bytes image = Image(c.payload);
        CNVMSG msg(image.data());
        EXPECT_FALSE(c.read(msg)) << c.name;
        EXPECT_EQ(msg.GetCursor(), 0) << c.name;
        EXPECT_TRUE(msg.HasReadError()) << c.name;
    }
}

TEST(Record, FailedStringReadLatchesOnlyStringReads)
{
    // A length that runs past the end, then a valid string "ok".
    CNVMSG built(1, 15);
    // GetString takes this 64 as a string count, but only the 8 bytes of "ok" follow it, so the
    // read fails.
    ASSERT_TRUE(built.PutInt(64));
    ASSERT_TRUE(built.PutString("ok"));
    Bytes image(built.GetWireImage(), built.GetWireImage() + built.GetWireSize());

    CNVMSG msg(image.data());
    std::string text;
    EXPECT_FALSE(msg.GetString(&text));
    int32_t skipped = 0;
    // The cursor stayed at 0 after the failed string read, so the integer read gets the 64 and
    // moves the cursor to 4.
    ASSERT_TRUE(msg.GetInt(&skipped)) << "integer reads ignore the latch";
    EXPECT_EQ(skipped, 64);
    EXPECT_FALSE(msg.GetString(&text)) << "a valid string after a failed one is refused";
    msg.Rewind();
    EXPECT_FALSE(msg.GetString(&text)) << "rewinding does not clear the latch";
}

TEST(Record, WrapsOnlyHeadersWithAPlausibleLength)
{
    struct Case {
        int32_t lengthField;
        bool wrapped;
    };
    // Lengths from 0 to 500000 are accepted. Anything negative or larger turns the record into
    // sink -1 and code -1 with an empty payload, and reads from it fail.
    const Case cases[] = {{-1, false}, {INT32_MIN, false}, {500001, false}, {500000, true}, {0, true}};
    for (const Case& c : cases) {
        // A refused length gets only the 8 header bytes in the image, so wrapping must not touch
        // the payload it claims.
        Bytes image = Image(7, 8121, Bytes(c.wrapped ? static_cast<size_t>(c.lengthField) : 0), c.lengthField);
        CNVMSG msg(image.data());
        EXPECT_EQ(msg.GetSinkNumber(), c.wrapped ? 7 : -1) << c.lengthField;
        EXPECT_EQ(msg.GetCode(), c.wrapped ? 8121 : -1) << c.lengthField;
        EXPECT_EQ(msg.GetPayloadLength(), c.wrapped ? c.lengthField : 0) << c.lengthField;
        if (!c.wrapped) {
            const uint8_t* header = msg.GetWireImage();
            EXPECT_EQ(Bytes(header, header + 8), (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}));
            int32_t value = 0;
            EXPECT_FALSE(msg.GetInt(&value));
        }
    }
}

TEST(Record, ChangingAWrappedRecordLeavesTheReceivedImageAlone)
{
    Bytes image = Image(4, 15, {1, 0, 0, 0}, 4);
    const Bytes original = image;
    CNVMSG msg(image.data());
    // The record returns the received buffer itself until it is changed.
    EXPECT_EQ(msg.GetWireImage(), image.data()) << "wrapping copies nothing";

    msg.SetSinkNumber(0x7FFF);
    int32_t value = 0;
    ASSERT_TRUE(msg.GetInt(&value));
    // The write goes at cursor 4, after the integer just read. It moves the record to its own
    // buffer, and the new length field reads 8.
    ASSERT_TRUE(msg.PutInt(2));
    EXPECT_EQ(image, original);
    const uint8_t* now = msg.GetWireImage();
    EXPECT_EQ(Bytes(now, now + msg.GetWireSize()), (Bytes{0xFF, 0x7F, 15, 0, 8, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0}));

    // Writing at a rewound cursor cuts the payload there, even when the
    // received image is larger than the new buffer.
    Bytes large = Image(Bytes(200, 0xAB));
    CNVMSG rewritten(large.data());
    // The cursor is still 0, so the payload becomes the single integer 9 with length 4. The 200
    // received bytes are dropped.
    ASSERT_TRUE(rewritten.PutInt(9));
    now = rewritten.GetWireImage();
    EXPECT_EQ(Bytes(now, now + rewritten.GetWireSize()), (Bytes{5, 0, 15, 0, 4, 0, 0, 0, 9, 0, 0, 0}));
}

TEST(Record, CloneIsAnIndependentCopyThatMatchesAsTheSameRequest)
{
    CNVMSG original(12, 14030);
    ASSERT_TRUE(original.PutString("\\Norvane\\_GATEWAY.EXE"));
    // The clone starts with its cursor at 0, whatever the original's cursor is.
    std::unique_ptr<CNVMSG> copy(original.Clone());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->GetSinkNumber(), 12);
    EXPECT_EQ(copy->GetCursor(), 0);
    // Equality needs the same code and the same payload bytes: a different code, a different
    // string or an extra field each breaks it. Changing the sink number does not.
    EXPECT_TRUE(copy->IsSameRequest(original));

    copy->SetSinkNumber(13);
    EXPECT_TRUE(copy->IsSameRequest(original)) << "the sink number does not count";
    EXPECT_EQ(original.GetSinkNumber(), 12);

    CNVMSG otherCode(12, 14028);
    ASSERT_TRUE(otherCode.PutString("\\Norvane\\_GATEWAY.EXE"));
    EXPECT_FALSE(otherCode.IsSameRequest(original));
    CNVMSG otherText(12, 14030);
    ASSERT_TRUE(otherText.PutString("\\Norvane\\_GATEWAY.EXF"));
    EXPECT_FALSE(otherText.IsSameRequest(original));
    CNVMSG longer(12, 14030);
    ASSERT_TRUE(longer.PutString("\\Norvane\\_GATEWAY.EXE"));
    ASSERT_TRUE(longer.PutInt(0));
    EXPECT_FALSE(longer.IsSameRequest(original));

    // A 5-byte payload would be padded to 8 if it were written, but the clone keeps all 13
    // received bytes as they are.
    Bytes odd = Image({1, 2, 3, 4, 5});
    CNVMSG received(odd.data());
    std::unique_ptr<CNVMSG> oddCopy(received.Clone());
    ASSERT_NE(oddCopy, nullptr);
    EXPECT_EQ(Bytes(oddCopy->GetWireImage(), oddCopy->GetWireImage() + oddCopy->GetWireSize()), odd)
        << "a received payload of any length is copied without padding";

    // The -5 length is refused when the image is wrapped, so the clone copies the empty record:
    // sink -1 and a bare 8-byte header.
    Bytes bad = Image(1, 2, {}, -5);
    CNVMSG empty(bad.data());
    std::unique_ptr<CNVMSG> emptyCopy(empty.Clone());
    ASSERT_NE(emptyCopy, nullptr);
    EXPECT_EQ(emptyCopy->GetSinkNumber(), -1);
    EXPECT_EQ(emptyCopy->GetWireSize(), 8);
}
