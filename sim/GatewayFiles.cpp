/*
 * Carries out one connection's file requests against the store. Handle rewinds the record and
 * picks a handler by code. Each handler reads its fields, asks the store, and writes *decision
 * only on success, so a refused request leaves *decision as the caller passed it. State kept
 * across calls is the one open upload, its cut point, and the folder remembered by 14012. Chunks
 * only count after a 14032 or 14020 has opened a transfer. A 14012 must come before a 14020 for a
 * bare name to land in that folder.
 */
#include "sim/GatewayFiles.h"

#include "protocol/MessageCodes.h"
#include "protocol/NVMSG.h"
#include "sim/FileStore.h"
#include "sim/TransferCut.h"

namespace {

// Copies the reply's wire image into the decision, so the reply object may go away once this
// returns.
void Answer(CNVMSG& reply, CRecordDecision* decision)
{
    const uint8_t* image = reply.GetWireImage();
    decision->outcome = ERecordOutcome::kAnswer;
    decision->bytes.assign(image, image + reply.GetWireSize());
}

// The plain answer: same sink number, code plus one, empty payload; for example 14028 becomes
// 14029.
void AnswerEmpty(const CNVMSG& request, CRecordDecision* decision)
{
    CNVMSG reply(request.GetSinkNumber(), static_cast<int16_t>(request.GetCode() + 1));
    Answer(reply, decision);
}

bool HasFolderPart(const std::string& name)
{
    return name.find_first_of("\\/") != std::string::npos;
}

} // namespace

bool CGatewayFiles::Handle(CNVMSG& record, CRecordDecision* decision)
{
    // Rewound so every handler reads its fields from the start of the payload.
    record.Rewind();
    switch (record.GetCode()) {
    case NV_MSG_CHECK_FOLDER:
    case NV_MSG_CHECK_TARGET_FOLDER:
        EnsureFolder(record, decision);
        return true;
    case NV_MSG_CHECK_FILE:
    case NV_MSG_CHECK_IMAGE:
        Check(record, decision);
        return true;
    case NV_MSG_BEGIN_FILE:
    case NV_MSG_BEGIN_IMAGE:
        BeginTransfer(record, decision);
        return true;
    case NV_MSG_FILE_CHUNK:
        TakeChunk(record, decision);
        return true;
    case NV_MSG_MOVE_IMAGE:
        MoveImage(record, decision);
        return true;
    default:
        return false;
    }
}

void CGatewayFiles::EnsureFolder(CNVMSG& record, CRecordDecision* decision)
{
    std::string folder;
    if (!record.GetString(&folder) || !m_store->EnsureFolder(folder))
        return;
    // Only 14012 is remembered, stored as sent; a refused 14012 keeps the folder from before.
    if (record.GetCode() == NV_MSG_CHECK_TARGET_FOLDER)
        m_storageFolder = folder;
    AnswerEmpty(record, decision);
}

void CGatewayFiles::Check(CNVMSG& record, CRecordDecision* decision)
{
    std::string name;
    if (!record.GetString(&name) || IsRefusedStorePath(name))
        return;
    CFileFacts facts;
    // A file the store cannot stat falls back to a default-constructed CFileFacts, which the reply
    // reports as size and sum.
    if (!m_store->Stat(name, &facts))
        facts = CFileFacts{};
    CNVMSG reply(record.GetSinkNumber(), static_cast<int16_t>(record.GetCode() + 1));
    reply.PutInt(static_cast<int32_t>(facts.size));
    // Bad-check fault: kWrongSum sends the sum plus one, kShort leaves the sum out so the record
    // holds the size alone, and kOff sends both.
    if (m_settings->badCheck == EBadCheck::kWrongSum)
        reply.PutInt(static_cast<int32_t>(facts.sum + 1));
    else if (m_settings->badCheck != EBadCheck::kShort)
        reply.PutInt(static_cast<int32_t>(facts.sum));
    Answer(reply, decision);
}

void CGatewayFiles::BeginTransfer(CNVMSG& record, CRecordDecision* decision)
{
    // Whatever was open is given up, also when this request is refused.
    m_upload.Abandon();
    // Cleared before any check, so a refused begin keeps no cut point from an earlier transfer.
    m_cutAt = -1;
    std::string name;
    int32_t length = 0;
    int32_t again = 0;
    // The length comes twice and both copies must agree: (name, 100, 100) opens a transfer, while
    // (name, 100, 99) or a negative length is refused.
    if (m_settings->refuseTransfer || !record.GetString(&name) || !record.GetInt(&length) ||
        !record.GetInt(&again) || length < 0 || again != length)
        return;
    // For a 14020 with the name "a.bin" after a 14012 of "Data", the target becomes "Data\a.bin".
    // A name with any slash or backslash, or no remembered folder, is used as sent.
    if (record.GetCode() == NV_MSG_BEGIN_IMAGE && !HasFolderPart(name) && !m_storageFolder.empty())
        name = m_storageFolder + "\\" + name;
    std::string target;
    if (!m_store->MapFileTarget(name, &target) || !m_upload.Begin(target, length))
        return;
    if (m_upload.IsOpen() && m_cut)
        m_cutAt = m_cut->LimitFor(length);
    AnswerEmpty(record, decision);
}

void CGatewayFiles::TakeChunk(CNVMSG& record, CRecordDecision* decision)
{
    int32_t n = 0;
    // The chunk count must fit in what is left of the payload after the integer itself; a chunk
    // with no open transfer is dropped.
    if (!m_upload.IsOpen() || !record.GetInt(&n) || n < 0 || n > record.GetPayloadLength() - record.GetCursor())
        return;
    const uint8_t* bytes = record.GetPayload() + record.GetCursor();
    // With m_cutAt 250000 and 150000 bytes already received, a 100000-byte chunk reaches 250000.
    // The transfer is then given up without taking those bytes, and the connection closes.
    if (m_cutAt >= 0 && m_upload.Received() + n >= m_cutAt) {
        m_upload.Abandon();
        m_cutAt = -1;
        decision->outcome = ERecordOutcome::kCloseConnection;
        return;
    }
    // No decision is set here, so an accepted 14000 gets no answer.
    m_upload.Take(bytes, n);
}

void CGatewayFiles::MoveImage(CNVMSG& record, CRecordDecision* decision)
{
    std::string image;
    std::string temporary;
    // Answered only when both names were read and the store's move succeeded.
    if (record.GetString(&image) && record.GetString(&temporary) && m_store->MoveOver(temporary, image))
        AnswerEmpty(record, decision);
}
