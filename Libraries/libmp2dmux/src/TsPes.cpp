// PES reassembly into the host's output buffers.
#include "Demuxer.h"
#include "OutputStream.h"
#include "TsParser.h"

#include <algorithm>
#include <cstring>

namespace mp2dmux {

namespace {

constexpr int kPesFixedHeader = 6;
constexpr int kPesOptionalFixed = 9;

bool HasOptionalHeader(int streamId)
{
    static const uint8_t kWithout[] = {0xBC, 0xBE, 0xBF, 0xF0, 0xF1, 0xF2, 0xF8, 0xFF};
    return std::find(std::begin(kWithout), std::end(kWithout), streamId) == std::end(kWithout);
}

uint64_t ReadTimestamp(const uint8_t* p)
{
    uint64_t const ts = (uint64_t(p[0] & 0x0E) << 29) | (uint64_t(p[1]) << 22) | (uint64_t(p[2] & 0xFE) << 14) |
                        (uint64_t(p[3]) << 7) | (p[4] >> 1);
    return ts * 300;
}

} // namespace

// ISO/IEC 13818-1 lets a payload packet be sent twice in a row; the copy is
// byte-equal apart from the PCR. A counter that repeats with other payload
// is a gap of 15 lost packets, and a third copy is no longer a duplicate.
bool ts_parser::IsDuplicate(ts_pes_stream& pes, const uint8_t* payload, int size, int cc)
{
    bool const duplicate = cc == pes.lastCc && !pes.lastWasDuplicate && size == pes.lastPayloadSize &&
                           std::memcmp(payload, pes.lastPayload, size_t(size)) == 0;
    pes.lastWasDuplicate = duplicate;
    if (duplicate)
        return true;
    if (pes.lastCc >= 0 && cc != ((pes.lastCc + 1) & 0x0F) && pes.out)
        pes.out->MarkDiscontinuity();
    pes.lastCc = cc;
    std::memcpy(pes.lastPayload, payload, size_t(size));
    pes.lastPayloadSize = size;
    return false;
}

bool ts_parser::CollectHeader(ts_pes_stream& pes, int wanted, const uint8_t* payload, int size, int& at)
{
    int const n = std::min(wanted - pes.headerCount, size - at);
    if (n > 0) {
        std::memcpy(pes.header + pes.headerCount, payload + at, size_t(n));
        pes.headerCount += n;
        at += n;
    }
    return pes.headerCount >= wanted;
}

// Copies into the buffer in hand; a bounded PES packet is complete when its
// last byte is in, whatever the number of buffers it took.
int ts_parser::CopyPayload(ts_pes_stream& pes, const uint8_t* payload, int size, int& at)
{
    COutputChunk* chunk = pes.out->Current();
    MP2DMUX_BUFFER_PARAMS& buffer = chunk->m_params;
    int64_t n = std::min<int64_t>(size - at, int64_t(buffer.size - buffer.length));
    if (pes.payloadLeft >= 0)
        n = std::min(n, pes.payloadLeft);
    std::memcpy(buffer.data + buffer.length, payload + at, size_t(n));
    buffer.length += uint32_t(n);
    at += int(n);
    if (pes.payloadLeft >= 0) {
        pes.payloadLeft -= n;
        if (pes.payloadLeft == 0) {
            // Anything after the last byte of the PES packet is not part of
            // it: dropped until the next unit start.
            pes.out->CompleteUnit();
            pes.state = kPesDiscard;
            at = size;
            return 0;
        }
    }
    if (at == size)
        return 0;
    pes.state = kPesWaitBuffer; // full: delivered, and a new one requested
    return 1;
}

int ts_parser::ParsePes(ts_pes_stream& pes, const uint8_t* payload, int size, bool unitStart, int cc, int& consumed)
{
    int at = 0;
    if (pes.state != kPesWaitBuffer) {
        if (IsDuplicate(pes, payload, size, cc)) {
            consumed = size;
            return 2;
        }
        if (unitStart) {
            if (pes.out)
                pes.out->CompleteUnit();
            pes.unitStarted = true;
            pes.newPes = true;
            pes.headerCount = 0;
            pes.streamId = pes.pesLength = pes.ptsDtsFlags = pes.headerDataLength = 0;
            pes.pts = pes.dts = kNoTimestamp;
            pes.payloadLeft = -1;
            pes.state = kPesHeader;
        } else if (!pes.unitStarted) {
            pes.state = kPesDiscard;
        }
    }
    for (;;) {
        switch (pes.state) {
        case kPesHeader:
            if (!CollectHeader(pes, kPesFixedHeader, payload, size, at)) {
                consumed = at;
                return 1;
            }
            if (pes.header[0] != 0 || pes.header[1] != 0 || pes.header[2] != 1) {
                pes.unitStarted = false;
                pes.state = kPesDiscard;
                consumed = size;
                return -1;
            }
            pes.streamId = pes.header[3];
            pes.pesLength = (pes.header[4] << 8) | pes.header[5];
            pes.state = HasOptionalHeader(pes.streamId) ? kPesOptionalHeader : kPesWaitBuffer;
            break;
        case kPesOptionalHeader:
            if (!CollectHeader(pes, kPesOptionalFixed, payload, size, at)) {
                consumed = at;
                return 1;
            }
            pes.ptsDtsFlags = pes.header[7] >> 6;
            pes.headerDataLength = pes.header[8];
            pes.state = pes.headerDataLength ? kPesOptionalFields : kPesWaitBuffer;
            break;
        case kPesOptionalFields:
            if (!CollectHeader(pes, kPesOptionalFixed + pes.headerDataLength, payload, size, at)) {
                consumed = at;
                return 1;
            }
            // Only fields that lie inside the declared header are read.
            if ((pes.ptsDtsFlags & 0x02) && pes.headerDataLength >= 5)
                pes.pts = ReadTimestamp(pes.header + 9);
            if ((pes.ptsDtsFlags & 0x01) && pes.headerDataLength >= 10)
                pes.dts = ReadTimestamp(pes.header + 14);
            pes.state = kPesWaitBuffer;
            break;
        case kPesWaitBuffer: {
            if (pes.newPes && pes.pesLength != 0 && pes.pesLength + kPesFixedHeader > pes.headerCount)
                pes.payloadLeft = pes.pesLength + kPesFixedHeader - pes.headerCount;
            pes.out->CompleteUnit();
            COutputChunk* chunk = nullptr;
            if (pes.out->GetBuffer(&chunk) != 0) {
                consumed = at;
                return -5;
            }
            if (pes.newPes) {
                chunk->m_pts = pes.pts;
                chunk->m_dts = pes.dts;
                chunk->m_unitStart = 1;
                pes.newPes = false;
            }
            pes.state = kPesCopy;
            break;
        }
        case kPesCopy:
            // In chunk output mode the buffer may have gone out between
            // packets.
            if (!pes.out->Current()) {
                pes.state = kPesWaitBuffer;
                break;
            }
            if (CopyPayload(pes, payload, size, at) == 0) {
                consumed = size;
                return 0;
            }
            break;
        default:
            consumed = size;
            return 2;
        }
    }
}

} // namespace mp2dmux
