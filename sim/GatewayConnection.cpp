/*
 * Runs one simulated gateway connection. Receive checks the preamble, cuts whole records out of
 * the input and hands each one to HandleRecord. HandleRecord logs the record, applies the
 * record-count and pacing faults and asks DecideRecord for an answer. DecideRecord lets
 * CGatewayFiles take a record first, falls back to DecidePlain, and then applies the quiet, never,
 * delay and malformed switches. Answers wait in m_scheduled in due order, and Output moves those
 * that are due, plus history data, into m_output. The caller reports what it sent through Sent,
 * and asks ShouldClose, NextDue and AcceptsInput when to close, when to wake and whether to read.
 */
#include "sim/GatewayConnection.h"

#include "common/CodePage.h"
#include "protocol/MessageCodes.h"
#include "protocol/NVMSG.h"
#include "sim/LoginRecord.h"

#include <algorithm>
#include <cstring>

namespace {

// A high byte of 0x80 or above gives a negative value, which Receive treats as a bad length.
int32_t ReadLe32(const uint8_t* p)
{
    uint32_t v = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                 (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
    return static_cast<int32_t>(v);
}

void PutLe16(std::vector<uint8_t>* out, int16_t value)
{
    const auto v = static_cast<uint16_t>(value);
    out->push_back(static_cast<uint8_t>(v & 0xFF));
    out->push_back(static_cast<uint8_t>(v >> 8));
}

void PutLe32(std::vector<uint8_t>* out, int32_t value)
{
    const auto v = static_cast<uint32_t>(value);
    for (int i = 0; i < 4; ++i)
        out->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Copies the wire image, so the answer bytes outlive the CNVMSG they were built in.
std::vector<uint8_t> ImageOf(CNVMSG& record)
{
    const uint8_t* image = record.GetWireImage();
    return std::vector<uint8_t>(image, image + record.GetWireSize());
}

std::vector<uint8_t> EmptyAnswer(int16_t sink, int code)
{
    CNVMSG answer(sink, static_cast<int16_t>(code));
    return ImageOf(answer);
}

// Answer of a login: 28 or 13; a well-formed hello has none.
CRecordDecision DecideLogin(const CGatewaySettings& settings, CNVMSG& record, const std::string& challenge)
{
    CRecordDecision decision;
    CLoginRecord login;
    const bool wellFormed =
        ReadLoginRecord(record.GetPayload(), static_cast<size_t>(record.GetPayloadLength()), &login);
    // A well-formed hello, as IsHello judges it, gets no answer. Every other login, well-formed or
    // not, is accepted or rejected.
    if (wellFormed && IsHello(login))
        return decision;
    CLoginResponse expected{};
    // Acceptance needs all of these: a readable record, refuseLogin off, a non-empty challenge
    // stored from an earlier challenge request on this connection, and a response equal to the one
    // computed from the configured password.
    const bool accepted = wellFormed && !settings.refuseLogin && !challenge.empty() &&
                          ComputeLoginResponse(ToCodePage(settings.password), challenge, &expected) &&
                          expected == login.response;
    // The expected response is zeroed once it has been compared.
    std::fill(expected.begin(), expected.end(), 0);
    decision.outcome = ERecordOutcome::kAnswer;
    // An accepted login is answered with NV_MSG_LOGIN + 1 and a rejected one with
    // NV_MSG_LOGIN_REJECTED; neither answer carries a payload.
    decision.bytes = EmptyAnswer(record.GetSinkNumber(), accepted ? NV_MSG_LOGIN + 1 : NV_MSG_LOGIN_REJECTED);
    return decision;
}

} // namespace

CRecordLog::~CRecordLog()
{
    if (m_file)
        std::fclose(m_file);
}

bool CRecordLog::Open(const std::string& path)
{
    // The file is opened for appending, so runs add lines to it. Write flushes after every line,
    // so a reader sees each line at once.
    m_file = std::fopen(path.c_str(), "a");
    return m_file != nullptr;
}

void CRecordLog::Write(int code, int sinkNumber)
{
    if (!m_file)
        return;
    std::fprintf(m_file, "%d %d\n", code, sinkNumber);
    std::fflush(m_file);
}

std::vector<uint8_t> MalformedAnswer(EMalformedKind kind, int16_t sinkNumber, int16_t code)
{
    std::vector<uint8_t> bytes;
    PutLe16(&bytes, sinkNumber);
    PutLe16(&bytes, code);
    switch (kind) {
    case EMalformedKind::kNegativeLength:
        PutLe32(&bytes, -1);
        break;
    case EMalformedKind::kHugeLength:
        PutLe32(&bytes, static_cast<int32_t>(kGatewayMaxRecord));
        break;
    case EMalformedKind::kBadString:
    case EMalformedKind::kNone:
        // Payload of 8 bytes: a string length of 256, then only 4 text bytes.
        PutLe32(&bytes, 8);
        PutLe32(&bytes, 256);
        bytes.insert(bytes.end(), {'a', 'b', 'c', 'd'});
        break;
    }
    return bytes;
}

namespace {

// The answer before any fault switch, for everything but the file codes.
CRecordDecision DecidePlain(const CGatewaySettings& settings, CNVMSG& record, std::string* challenge,
                            const std::function<std::string()>& makeChallenge)
{
    CRecordDecision decision;
    const int code = record.GetCode();
    const int16_t sink = record.GetSinkNumber();
    switch (code) {
    // Keep-alives, and file chunks that CGatewayFiles did not take, get no answer.
    case NV_MSG_KEEP_ALIVE:
    case NV_MSG_FILE_CHUNK:
        return decision;
    // Both reboot codes close the connection after what was already due; HandleRecord also sets
    // m_rebootRequested.
    case NV_MSG_REBOOT_BOARD:
    case NV_MSG_REBOOT_SYSTEM:
        decision.outcome = ERecordOutcome::kReboot;
        return decision;
    case NV_MSG_INIT_HISTORY:
        decision.outcome = ERecordOutcome::kStartHistory;
        return decision;
    // Each challenge request makes a new challenge and replaces the stored one, so a login is
    // checked against the latest challenge.
    case NV_MSG_GET_CHALLENGE: {
        *challenge = makeChallenge();
        CNVMSG answer(sink, NV_MSG_GET_CHALLENGE + 1);
        answer.PutString(*challenge);
        decision.outcome = ERecordOutcome::kAnswer;
        decision.bytes = ImageOf(answer);
        return decision;
    }
    case NV_MSG_LOGIN:
        return DecideLogin(settings, record, *challenge);
    // The version answer holds the text, the type, each configured version integer in order, and
    // then the subtype.
    case NV_MSG_GET_VERSION: {
        CNVMSG answer(sink, NV_MSG_GET_VERSION + 1);
        answer.PutString(settings.versionText);
        answer.PutInt(settings.type);
        for (int32_t v : settings.versionInts)
            answer.PutInt(v);
        answer.PutInt(settings.subtype);
        decision.outcome = ERecordOutcome::kAnswer;
        decision.bytes = ImageOf(answer);
        return decision;
    }
    default:
        // Codes without a representable answer code are never answered.
        if (code <= 0 || code >= 0x7FFF)
            return decision;
        // Example: an unknown code 100 is answered with an empty record of code 101.
        decision.outcome = ERecordOutcome::kAnswer;
        decision.bytes = EmptyAnswer(sink, code + 1);
        return decision;
    }
}

} // namespace

CRecordDecision DecideRecord(const CGatewaySettings& settings, CNVMSG& record, std::string* challenge,
                             const std::function<std::string()>& makeChallenge, CGatewayFiles* files)
{
    const int code = record.GetCode();
    const int16_t sink = record.GetSinkNumber();
    // The rewind makes the file handler and DecidePlain read the payload from its start.
    record.Rewind();
    CRecordDecision decision;
    // Without a file store every record goes to DecidePlain. With one, CGatewayFiles answers the
    // codes it handles and the rest fall through.
    if (!files || !files->Handle(record, &decision))
        decision = DecidePlain(settings, record, challenge, makeChallenge);
    const bool startsHistory = decision.outcome == ERecordOutcome::kStartHistory;
    // Reboot, close and no-answer outcomes skip every fault switch below.
    if (decision.outcome != ERecordOutcome::kAnswer && !startsHistory)
        return decision;
    // quiet, or a code listed in never, turns the decision into the default one, so nothing is
    // answered and no history starts.
    if (settings.quiet || settings.never.count(code) != 0)
        return CRecordDecision{};
    const auto delay = settings.delayMs.find(code);
    if (delay != settings.delayMs.end())
        decision.delayMs = delay->second;
    // A history start takes only the delay, which HandleRecord adds to its start time. The
    // malformed switch applies to answer bytes only.
    if (startsHistory)
        return decision;
    const auto malformed = settings.malformed.find(code);
    if (malformed != settings.malformed.end() && malformed->second != EMalformedKind::kNone) {
        // The answer code sits at bytes 2 and 3 of the little-endian header. The malformed image
        // keeps it, so the client sees the expected code with a broken length or body.
        const auto answerCode = static_cast<int16_t>(decision.bytes[2] | (decision.bytes[3] << 8));
        decision.bytes = MalformedAnswer(malformed->second, sink, answerCode);
    }
    return decision;
}

CGatewayConnection::CGatewayConnection(const CGatewaySettings* settings, CRecordLog* log,
                                       std::function<std::string()> makeChallenge, CFileStore* store,
                                       CTransferCut* cut)
    : m_settings(settings), m_log(log), m_makeChallenge(std::move(makeChallenge))
{
    if (store)
        m_files = std::make_unique<CGatewayFiles>(store, settings, cut);
}

bool CGatewayConnection::Receive(const uint8_t* data, size_t size, uint32_t now)
{
    // m_closeNow is final: once it is set, every later Receive fails.
    if (m_closeNow)
        return false;
    if (m_closeAfterFlush)
        return true;  // a close is on its way: what comes now is ignored
    m_input.insert(m_input.end(), data, data + size);
    size_t used = 0;
    if (!m_preambleSeen) {
        // The preamble may arrive in pieces. Each piece is compared as far as it goes, so the
        // first 3 bytes can be checked before the rest arrive, and a mismatch in any byte closes
        // the connection at once.
        const size_t n = std::min(m_input.size(), kGatewayPreambleSize);
        if (std::memcmp(m_input.data(), kGatewayPreamble, n) != 0) {
            m_closeNow = true;
            return false;
        }
        if (n < kGatewayPreambleSize)
            return true;
        m_preambleSeen = true;
        used = kGatewayPreambleSize;
    }
    // The loop stops as soon as a record schedules a close. Records after it stay in m_input and
    // are never handled.
    while (!m_closeAfterFlush && m_input.size() - used >= static_cast<size_t>(CNVMSG::kHeaderSize)) {
        // The length is widened to 64 bits before the header size is added, so a negative length
        // gives a total below kHeaderSize instead of wrapping, and closes the connection.
        const int64_t total = static_cast<int64_t>(ReadLe32(m_input.data() + used + 4)) + CNVMSG::kHeaderSize;
        if (total < CNVMSG::kHeaderSize || total >= kGatewayMaxRecord) {
            m_closeNow = true;
            return false;
        }
        if (m_input.size() - used < static_cast<size_t>(total))
            break;
        HandleRecord(m_input.data() + used, now);
        used += static_cast<size_t>(total);
    }
    m_input.erase(m_input.begin(), m_input.begin() + static_cast<std::ptrdiff_t>(used));
    return true;
}

void CGatewayConnection::HandleRecord(const uint8_t* image, uint32_t now)
{
    CNVMSG record(image);
    if (m_log)
        m_log->Write(record.GetCode(), record.GetSinkNumber());
    ++m_records;
    // The record that reaches closeAfterRecords is logged and counted but not answered. With a
    // setting of 3, the third record closes the connection.
    if (m_settings->closeAfterRecords != 0 && m_records >= m_settings->closeAfterRecords) {
        CloseAfterDue(now);
        return;
    }
    // Pacing is charged before the decision, so file chunks that get no answer still slow the
    // input.
    if (record.GetCode() == NV_MSG_FILE_CHUNK)
        PaceFileData(std::max<int64_t>(record.GetPayloadLength() - 4, 0), now);  // less the count
    CRecordDecision decision = DecideRecord(*m_settings, record, &m_challenge, m_makeChallenge, m_files.get());
    switch (decision.outcome) {
    case ERecordOutcome::kReboot:
        m_rebootRequested = true;
        CloseAfterDue(now);
        return;
    case ERecordOutcome::kCloseConnection:
        CloseAfterDue(now);
        return;
    case ERecordOutcome::kStartHistory:
        // The history starts at now plus any configured delay and is emitted at historyPaceMs
        // through TakeDue, called from MoveDue.
        m_history.Start(record.GetSinkNumber(), now + decision.delayMs, m_settings->historyPaceMs,
                        m_settings->historyMode);
        return;
    case ERecordOutcome::kNoAnswer:
        return;
    case ERecordOutcome::kAnswer:
        break;
    }
    const uint32_t due = now + decision.delayMs;
    // Keep due order; an answer never overtakes one due at the same tick.
    auto at = std::find_if(m_scheduled.begin(), m_scheduled.end(), [&](const CScheduled& s) {
        return static_cast<int32_t>(s.due - due) > 0;
    });
    m_scheduled.insert(at, CScheduled{due, std::move(decision.bytes)});
}

void CGatewayConnection::CloseAfterDue(uint32_t now)
{
    // What was due before the close still goes out; later answers never do.
    MoveDue(now);
    // Answers not yet due are dropped and the history stops, so nothing more is added to m_output
    // after the close.
    m_scheduled.clear();
    m_history.Stop();
    m_closeAfterFlush = true;
}

void CGatewayConnection::MoveDue(uint32_t now)
{
    size_t n = 0;
    // now - due read as a signed 32-bit value is 0 or more once the due time has come, also across
    // a wrap. m_scheduled is sorted, so the first entry not yet due ends the scan.
    while (n < m_scheduled.size() && static_cast<int32_t>(now - m_scheduled[n].due) >= 0) {
        m_output.insert(m_output.end(), m_scheduled[n].bytes.begin(), m_scheduled[n].bytes.end());
        ++n;
    }
    m_scheduled.erase(m_scheduled.begin(), m_scheduled.begin() + static_cast<std::ptrdiff_t>(n));
    m_history.TakeDue(now, &m_output);
    const uint64_t budget = m_settings->closeAfterBytes;
    // closeAfterBytes caps the total ever sent; the output is cut at the cap and the connection
    // closes after flushing. Example: a cap of 100 with 60 already sent and 70 queued leaves 40
    // bytes in m_output.
    if (budget != 0 && m_bytesSent + m_output.size() >= budget) {
        m_output.resize(static_cast<size_t>(budget > m_bytesSent ? budget - m_bytesSent : 0));
        m_closeAfterFlush = true;
    }
}

const std::vector<uint8_t>& CGatewayConnection::Output(uint32_t now)
{
    // Once m_closeNow is set nothing more is moved, though whatever is already in m_output is
    // still returned.
    if (!m_closeNow)
        MoveDue(now);
    return m_output;
}

void CGatewayConnection::Sent(size_t n)
{
    // n is clamped to the queued size, so only bytes actually removed count towards m_bytesSent.
    n = std::min(n, m_output.size());
    m_output.erase(m_output.begin(), m_output.begin() + static_cast<std::ptrdiff_t>(n));
    m_bytesSent += n;
}

bool CGatewayConnection::ShouldClose() const
{
    // A pending close waits until m_output is empty, while m_closeNow closes at once.
    return m_closeNow || (m_closeAfterFlush && m_output.empty());
}

bool CGatewayConnection::NextDue(uint32_t* tick) const
{
    // With a close pending there is nothing to wake for: CloseAfterDue has already moved the due
    // answers, cleared the rest and stopped the history.
    if (m_closeAfterFlush || m_closeNow)
        return false;
    bool any = false;
    auto consider = [&](uint32_t t) {
        // The earliest tick is chosen by signed difference, so a tick just past a wrap still
        // counts as later.
        if (!any || static_cast<int32_t>(t - *tick) < 0)
            *tick = t;
        any = true;
    };
    uint32_t history = 0;
    if (m_history.NextDue(&history))
        consider(history);
    if (!m_scheduled.empty())
        consider(m_scheduled.front().due);
    if (m_paceOwed > 0)
        consider(PaceEndsAt());
    return any;
}

namespace {

int64_t PaceBytesPerS(const CGatewaySettings& settings)
{
    return static_cast<int64_t>(settings.writeKibPerS) * 1024;
}

} // namespace

void CGatewayConnection::PaceFileData(int64_t bytes, uint32_t now)
{
    if (PaceBytesPerS(*m_settings) == 0)
        return;
    // Debt not yet paid by now is carried over, the new bytes are added, and time restarts from
    // now. Example: at 1 KiB/s, 2048 bytes owed since 1000 ms ago leave 1024, and a 4096-byte
    // chunk makes it 5120 owed from now.
    m_paceOwed = PaceOwedAt(now) + bytes;
    m_paceFrom = now;
}

int64_t CGatewayConnection::PaceOwedAt(uint32_t now) const
{
    const int64_t rate = PaceBytesPerS(*m_settings);
    if (m_paceOwed <= 0 || rate == 0)
        return 0;
    // A now before m_paceFrom counts as 0 elapsed, never as negative time.
    const int64_t elapsedMs = std::max<int32_t>(static_cast<int32_t>(now - m_paceFrom), 0);
    return std::max<int64_t>(m_paceOwed - elapsedMs * rate / 1000, 0);
}

uint32_t CGatewayConnection::PaceEndsAt() const
{
    const int64_t rate = PaceBytesPerS(*m_settings);
    if (rate == 0)
        return m_paceFrom;
    // Rounded up, so that nothing is owed any more at that tick.
    return m_paceFrom + static_cast<uint32_t>((m_paceOwed * 1000 + rate - 1) / rate);
}

bool CGatewayConnection::AcceptsInput(uint32_t now)
{
    // While debt remains, a false answer tells the caller to leave the input unread until the
    // pause ends.
    if (PaceOwedAt(now) > 0)
        return false;
    m_paceOwed = 0;  // paid off: NextDue no longer names the pause's end
    return true;
}
