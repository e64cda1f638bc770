// A file store on a fresh temporary root and a gateway connection that uses
// it, fed bytes directly (no socket), for the file request tests.
#pragma once

#include "protocol/NVMSG.h"
#include "sim/FileStore.h"
#include "sim/GatewayConnection.h"
#include "sim/TransferCut.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace simtest {

// Sets up a CFileStore on a fresh temporary root (Open with an empty path) and a
// CGatewayConnection that uses it, fed bytes directly with no socket. SetUp opens the store, keeps
// its root, then calls Connect, which sends the gateway preamble before any record. Send feeds one
// record, takes all pending output, acknowledges it with Sent, and cuts it into Reply values.
// Named, Check, Begin and Chunk build particular requests on top of Send, and the Host helpers
// read and write files under the root.
struct Reply {
    int code;
    int sink;
    std::vector<int32_t> ints;  // the payload read as integers (8003: the percentage)
    std::string text;           // 8003: its text
};

// Cuts the simulator's output into records.
inline std::vector<Reply> Replies(const std::vector<uint8_t>& bytes)
{
    std::vector<Reply> out;
    size_t at = 0;
    // A record needs at least 8 bytes here; a shorter tail is dropped without a Reply.
    while (bytes.size() - at >= 8) {
        CNVMSG record(bytes.data() + at);
        Reply r{record.GetCode(), record.GetSinkNumber(), {}, {}};
        // Integers are read until GetInt fails; for 8003 a string follows the first integer, so
        // reading stops there.
        for (int32_t v; record.GetInt(&v);) {
            r.ints.push_back(v);
            if (r.code == 8003) {
                record.GetString(&r.text);
                break;
            }
        }
        out.push_back(r);
        // Each step advances by the record's own wire size, so several replies in one output are
        // each cut apart.
        at += static_cast<size_t>(record.GetWireSize());
    }
    return out;
}

class CStoreFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        // An ASSERT failure here returns from SetUp, so Connect is not reached and the test fails.
        ASSERT_TRUE(m_store.Open("", &error)) << error;
        m_root = m_store.Root();
        Connect();
    }

    // A fresh connection, as after a reconnect; the store stays.
    void Connect()
    {
        m_connection = std::make_unique<CGatewayConnection>(&m_settings, nullptr, [] { return std::string("c"); },
                                                            &m_store, &m_cut);
        const std::string preamble = kGatewayPreamble;
        // The preamble has to be accepted before records are fed, and this happens on every
        // reconnect.
        ASSERT_TRUE(m_connection->Receive(reinterpret_cast<const uint8_t*>(preamble.data()), preamble.size(), m_now));
    }

    std::vector<Reply> Send(CNVMSG& record)
    {
        // All input and output use the same m_now; time moves only when a test changes it.
        EXPECT_TRUE(m_connection->Receive(record.GetWireImage(), static_cast<size_t>(record.GetWireSize()), m_now));
        const std::vector<uint8_t> out = m_connection->Output(m_now);
        // Acknowledging the whole output means the next Send returns only replies to its own
        // record.
        m_connection->Sent(out.size());
        return Replies(out);
    }
    std::vector<Reply> Named(int16_t code, const std::string& name, int16_t sink = 7)
    {
        CNVMSG request(sink, code);
        request.PutString(name);
        return Send(request);
    }
    // The answer to 14030 (or 14042) as {size, sum}; empty when unanswered.
    std::vector<int32_t> Check(const std::string& name, int16_t code = 14030)
    {
        const std::vector<Reply> r = Named(code, name);
        // Only the first reply's integers are returned; any later replies are ignored.
        return r.empty() ? std::vector<int32_t>{} : r[0].ints;
    }
    // True when the begin-transfer request was answered.
    bool Begin(int16_t code, const std::string& name, int32_t length, int32_t again = -1)
    {
        CNVMSG begin(8, code);
        begin.PutString(name);
        begin.PutInt(length);
        // A negative again repeats length, so Begin(14032, name, 400) sends 400 twice.
        begin.PutInt(again < 0 ? length : again);
        const std::vector<Reply> r = Send(begin);
        // Answered means exactly one reply, on sink 8, with the request code plus one; for
        // example, 14032 expects 14033.
        return r.size() == 1 && r[0].code == code + 1 && r[0].sink == 8;
    }
    void Chunk(const std::string& data)
    {
        CNVMSG chunk(0, 14000);
        chunk.PutInt(static_cast<int32_t>(data.size()));
        chunk.PutBytes(reinterpret_cast<const uint8_t*>(data.data()), static_cast<int32_t>(data.size()));
        // Data chunks get no reply, and any reply counts as a failure.
        EXPECT_TRUE(Send(chunk).empty());
    }

    std::string Host(const std::string& relative) const { return m_root + "/" + relative; }
    void WriteHost(const std::string& relative, const std::string& content) const
    {
        // Parent folders are created first so that nested relative paths can be written.
        std::filesystem::create_directories(std::filesystem::path(Host(relative)).parent_path());
        std::ofstream(Host(relative), std::ios::binary | std::ios::trunc) << content;
    }
    std::string ReadHost(const std::string& relative) const
    {
        std::ifstream in(Host(relative), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Every entry under the root, relative, sorted: shows left-over partial files.
    std::vector<std::string> Tree() const
    {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::recursive_directory_iterator(m_root))
            names.push_back(std::filesystem::relative(e.path(), m_root).string());
        std::sort(names.begin(), names.end());
        return names;
    }

    CGatewaySettings m_settings;
    CFileStore m_store;
    CTransferCut m_cut;
    std::string m_root;
    uint32_t m_now = 1000;
    std::unique_ptr<CGatewayConnection> m_connection;
};

} // namespace simtest
