// Peer text on its way to a terminal or a report: what the escaping keeps,
// what it shows as an escape, and that nothing it returns can act on a
// terminal or split a line or a tab-separated column.
#include "common/EscapeControls.h"

#include "common/CodePage.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(EscapeControls, ShowsControlsAsEscapesAndKeepsText)
{
    struct Case {
        std::string peer;
        std::string shown;
    };
    const std::vector<Case> cases{
        {"ALPHA", "ALPHA"},
        {"", ""},
        {"Müller 5.0.300.0 €", "Müller 5.0.300.0 €"},
        {"C:\\Norvane\\MONITOR.EXE", "C:\\Norvane\\MONITOR.EXE"},   // backslashes stay
        // A discovery name that would add a phantom row to a listing.
        {"X\tNC8\nEVIL (10.0.0.9:1)", "X\\tNC8\\nEVIL (10.0.0.9:1)"},
        {"line\r\n", "line\\r\\n"},
        // Terminal title, clear screen, red text.
        {"\x1b]0;owned\x07\x1b[2J\x1b[31mSystem Upgrade", "\\x1b]0;owned\\x07\\x1b[2J\\x1b[31mSystem Upgrade"},
        {std::string("a\0b", 3), "a\\x00b"},
        {"\x7f", "\\x7f"},
        {"\x01\x1f", "\\x01\\x1f"},
        // C1 controls as UTF-8 (CSI, and what code page byte 0x81 becomes).
        {"\xc2\x9b" "2J", "\\x9b2J"},
        {"\xc2\x81", "\\x81"},
        {"\xc2\xa0", "\xc2\xa0"},   // no-break space is text
        // Bytes that are no UTF-8: a raw C1 byte, a cut sequence, an overlong
        // slash, a surrogate.
        {"\x9b" "31m", "\\x9b31m"},
        {"ab\xe2\x82", "ab\\xe2\\x82"},
        {"\xc0\xaf", "\\xc0\\xaf"},
        {"\xed\xa0\x80", "\\xed\\xa0\\x80"},
        {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        EXPECT_EQ(EscapeControls(c.peer), c.shown);
    }
}

// Every byte value alone and after each lead byte: the result is valid
// UTF-8 without a single control character.
TEST(EscapeControls, NothingItReturnsIsAControlOrBrokenUtf8)
{
    std::vector<std::string> inputs;
    for (int a = 0; a < 256; ++a) {
        inputs.push_back(std::string(1, static_cast<char>(a)));
        for (int lead : {0xC2, 0xE0, 0xED, 0xF0, 0xF4})
            inputs.push_back(std::string{static_cast<char>(lead), static_cast<char>(a)});
    }
    for (const std::string& input : inputs) {
        const std::string shown = EscapeControls(input);
        size_t pos = 0;
        while (pos < shown.size()) {
            char32_t cp = 0;
            ASSERT_TRUE(DecodeUtf8(shown, &pos, &cp)) << "input byte " << static_cast<int>(input[0] & 0xFF);
            ASSERT_FALSE(cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) << "input byte " << static_cast<int>(input[0] & 0xFF);
        }
    }
}

}  // namespace
