#include "protocol/CodePage.h"

#include <gtest/gtest.h>

#include <vector>

TEST(CodePage, ConvertsProgramTextToTheWireCodePage)
{
    struct Case {
        std::string utf8;
        std::string wire;
    };
    const Case cases[] = {
        {"Admin 1!~", "Admin 1!~"},
        {std::string("a\0b", 3), std::string("a\0b", 3)},
        {"\xC3\xA9\xC3\xBF\xC2\xA0", "\xE9\xFF\xA0"},
        {"\xE2\x82\xAC\xE2\x80\x9C\xC5\xB8", "\x80\x93\x9F"},
        {"\xD0\xBA\xF0\x9F\x98\x80", "??"},           // Cyrillic, emoji: not in the code page
        {"\xC2\x81", "\x81"},                         // undefined byte kept as its control
        {"a\xFF" "b", "a?b"},                         // invalid lead byte
        {"a\xC3", "a?"},                              // truncated at the end
        {"\xE2\x82" "x", "?x"},                       // broken sequence: one replacement
        {"\xC0\xAF\xED\xA0\x80", "?????"},            // overlong and encoded surrogate
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ToCodePage(c.utf8), c.wire) << c.utf8;
    }
}

TEST(CodePage, EveryByteSurvivesTheRoundTrip)
{
    std::string all;
    for (int i = 0; i < 256; ++i) {
        all.push_back(static_cast<char>(i));
    }
    const std::string text = FromCodePage(all);
    EXPECT_EQ(ToCodePage(text), all);
    EXPECT_EQ(FromCodePage("\x80\xE9"), "\xE2\x82\xAC\xC3\xA9");
    EXPECT_EQ(text.substr(0, 128), all.substr(0, 128));
}

TEST(CodePage, Utf16KeepsOnlyWhatTheCodePageCarries)
{
    struct Case {
        std::vector<uint8_t> utf16;
        std::string text;
    };
    const Case cases[] = {
        {{0x61, 0, 0x62, 0}, "ab"},
        {{0xAC, 0x20, 0xE9, 0x00}, "\xE2\x82\xAC\xC3\xA9"},
        {{0x3D, 0xD8, 0x00, 0xDE}, "?"},              // one pair, one replacement
        {{0x00, 0xDE, 0x61, 0x00}, "?a"},             // lone low surrogate
        {{0x3D, 0xD8, 0x61, 0x00}, "?a"},             // high surrogate without its pair
        {{0x61, 0x00, 0x62}, "a"},                    // odd trailing byte
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Utf16LeToCodePageText(c.utf16.data(), c.utf16.size()), c.text);
    }
}
