// The gateway's file requests against a real store on a temporary root.
#include "sim/StoreFixture.h"

#include <gtest/gtest.h>

#include <set>

#include <functional>

namespace {

using simtest::CStoreFixture;
using simtest::Reply;

// Adds each byte as an unsigned value from 0 to 255, the same way the expected sums are formed. A
// plain char would make bytes of 128 and more negative. For example, "old" gives 111 + 108 + 100 =
// 319.
uint32_t ByteSum(const std::string& bytes)
{
    uint32_t sum = 0;
    for (char c : bytes)
        sum += static_cast<uint8_t>(c);
    return sum;
}

// Adds nothing to CStoreFixture. It exists so these tests carry the GatewayFiles suite name while
// each one gets the fixture's temporary root and helpers.
class GatewayFiles : public CStoreFixture {};

// Every case maps one name through MapStorePath against the two seeded files. Either separator is
// accepted, doubled or leading backslashes collapse, and existing entries match regardless of
// case. A create may name a new last part only under a folder that exists. "..", ".", drive
// prefixes, a colon inside a part and an embedded NUL are all refused.
TEST_F(GatewayFiles, NamesMapUnderTheRootIgnoringCaseOrAreRefused)
{
    // The seeded files give the case-insensitive lookups real entries to match against.
    WriteHost("FONTS/ARIAL.TTF", "a");
    WriteHost("Hard Disk/NK.BIN", "n");
    // The NUL case is built with an explicit length of 9, so the zero byte stays inside the name
    // instead of ending the literal.
    const struct {
        std::string name;
        NvResolveFor purpose;
        const char* expected;  // under the root; nullptr: refused
    } cases[] = {
        {"FONTS\\ARIAL.TTF", NV_RESOLVE_EXISTING, "FONTS/ARIAL.TTF"},
        {"FONTS/arial.ttf", NV_RESOLVE_EXISTING, "FONTS/ARIAL.TTF"},
        {"\\fonts\\\\Arial.TTF", NV_RESOLVE_EXISTING, "FONTS/ARIAL.TTF"},
        {"\\Hard Disk\\NK.BIN", NV_RESOLVE_EXISTING, "Hard Disk/NK.BIN"},
        {"\\hard disk\\New.Bin", NV_RESOLVE_CREATE, "Hard Disk/New.Bin"},
        {"..\\x", NV_RESOLVE_CREATE, nullptr},
        {"FONTS\\..\\..\\x", NV_RESOLVE_CREATE, nullptr},
        {"FONTS\\.\\ARIAL.TTF", NV_RESOLVE_EXISTING, nullptr},
        {"C:\\x", NV_RESOLVE_CREATE, nullptr},
        {"FONTS\\C:x", NV_RESOLVE_CREATE, nullptr},
        {std::string("FONTS\\A\0B", 9), NV_RESOLVE_CREATE, nullptr},
        {"\\MISSING\\NEW.TXT", NV_RESOLVE_CREATE, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The sentinel shows two things: a refused name leaves the output string as it was, and an
        // accepted name overwrites it.
        std::string host = "untouched";
        // MapStorePath's return value must equal whether the case expects a path at all.
        EXPECT_EQ(MapStorePath(m_root, c.name, c.purpose, &host), c.expected != nullptr);
        // An accepted name must produce the same full path that Host builds from the expected
        // relative path.
        EXPECT_EQ(host, c.expected ? Host(c.expected) : "untouched");
    }
}

// Announces 5 bytes and sends them in two chunks. Until the last announced byte arrives, the old
// file stays readable and Check still reports it. Bytes past the announced length are dropped, and
// no partial file remains afterwards.
TEST_F(GatewayFiles, TransferReplacesTheFileOnlyOnceComplete)
{
    WriteHost("FONTS/ARIAL.TTF", "old");
    // The literal is split after "\x80" so the hex escape does not swallow the following letters
    // a, b and c.
    const std::string content = "\xFF\x80" "abc";  // bytes of 128 and more count as unsigned
    // The lowercase name still resolves onto the existing upper-case file.
    ASSERT_TRUE(Begin(14032, "fonts\\arial.ttf", 5));
    // Only 2 of the 5 announced bytes are sent, so the transfer is still open.
    Chunk(content.substr(0, 2));
    EXPECT_EQ(ReadHost("FONTS/ARIAL.TTF"), "old");
    // Check answers {size, sum}, still for the old content: {3, 319}.
    EXPECT_EQ(Check("FONTS\\ARIAL.TTF"), (std::vector<int32_t>{3, static_cast<int32_t>(ByteSum("old"))}));
    Chunk(content.substr(2) + "XYZ");  // the last three bytes lie past the announced length
    EXPECT_EQ(ReadHost("FONTS/ARIAL.TTF"), content);
    // The size is 5, not 8, and the sum is 255 + 128 + 97 + 98 + 99 = 677. Extra bytes count in
    // neither.
    EXPECT_EQ(Check("\\FONTS\\ARIAL.TTF"), (std::vector<int32_t>{5, 255 + 128 + 'a' + 'b' + 'c'}));
    // Tree lists every entry under the root. Seeing only these two shows that no temporary file
    // was left behind.
    EXPECT_EQ(Tree(), (std::vector<std::string>{"FONTS", "FONTS/ARIAL.TTF"}));
    // A missing file reads as size 0 and sum 0.
    EXPECT_EQ(Check("FONTS\\NONE.TTF"), (std::vector<int32_t>{0, 0}));
}

// Each case interrupts a 10-byte transfer after its first 4 bytes in a different way. The old file
// must survive, and no partial file may appear.
TEST_F(GatewayFiles, UnfinishedTransferLeavesTheOldFileAndNoPartialFile)
{
    const struct {
        const char* what;
        std::function<void()> end;
    } cases[] = {
        {"the connection ends", [this] { Connect(); }},
        {"another transfer begins",
         [this] {
             // This transfer of 2 bytes completes and writes B.TXT legitimately. That is why B.TXT
             // is removed before each case and filtered out of the tree afterwards.
             ASSERT_TRUE(Begin(14032, "\\B.TXT", 2));
             Chunk("xy");
         }},
        {"the cut switch closes the connection",
         [this] {
             // With 4 bytes already in, this chunk brings the total to 8, past the cut that
             // AtBytes(6) set for the 10-byte transfer.
             Chunk("5678");  // 8 bytes reach the cut at 6
             // Reaching the cut makes the connection ask to be closed. The test then follows the
             // request with a fresh Connect.
             EXPECT_TRUE(m_connection->ShouldClose());
             Connect();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the B.TXT written by the second case, so every case starts from the same tree.
        std::filesystem::remove_all(Host("B.TXT"));
        WriteHost("FONTS/ARIAL.TTF", "old");
        // The cut is armed before Connect, so the transfer opened on the new connection is subject
        // to it.
        m_cut.AtBytes(6);
        Connect();
        ASSERT_TRUE(Begin(14032, "FONTS\\ARIAL.TTF", 10));
        Chunk("1234");
        // 4 bytes stay below the cut at 6, so the connection must not want to close yet.
        EXPECT_FALSE(m_connection->ShouldClose());
        c.end();
        // Switching the cut off keeps the stray chunk and the next case free of it.
        m_cut.Off();
        Chunk("90");  // a stray chunk with no transfer open goes nowhere
        EXPECT_EQ(ReadHost("FONTS/ARIAL.TTF"), "old");
        std::vector<std::string> tree = Tree();
        // Drops B.TXT from the listing, since only the second case creates it.
        tree.erase(std::remove(tree.begin(), tree.end(), "B.TXT"), tree.end());
        EXPECT_EQ(tree, (std::vector<std::string>{"FONTS", "FONTS/ARIAL.TTF"}));
    }
}

// LimitFor(n) gives the byte count at which a transfer of n bytes is cut, or -1 when the transfer
// runs to its end. Random(seed) draws these decisions from a sequence that repeats for equal
// seeds.
TEST(TransferCut, CutsOnlyInsideTheTransferAndRandomCutsRepeatWithTheSeed)
{
    CTransferCut cut;
    // A cut that was never configured cuts nothing.
    EXPECT_EQ(cut.LimitFor(100), -1);
    cut.AtBytes(5);
    EXPECT_EQ(cut.LimitFor(6), 5);
    // A cut at 5 only applies to transfers longer than 5 bytes. A 5-byte transfer has already
    // finished by then.
    EXPECT_EQ(cut.LimitFor(5), -1);  // the transfer completes before the fifth byte's cut
    CTransferCut again;
    // Two separate instances get the same seed, so their draws must match one for one.
    cut.Random(42);
    again.Random(42);
    // Some transfers are cut, at varying points inside them; others pass.
    std::set<int64_t> cutPoints;
    int passed = 0;
    // Runs 50 draws for a 1000-byte transfer. Each result must lie between -1 and 999 and must
    // equal the other instance's draw.
    for (int i = 0; i < 50; ++i) {
        const int64_t n = cut.LimitFor(1000);
        EXPECT_GE(n, -1);
        EXPECT_LT(n, 1000);
        EXPECT_EQ(again.LimitFor(1000), n);
        if (n < 0)
            ++passed;
        else
            cutPoints.insert(n);
    }
    // The random mode must let at least one transfer pass and must cut at two or more distinct
    // points, not always at the same byte.
    EXPECT_GT(passed, 0);
    EXPECT_GT(cutPoints.size(), 1u);
    // A zero-length transfer is never cut, even in random mode.
    EXPECT_EQ(cut.LimitFor(0), -1);
}

// With a length of 0 there are no chunks to wait for. Begin alone must replace the old content
// with an empty regular file and leave no temporary file behind.
TEST_F(GatewayFiles, EmptyTransferCompletesAtOnce)
{
    WriteHost("X.DAT", "old");
    ASSERT_TRUE(Begin(14032, "\\X.DAT", 0));
    EXPECT_EQ(ReadHost("X.DAT"), "");
    EXPECT_TRUE(std::filesystem::is_regular_file(Host("X.DAT")));
    EXPECT_EQ(Tree(), (std::vector<std::string>{"X.DAT"}));
}

// Repeats the steps of an OS image upload. The image is checked, a folder request sets the
// connection's storage folder, and a bare name is uploaded into that folder. A move request with
// two names then puts the upload over the image.
TEST_F(GatewayFiles, ImageLandsInTheStorageFolderAndIsMovedOverTheImage)
{
    WriteHost("Hard Disk2/NK.BIN", "old image");
    // The OS image step's sequence.
    EXPECT_EQ(Check("\\Hard Disk2\\NK.BIN", 14042), (std::vector<int32_t>{9, static_cast<int32_t>(ByteSum("old image"))}));
    // After this request, bare names in later transfers resolve inside this folder instead of the
    // root.
    ASSERT_EQ(Named(14012, "\\Hard Disk2").size(), 1u);
    // The bare name lands in the storage folder set just before, as the next check shows.
    ASSERT_TRUE(Begin(14020, "_NK.BIN", 3));
    Chunk("new");
    EXPECT_EQ(ReadHost("Hard Disk2/_NK.BIN"), "new");
    // The record's first argument is the sink that the reply must come back to. The first string
    // names the image; the second names the uploaded file that is moved over it.
    CNVMSG move(9, 14044);
    move.PutString("\\Hard Disk2\\NK.BIN");
    move.PutString("\\Hard Disk2\\_NK.BIN");
    const std::vector<Reply> moved = Send(move);
    ASSERT_EQ(moved.size(), 1u);
    // The single reply carries code 14045 and goes back to sink 9 from the request.
    EXPECT_EQ(moved[0].code, 14045);
    EXPECT_EQ(moved[0].sink, 9);
    EXPECT_EQ(ReadHost("Hard Disk2/NK.BIN"), "new");
    // After the move only the image remains; the uploaded name is gone.
    EXPECT_EQ(Tree(), (std::vector<std::string>{"Hard Disk2", "Hard Disk2/NK.BIN"}));
    // Without an uploaded temporary file there is nothing to move: no answer.
    EXPECT_TRUE(Send(move).empty());

    // A new connection has no storage folder yet: a bare name lands in the root.
    Connect();
    // On the fresh connection no folder request has been made, so the same kind of bare name
    // resolves under the root.
    ASSERT_TRUE(Begin(14020, "BOARD.HEX", 1));
    Chunk("h");
    EXPECT_EQ(ReadHost("BOARD.HEX"), "h");
}

// A folder request creates at most one missing level. A path whose parent is missing gets no
// answer and creates nothing. Once the parent exists, the child can be made.
TEST_F(GatewayFiles, FolderChecksMakeOneLevel)
{
    EXPECT_TRUE(Named(14028, "APPLET\\ICONS").empty());
    EXPECT_FALSE(std::filesystem::exists(Host("APPLET")));
    ASSERT_EQ(Named(14028, "APPLET").size(), 1u);
    // The parent is matched regardless of case, and the answer goes to sink 11 with code 14029.
    const std::vector<Reply> r = Named(14028, "applet\\ICONS", 11);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].code, 14029);
    EXPECT_EQ(r[0].sink, 11);
    EXPECT_TRUE(std::filesystem::is_directory(Host("APPLET/ICONS")));
    EXPECT_EQ(Named(14028, "APPLET").size(), 1u);  // an existing folder is fine
}

// Every request here must be refused without an answer. The tree must be exactly as before, and
// nothing may appear beside the root.
TEST_F(GatewayFiles, RefusedRequestsGetNoAnswerAndTouchNothing)
{
    WriteHost("FONTS/ARIAL.TTF", "a");
    const std::vector<std::string> before = Tree();
    EXPECT_TRUE(Named(14030, "..\\x").empty());
    EXPECT_TRUE(Named(14042, "C:\\NK.BIN").empty());
    EXPECT_TRUE(Named(14028, "..\\escape").empty());
    // A trailing "." part is refused here as well, not only inside a path.
    EXPECT_TRUE(Named(14012, "\\Hard Disk\\.").empty());
    EXPECT_TRUE(Named(14028, "FONTS\\ARIAL.TTF").empty());  // a file, not a folder
    EXPECT_FALSE(Begin(14032, "MISSING\\F.TXT", 1));
    EXPECT_FALSE(Begin(14032, "FONTS", 1));        // a folder, not a file
    EXPECT_FALSE(Begin(14032, "..\\F.TXT", 1));
    EXPECT_FALSE(Begin(14032, "\\F.TXT", 4, 5));   // the two lengths differ
    // A negative length is refused even when both lengths agree.
    EXPECT_FALSE(Begin(14032, "\\F.TXT", -1, -1));
    EXPECT_EQ(Tree(), before);
    // Checks that the ".." folder request did not create a folder in the root's parent.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(m_root).parent_path() / "escape"));
}

// Each fault switch changes what Check or Begin answers. The file itself is not changed, and
// turning a switch off restores normal answers.
TEST_F(GatewayFiles, FaultSwitchesShapeTheFileAnswers)
{
    WriteHost("A.DLL", "abc");
    const int32_t sum = static_cast<int32_t>(ByteSum("abc"));
    m_settings.badCheck = EBadCheck::kWrongSum;
    // The kWrongSum switch reports the true size with the sum off by one: {3, 295}.
    EXPECT_EQ(Check("A.DLL"), (std::vector<int32_t>{3, sum + 1}));
    m_settings.badCheck = EBadCheck::kShort;
    // The kShort switch leaves out the sum and answers with the size alone.
    EXPECT_EQ(Check("A.DLL", 14042), (std::vector<int32_t>{3}));
    m_settings.badCheck = EBadCheck::kOff;
    m_settings.refuseTransfer = true;
    // While transfers are refused, Begin fails for both transfer codes.
    EXPECT_FALSE(Begin(14032, "A.DLL", 1));
    EXPECT_FALSE(Begin(14020, "A.DLL", 1));
    // With no transfer open, the chunk writes nothing, so the file keeps "abc".
    Chunk("z");
    EXPECT_EQ(ReadHost("A.DLL"), "abc");
    m_settings.refuseTransfer = false;
    EXPECT_TRUE(Begin(14032, "A.DLL", 1));
}

// One history request is read at time 1000, and Output is then polled every 100 ms up to 3000.
// Notices may appear only on the 200 ms pace and must go to the requesting sink 42. Normal runs 0,
// 25, 50, 75, 100 at 1000 to 1800 and stops. Stall stops before 100. Repeat keeps sending 100 at
// every pace point up to 3000, 11 notices in all.
TEST(HistoryProgress, NoticesFollowThePaceToTheRequestingSink)
{
    const struct {
        EHistoryMode mode;
        std::vector<int32_t> percents;  // one per 200 ms from the request on, for 2 s
    } cases[] = {
        {EHistoryMode::kNormal, {0, 25, 50, 75, 100}},
        {EHistoryMode::kStall, {0, 25, 50, 75}},
        {EHistoryMode::kRepeat, {0, 25, 50, 75, 100, 100, 100, 100, 100, 100, 100}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.mode));
        // Each mode gets fresh settings and a fresh connection, so no pace state carries over
        // between cases.
        CGatewaySettings settings;
        settings.historyPaceMs = 200;
        settings.historyMode = c.mode;
        CGatewayConnection connection(&settings, nullptr, [] { return std::string("c"); });
        // The input is the gateway preamble followed by a single request record from sink 42.
        // Receive takes all of it at time 1000.
        std::vector<uint8_t> bytes(kGatewayPreamble, kGatewayPreamble + kGatewayPreambleSize);
        CNVMSG request(42, 14034);
        bytes.insert(bytes.end(), request.GetWireImage(), request.GetWireImage() + request.GetWireSize());
        ASSERT_TRUE(connection.Receive(bytes.data(), bytes.size(), 1000));
        std::vector<int32_t> percents;
        for (uint32_t now = 1000; now <= 3000; now += 100) {
            // Replies parses the bytes currently waiting in Output at this time.
            for (const Reply& r : simtest::Replies(connection.Output(now))) {
                EXPECT_EQ(r.code, 8003);
                EXPECT_EQ(r.sink, 42);
                EXPECT_FALSE(r.text.empty());
                // The 100 ms polling would catch a notice that fell between pace points.
                EXPECT_EQ(now % 200, 0u) << "notice off its pace at " << now;
                percents.push_back(r.ints.at(0));
            }
            // Acknowledges everything waiting at this time, so the next poll does not see the same
            // notices again.
            connection.Sent(connection.Output(now).size());
        }
        EXPECT_EQ(percents, c.percents);
    }
}

} // namespace
