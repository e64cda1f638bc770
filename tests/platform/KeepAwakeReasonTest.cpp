// The reason an update gives the system for keeping the computer awake names
// the system, whose name may come from a peer: it must reach the bus (which
// refuses text that is not UTF-8) and the user's screen without control
// characters, and stay short.
#include "platform/KeepAwake.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(KeepAwakeReason, NamesTheSystemAsValidTextWithoutControlCharacters)
{
    const struct {
        const char* name;
        std::string systemName;
        std::string expected;
    } cases[] = {
        {"plain", "ALPHA", "Updating ALPHA"},
        {"UTF-8 kept", "K\xC3\xBC" "che", "Updating K\xC3\xBC" "che"},
        {"escape sequence and line end", "A\x1B[2JB\r\n", "Updating A?[2JB??"},
        {"delete and C1 control", "A\x7F" "B\xC2\x9B" "C", "Updating A?B??C"},
        {"invalid bytes", "A\xFF\xC3" "B\xE2\x82", "Updating A??B??"},
        {"overlong and surrogate", "\xC0\xAF\xED\xA0\x80", "Updating ?????"},
        {"empty", "", "Updating "},
        {"long names cut, never inside a character", std::string(63, 'x') + "\xC3\xBC" + "yz",
         "Updating " + std::string(63, 'x')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(NvKeepAwakeReason(c.systemName), c.expected);
    }
}

}  // namespace
