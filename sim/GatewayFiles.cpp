#include "sim/GatewayFiles.h"

#include "protocol/MessageCodes.h"
#include "protocol/NVMSG.h"

#include <algorithm>

namespace {

void Append(CNVMSG& record, std::vector<uint8_t>* out)
{
    const uint8_t* image = record.GetWireImage();
    out->insert(out->end(), image, image + record.GetWireSize());
}

} // namespace

bool CGatewayFiles::Stat(const std::string& name, CFileFacts* facts) const
{
    auto it = m_files.find(name);
    if (it == m_files.end())
        return false;
    *facts = it->second;
    return true;
}

void CGatewayFiles::TakeChunk(CNVMSG& record)
{
    int32_t n = 0;
    if (m_upload.expected < 0 || !record.GetInt(&n) || n < 0 || n > record.GetPayloadLength() - record.GetCursor())
        return;
    // Exactly the announced length is the file; anything beyond is dropped.
    const int64_t take = std::min<int64_t>(n, m_upload.expected - m_upload.received);
    const uint8_t* bytes = record.GetPayload() + record.GetCursor();
    for (int64_t i = 0; i < take; ++i)
        m_upload.sum += bytes[i];
    m_upload.received += take;
    if (m_upload.received == m_upload.expected) {
        m_files[m_upload.name] = CFileFacts{static_cast<int32_t>(m_upload.expected), m_upload.sum};
        m_upload = CUpload{};
    }
}

bool CGatewayFiles::Handle(CNVMSG& record, std::vector<uint8_t>* answer)
{
    const int code = record.GetCode();
    const int16_t sink = record.GetSinkNumber();
    record.Rewind();
    switch (code) {
    case NV_MSG_FILE_CHUNK:
        TakeChunk(record);
        return true;
    case NV_MSG_CHECK_FILE:
    case NV_MSG_CHECK_IMAGE: {
        std::string name;
        CFileFacts facts{-1, 0};
        if (record.GetString(&name))
            Stat(name, &facts);
        CNVMSG reply(sink, static_cast<int16_t>(code + 1));
        reply.PutInt(facts.size);
        reply.PutInt(static_cast<int32_t>(facts.sum));
        Append(reply, answer);
        return true;
    }
    case NV_MSG_BEGIN_FILE:
    case NV_MSG_BEGIN_IMAGE: {
        std::string name;
        int32_t length = 0;
        int32_t again = 0;
        m_upload = CUpload{};
        if (record.GetString(&name) && record.GetInt(&length) && record.GetInt(&again) && length >= 0) {
            m_upload.name = name;
            m_upload.expected = length;
            if (length == 0)
                m_files[name] = CFileFacts{};
        }
        CNVMSG reply(sink, static_cast<int16_t>(code + 1));
        Append(reply, answer);
        return true;
    }
    case NV_MSG_MOVE_IMAGE: {
        std::string image;
        std::string temporary;
        CFileFacts facts;
        if (record.GetString(&image) && record.GetString(&temporary) && Stat(temporary, &facts)) {
            m_files[image] = facts;
            m_files.erase(temporary);
        }
        CNVMSG reply(sink, static_cast<int16_t>(code + 1));
        Append(reply, answer);
        return true;
    }
    case NV_MSG_INIT_HISTORY: {
        const std::pair<int32_t, const char*> steps[] = {{50, "History files: 50%"}, {100, "History files ready"}};
        for (const auto& [percent, text] : steps) {
            CNVMSG progress(sink, NV_MSG_HISTORY_PROGRESS);
            progress.PutInt(percent);
            progress.PutString(text);
            Append(progress, answer);
        }
        return true;
    }
    default:
        return false;
    }
}
