#include "update/NVFile.h"

#include "platform/TempTree.h"

#include <gtest/gtest.h>
#include <functional>
#include <numeric>
#include <string>
#include <vector>

namespace {

class NVFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_tree.Ok());
        m_tree.MakeFolder("drive_c");
    }
    void Write(const std::string& name, const std::string& content) const { m_tree.WriteFile("drive_c/" + name, content); }
    std::string Content(const std::string& name) const { return m_tree.ReadFile("drive_c/" + name); }

    CTempTree m_tree;
};

// A plain reference sum, one byte at a time.
uint32_t ByteSum(const std::string& bytes)
{
    uint32_t sum = 0;
    for (const char c : bytes)
        sum += static_cast<unsigned char>(c);
    return sum;
}

std::string Pattern(size_t size)
{
    std::string bytes(size, '\0');
    uint32_t x = 12345;
    for (char& c : bytes) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 23);
    }
    return bytes;
}

TEST_F(NVFileTest, ChecksumIsTheByteSumAndLeavesTheFileOpenAtItsStart)
{
    const struct {
        const char* what;
        std::string content;
        uint32_t expected;
    } cases[] = {
        {"empty", "", 0},
        {"abc", "abc", 294},
        {"high bytes are 128..255", "\x80\xff\x01", 128 + 255 + 1},
        // Several 10000-byte pieces, an odd tail, and all-0xFF runs that fill
        // every partial sum as far as it goes.
        {"0xFF across pieces", std::string(30001, '\xff'), 30001u * 255u},
        {"mixed across pieces", Pattern(25037), ByteSum(Pattern(25037))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Write("REL.BIN", c.content);
        CNVFile file("C:\\REL.BIN");
        EXPECT_EQ(file.GetChecksum(), c.expected);
        ASSERT_TRUE(file.IsOpen());
        EXPECT_EQ(file.GetPosition(), 0u);
        const uint32_t first = static_cast<uint32_t>(std::min<size_t>(c.content.size(), 100000));
        std::string chunk(first, '\0');
        EXPECT_TRUE(file.Read(chunk.data(), first));
        EXPECT_EQ(chunk, c.content.substr(0, first));
        // Asked again on the open file, from wherever it stands.
        EXPECT_EQ(file.GetChecksum(), c.expected);
    }
}

// The check of a release file measures it once and sums that many bytes.
TEST_F(NVFileTest, ChecksumOverAMeasuredLength)
{
    const std::string content = Pattern(23456);
    Write("REL.BIN", content);
    CNVFile file("C:\\REL.BIN");
    EXPECT_EQ(file.GetChecksum(3), 0u);   // not open: nothing is opened for it
    EXPECT_FALSE(file.IsOpen());
    ASSERT_EQ(file.Open(NVFILE_READ, NVFILE_SHARE_NONE), 1);
    const struct {
        uint32_t length;
        uint32_t expected;
    } cases[] = {
        {0, 0},
        {3, ByteSum(content.substr(0, 3))},
        {10001, ByteSum(content.substr(0, 10001))},
        {23456, ByteSum(content)},
        {23457, 0},   // more than the file holds
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        EXPECT_EQ(file.GetChecksum(c.length), c.expected);
        char first[4] = {};
        ASSERT_TRUE(file.Seek(0, NV_SEEK_BEGIN) == 0);
        ASSERT_TRUE(file.Read(first, sizeof first));   // the file stays usable
        EXPECT_EQ(std::string(first, sizeof first), content.substr(0, 4));
    }
}

TEST_F(NVFileTest, MissingFileHasLengthAndChecksumZeroAndStaysClosed)
{
    CNVFile file("C:\\MISSING.BIN");
    EXPECT_EQ(file.GetLength(), 0u);
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(file.GetChecksum(), 0u);
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(file.Open(NVFILE_READ, NVFILE_SHARE_NONE), 0);
    EXPECT_EQ(file.GetMode(), NVFILE_CLOSED);
}

TEST_F(NVFileTest, LengthOfAClosedFileIsMeasuredWithoutLeavingItOpen)
{
    Write("REL.BIN", std::string(12345, 'x'));
    CNVFile file("C:\\rel.bin");
    EXPECT_EQ(file.GetLength(), 12345u);
    EXPECT_FALSE(file.IsOpen());
}

TEST_F(NVFileTest, UnknownOpenModeFailsAndLeavesTheFileClosed)
{
    Write("REL.BIN", "abc");
    for (const int mode : {0, 4, -1}) {
        SCOPED_TRACE(mode);
        CNVFile file("C:\\REL.BIN");
        ASSERT_EQ(file.Open(NVFILE_READ, NVFILE_SHARE_NONE), 1);
        EXPECT_EQ(file.Open(mode, NVFILE_SHARE_NONE), 0);
        EXPECT_FALSE(file.IsOpen());
        char c;
        EXPECT_EQ(file.Read(&c, 1), 0);
    }
}

TEST_F(NVFileTest, ShareModeZeroHoldsOffAnotherOpener)
{
    Write("REL.BIN", "abc");
    CNVFile first("C:\\REL.BIN");
    CNVFile second("C:\\REL.BIN");
    ASSERT_EQ(first.Open(NVFILE_READ, NVFILE_SHARE_NONE), 1);
    EXPECT_EQ(second.Open(NVFILE_READ, NVFILE_SHARE_NONE), 0);
    EXPECT_EQ(second.GetLength(), 0u);   // a step measuring a file in use sees nothing
    first.Close();
    EXPECT_EQ(second.Open(NVFILE_READ, NVFILE_SHARE_NONE), 1);
}

// Release readers share a file, as updates side by side do; an exclusive
// opener is refused while it is read, and a file held exclusively turns the
// readers away.
TEST_F(NVFileTest, ReadersShareAFileThatAnExclusiveOpenerCannotHave)
{
    Write("REL.BIN", "abc");
    CNVFile first("C:\\REL.BIN");
    CNVFile second("C:\\REL.BIN");
    CNVFile exclusive("C:\\REL.BIN");
    ASSERT_EQ(first.Open(NVFILE_READ, NVFILE_SHARE_READ), 1);
    EXPECT_EQ(second.Open(NVFILE_READ, NVFILE_SHARE_READ), 1);
    EXPECT_EQ(second.GetChecksum(), 294u);
    EXPECT_EQ(exclusive.Open(NVFILE_READ, NVFILE_SHARE_NONE), 0);
    EXPECT_EQ(exclusive.Open(NVFILE_WRITE, NVFILE_SHARE_NONE), 0);
    EXPECT_EQ(Content("REL.BIN"), "abc");
    first.Close();
    second.Close();
    ASSERT_EQ(exclusive.Open(NVFILE_READ, NVFILE_SHARE_NONE), 1);
    EXPECT_EQ(first.Open(NVFILE_READ, NVFILE_SHARE_READ), 0);
    EXPECT_EQ(first.GetLength(), 0u);
}

TEST_F(NVFileTest, ReadsNeverDeliverLessThanAskedAsSuccess)
{
    Write("REL.BIN", "0123456789");
    CNVFile file("C:\\REL.BIN");
    ASSERT_EQ(file.Open(NVFILE_READ, NVFILE_SHARE_NONE), 1);
    char out[6000] = {};
    EXPECT_EQ(file.Read(out, 11), 0);   // more than the file holds

    file.Seek(0, NV_SEEK_BEGIN);
    ASSERT_EQ(file.ReadBuffered(out, 3), 1);   // buffer now holds the whole file
    EXPECT_EQ(file.Read(out, 7), 1);          // all from the buffer
    EXPECT_EQ(std::string(out, 7), "3456789");
    EXPECT_EQ(file.Read(out, 1), 0);

    file.Seek(8, NV_SEEK_BEGIN);
    EXPECT_EQ(file.ReadBuffered(out, 3), 0);   // 2 left, the refill finds nothing more
    // A buffered read larger than the buffer goes straight to the file; at
    // the end of the file it must not report bytes it never got.
    file.Seek(0, NV_SEEK_BEGIN);
    EXPECT_EQ(file.ReadBuffered(out, 6000), 0);
}

TEST_F(NVFileTest, BufferedWritesAndReadsRoundTripAcrossTheBufferEdge)
{
    const std::string data = Pattern(30000);
    // Pieces that fill the buffer exactly, cross its edge, exceed it, or are
    // empty.
    const std::vector<uint32_t> writes = {1, 4998, 1, 1, 0, 5000, 5001, 3000, 2000, 4999};
    const std::vector<uint32_t> reads = {2, 4999, 5001, 1, 6000, 0, 5000, 3998};
    const uint32_t total = std::accumulate(writes.begin(), writes.end(), 0u);
    ASSERT_EQ(total, std::accumulate(reads.begin(), reads.end(), 0u));
    {
        CNVFile out("C:\\OUT.BIN");
        ASSERT_EQ(out.Open(NVFILE_WRITE, NVFILE_SHARE_NONE), 1);
        uint32_t done = 0;
        for (const uint32_t n : writes) {
            ASSERT_EQ(out.WriteBuffered(data.data() + done, n), 1);
            done += n;
            EXPECT_EQ(out.GetPosition(), done);   // pending bytes count
        }
    }   // the destructor flushes what is still buffered
    EXPECT_EQ(Content("OUT.BIN"), data.substr(0, total));

    CNVFile in("C:\\OUT.BIN");
    ASSERT_EQ(in.Open(NVFILE_READ, NVFILE_SHARE_NONE), 1);
    std::string back(total, '\0');
    uint32_t done = 0;
    for (const uint32_t n : reads) {
        ASSERT_EQ(in.ReadBuffered(back.data() + done, n), 1);
        done += n;
        EXPECT_EQ(in.GetPosition(), done);   // read ahead bytes do not count
    }
    EXPECT_EQ(back, data.substr(0, total));
}

// After a checksum the caller stands at the start whatever comes next, even
// though the file pointer is put back only when something needs it.
TEST_F(NVFileTest, EveryCallAfterAChecksumStartsFromTheFirstByte)
{
    const std::string content = "0123456789";
    Write("REL.BIN", content);
    const struct {
        const char* what;
        std::function<std::string(CNVFile&)> next;   // what the caller sees
        std::string expected;
    } cases[] = {
        {"Read", [](CNVFile& f) { char c[3] = {}; return f.Read(c, 3) ? std::string(c, 3) : "failed"; }, "012"},
        {"ReadBuffered", [](CNVFile& f) { char c[2] = {}; return f.ReadBuffered(c, 2) ? std::string(c, 2) : "failed"; },
         "01"},
        {"GetPosition", [](CNVFile& f) { return std::to_string(f.GetPosition()); }, "0"},
        {"Seek from the current position",
         [](CNVFile& f) {
             char c = 0;
             const std::string moved = std::to_string(f.Seek(3, NV_SEEK_CURRENT));
             return moved + (f.Read(&c, 1) ? c : '!');
         },
         "33"},
        {"a refused Seek",
         [](CNVFile& f) { char c = 0; const bool refused = f.Seek(-1, NV_SEEK_BEGIN) == CNVFile::kSeekFailed;
                          return std::string(refused ? "refused " : "moved ") + (f.Read(&c, 1) ? c : '!'); },
         "refused 0"},
        {"a second checksum", [&](CNVFile& f) { return std::to_string(f.GetChecksum()); },
         std::to_string(ByteSum(content))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CNVFile file("C:\\REL.BIN");
        ASSERT_EQ(file.Open(NVFILE_READ, NVFILE_SHARE_NONE), 1);
        char skipped[4] = {};
        ASSERT_EQ(file.ReadBuffered(skipped, 4), 1);   // the checksum must not start here
        ASSERT_EQ(file.GetChecksum(), ByteSum(content));
        EXPECT_EQ(c.next(file), c.expected);
    }
}

TEST_F(NVFileTest, SeekFromTheCurrentPositionAllowsForTheReadBuffer)
{
    Write("REL.BIN", "0123456789");
    CNVFile file("C:\\REL.BIN");
    ASSERT_EQ(file.Open(NVFILE_READ, NVFILE_SHARE_NONE), 1);
    char c[2] = {};
    ASSERT_EQ(file.ReadBuffered(c, 2), 1);
    EXPECT_EQ(file.Seek(3, NV_SEEK_CURRENT), 5u);
    ASSERT_EQ(file.Read(c, 1), 1);
    EXPECT_EQ(c[0], '5');
    EXPECT_EQ(file.Seek(-2, NV_SEEK_END), 8u);
    EXPECT_EQ(file.Seek(-1, NV_SEEK_BEGIN), CNVFile::kSeekFailed);
}

TEST_F(NVFileTest, AppendContinuesAtTheEndAndWriteTruncates)
{
    Write("LOG.TXT", "abc");
    {
        CNVFile file("C:\\LOG.TXT");
        ASSERT_EQ(file.Open(NVFILE_APPEND, NVFILE_SHARE_NONE), 1);
        EXPECT_EQ(file.GetPosition(), 3u);
        ASSERT_EQ(file.WriteBuffered("de", 2), 1);
        EXPECT_EQ(file.GetPosition(), 5u);
    }
    EXPECT_EQ(Content("LOG.TXT"), "abcde");
    {
        CNVFile file("C:\\NEW.TXT");   // append makes a missing file
        ASSERT_EQ(file.Open(NVFILE_APPEND, NVFILE_SHARE_NONE), 1);
        ASSERT_EQ(file.WriteBuffered("x", 1), 1);
    }
    EXPECT_EQ(Content("NEW.TXT"), "x");
    {
        CNVFile file("C:\\LOG.TXT");
        ASSERT_EQ(file.Open(NVFILE_WRITE, NVFILE_SHARE_NONE), 1);
        ASSERT_EQ(file.WriteBuffered("Z", 1), 1);
        // A write-only file is not read from: the pending byte is no data.
        char c = 0;
        EXPECT_EQ(file.Read(&c, 1), 0);
        EXPECT_EQ(file.ReadBuffered(&c, 1), 0);
    }
    EXPECT_EQ(Content("LOG.TXT"), "Z");
}

TEST_F(NVFileTest, FileOpenedForReadingTakesNoWrites)
{
    Write("REL.BIN", "abc");
    {
        CNVFile file("C:\\REL.BIN");
        ASSERT_EQ(file.Open(NVFILE_READ, NVFILE_SHARE_NONE), 1);
        char c = 0;
        ASSERT_EQ(file.ReadBuffered(&c, 1), 1);
        EXPECT_EQ(file.WriteBuffered("XY", 2), 0);
        ASSERT_EQ(file.ReadBuffered(&c, 1), 1);
        EXPECT_EQ(c, 'b');
    }
    EXPECT_EQ(Content("REL.BIN"), "abc");
}

}  // namespace
