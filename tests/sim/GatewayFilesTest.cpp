#include "protocol/NVMSG.h"
#include "sim/GatewayConnection.h"
#include "sim/GatewayFiles.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

struct Answer {
    int code;
    int sink;
    std::vector<int32_t> ints;  // the payload read as integers where it can be
};

std::vector<Answer> Answers(const std::vector<uint8_t>& bytes)
{
    std::vector<Answer> out;
    size_t at = 0;
    while (bytes.size() - at >= 8) {
        CNVMSG record(bytes.data() + at);
        Answer a{record.GetCode(), record.GetSinkNumber(), {}};
        for (int32_t v; record.GetInt(&v);)
            a.ints.push_back(v);
        out.push_back(a);
        at += static_cast<size_t>(record.GetWireSize());
    }
    return out;
}

class GatewayFiles : public ::testing::Test {
protected:
    // Sends one record and returns the answers it got.
    std::vector<Answer> Send(CNVMSG& record)
    {
        const std::vector<uint8_t> bytes(record.GetWireImage(), record.GetWireImage() + record.GetWireSize());
        EXPECT_TRUE(connection.Receive(bytes.data(), bytes.size(), 0));
        const std::vector<uint8_t> out = connection.Output(0);
        connection.Sent(out.size());
        return Answers(out);
    }
    std::vector<Answer> Check(int16_t code, const std::string& name)
    {
        CNVMSG check(7, code);
        check.PutString(name);
        return Send(check);
    }
    void Begin(int16_t code, const std::string& name, int32_t length)
    {
        CNVMSG begin(8, code);
        begin.PutString(name);
        begin.PutInt(length);
        begin.PutInt(length);
        const std::vector<Answer> a = Send(begin);
        ASSERT_EQ(a.size(), 1u);
        EXPECT_EQ(a[0].code, code + 1);
    }
    void Chunk(const std::vector<uint8_t>& data)
    {
        CNVMSG chunk(0, 14000);
        chunk.PutInt(static_cast<int32_t>(data.size()));
        chunk.PutBytes(data.data(), static_cast<int32_t>(data.size()));
        EXPECT_TRUE(Send(chunk).empty());
    }
    void SetUp() override
    {
        const std::string preamble = kGatewayPreamble;
        ASSERT_TRUE(connection.Receive(reinterpret_cast<const uint8_t*>(preamble.data()), preamble.size(), 0));
    }

    CGatewaySettings settings;
    CGatewayFiles files;
    CGatewayConnection connection{&settings, nullptr, [] { return std::string("challenge"); }, &files};
};

TEST_F(GatewayFiles, UploadedFileReportsExactlyTheAnnouncedBytes)
{
    const std::vector<Answer> missing = Check(14030, "\\Windows\\a.dll");
    ASSERT_EQ(missing.size(), 1u);
    EXPECT_EQ(missing[0].code, 14031);
    EXPECT_EQ(missing[0].sink, 7);
    EXPECT_EQ(missing[0].ints, (std::vector<int32_t>{-1, 0}));

    Begin(14032, "\\Windows\\a.dll", 5);
    Chunk({1, 2, 3});
    EXPECT_EQ(Check(14030, "\\Windows\\a.dll")[0].ints[0], -1);  // not complete yet
    Chunk({200, 250, 9, 9});  // only two of these belong to the file
    EXPECT_EQ(Check(14030, "\\Windows\\a.dll")[0].ints, (std::vector<int32_t>{5, 1 + 2 + 3 + 200 + 250}));
}

TEST_F(GatewayFiles, MovedImageTakesTheTemporaryFilesPlace)
{
    Begin(14020, "NK.TMP", 2);
    Chunk({7, 8});
    CNVMSG move(9, 14044);
    move.PutString("NK.BIN");
    move.PutString("NK.TMP");
    const std::vector<Answer> moved = Send(move);
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_EQ(moved[0].code, 14045);
    EXPECT_EQ(Check(14042, "NK.BIN")[0].ints, (std::vector<int32_t>{2, 15}));
    EXPECT_EQ(Check(14042, "NK.TMP")[0].ints[0], -1);
}

TEST_F(GatewayFiles, ChunkClaimingMoreThanItCarriesIsIgnored)
{
    Begin(14032, "x", 4);
    CNVMSG chunk(0, 14000);
    chunk.PutInt(1000);
    chunk.PutInt(0x01010101);
    EXPECT_TRUE(Send(chunk).empty());
    Chunk({1, 1, 1, 1});
    EXPECT_EQ(Check(14030, "x")[0].ints, (std::vector<int32_t>{4, 4}));
}

TEST_F(GatewayFiles, HistoryInitialisationSendsProgressToTheRequestingSink)
{
    CNVMSG init(42, 14034);
    const std::vector<Answer> progress = Send(init);
    ASSERT_EQ(progress.size(), 2u);
    for (const Answer& a : progress) {
        EXPECT_EQ(a.code, 8003);
        EXPECT_EQ(a.sink, 42);
    }
    EXPECT_EQ(progress[0].ints.at(0), 50);
    EXPECT_EQ(progress[1].ints.at(0), 100);
}

TEST_F(GatewayFiles, PresetFactsAnswerTheCheck)
{
    files.Set("\\Norvane\\MONITOR.EXE", CFileFacts{1234, 98765});
    EXPECT_EQ(Check(14030, "\\Norvane\\MONITOR.EXE")[0].ints, (std::vector<int32_t>{1234, 98765}));
}

} // namespace
