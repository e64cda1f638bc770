// The reason an update gives the system for keeping the computer awake names
// the system, whose name may come from a peer: it must reach the bus (which
// refuses text that is not UTF-8) and the user's screen without control
// characters, and stay short.
#include "update/UpdateDlg.h"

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
        {"a name of the code page kept", "K\xC3\xBC" "che", "Updating K\xC3\xBC" "che"},
        {"escape sequence and line end", "A\x1B[2JB\r\n", "Updating A?[2JB??"},
        {"delete and C1 controls", "A\x7F" "B\xC2\x81" "C\xC2\x9B", "Updating A?B?C?"},
        {"invalid byte, text outside the code page", "\xFF" "A\xE2\x98\x83", "Updating ?A?"},
        {"empty", "", "Updating "},
        {"long names cut, never inside a character", std::string(63, 'x') + "\xC3\xBC" + "yz",
         "Updating " + std::string(63, 'x')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(KeepAwakeReason(c.systemName), c.expected);
    }
}

}  // namespace
