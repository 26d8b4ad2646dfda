/*
 * Parses four kinds of SEI payload from an RbspReader: registered user data (captions or AFD),
 * H.264 pic_timing, HEVC time_code and unregistered user data holding a precision time stamp. Each
 * parser builds its item in a local or zeroed scratch record and copies it to the caller's output
 * only when the reader is not exhausted after the last field, so a truncated payload leaves the
 * output as it was. PayloadWindow bounds the reads of the size-delimited payloads and then moves
 * the reader to their end. pic_timing and time_code have no window, so the reader stops behind
 * their last bit.
 */
#include "SeiPayloads.h"

#include <cstring>

namespace {

constexpr uint32_t kCountryUnitedStates = 0xB5;
constexpr uint32_t kProviderAtsc = 0x0031;
constexpr uint32_t kUserIdCaptions = 0x47413934;  // "GA94"
constexpr uint32_t kUserIdAfd = 0x44544731;       // "DTG1"
constexpr uint32_t kUserDataTypeCcData = 3;
constexpr uint32_t kAfdFlagByte = 0x41;  // zero bit, active_format_flag, reserved 000001

constexpr uint8_t kH264TimeStampUuid[16] = {'M', 'I', 'S', 'P', 'm', 'i', 'c', 'r',
                                            'o', 's', 'e', 'c', 't', 'i', 'm', 'e'};
constexpr uint8_t kHevcTimeStampUuid[16] = {0xA8, 0x68, 0x7D, 0xD4, 0xD7, 0x59, 0x37, 0x58,
                                            0xA5, 0xCE, 0xF0, 0x33, 0x8B, 0x65, 0x45, 0xF1};
constexpr uint32_t kTimeStampBytes = 12;  // status, 8 time bytes, 3 separators

// NumClockTS by pic_struct; 9 to 15 carry none.
constexpr uint8_t kNumClockTs[16] = {1, 1, 1, 2, 2, 3, 3, 2, 3, 0, 0, 0, 0, 0, 0, 0};
constexpr uint32_t kDefaultTimeOffsetLength = 24;

uint32_t Result(const RbspReader& r)
{
    return r.IsExhausted() ? 0 : 1;
}

// The bytes of one SEI payload: fields are read only when they lie inside
// it, so a field count larger than the payload never reads the next message.
class PayloadWindow
{
public:
    // The window counts from the reader's position at construction, so it must be built before the
    // first payload bit is read.
    PayloadWindow(RbspReader& r, uint32_t size)
        : m_r(r), m_start(r.BitsRead()), m_bits(uint64_t(size) * 8)
    {}

    // Remaining bits against whole bytes: with size 7 (56 bits) and 24 bits read, Has(4) holds (32
    // of 32) and Has(5) does not.
    bool Has(uint64_t bytes) const { return RemainingBits() >= bytes * 8; }
    // Also from within a byte, so that the reader ends exactly at the first
    // byte behind the payload.
    void SkipToEnd() { m_r.SkipBits(RemainingBits()); }

private:
    uint64_t RemainingBits() const
    {
        const uint64_t used = m_r.BitsRead() - m_start;
        // Clamped to 0 when reads have gone past the window, so SkipToEnd then skips nothing
        // instead of an underflowed count.
        return used < m_bits ? m_bits - used : 0;
    }

    RbspReader& m_r;
    uint64_t m_start;
    uint64_t m_bits;
};

void ParseCaptions(RbspReader& r, const PayloadWindow& w, CCcDataInfo* cc)
{
    // Has(3) covers user_data_type_code, the flag byte and em_data before any of them is read.
    if (!w.Has(3) || r.ReadBits(8) != kUserDataTypeCcData)
        return;
    // The top bit (reserved, or process_em_data_flag in older texts) is
    // written as 0 by common encoders (ffmpeg, GStreamer): only
    // process_cc_data_flag decides whether the captions are meant to be used.
    if ((r.ReadBits(2) & 1) == 0)
        return;
    r.ReadFlag();  // additional_data_flag
    // Five bits give 0 to 31, which always fits kMaxCcCount.
    const uint32_t count = r.ReadBits(5);
    if (r.ReadBits(8) != 0xFF)  // em_data
        return;
    // Three bytes per triple plus the marker byte behind them: a count of 2 needs 7 bytes left.
    if (!w.Has(3 * count + 1))
        return;
    // Zeroed scratch, so triples behind cc_count are zero and a failed parse leaves *cc untouched.
    CCcDataInfo scratch;
    std::memset(&scratch, 0, sizeof scratch);
    scratch.cc_count = uint8_t(count);
    for (uint32_t i = 0; i < count; ++i)
        for (uint8_t& b : scratch.cc_data[i])
            b = uint8_t(r.ReadBits(8));
    const uint32_t marker = r.ReadBits(8);
    // A count of 0 stores nothing, which keeps cc_count in 1..31 for every stored record.
    if (count != 0 && marker == 0xFF && !r.IsExhausted())
        *cc = scratch;
}

void ParseAfd(RbspReader& r, const PayloadWindow& w, uint8_t* afd)
{
    // The flag byte must equal 0x41 exactly, so afd_data with active_format_flag clear or other
    // reserved bits is ignored. The second byte is stored whole.
    if (!w.Has(2) || r.ReadBits(8) != kAfdFlagByte)
        return;
    const uint8_t value = uint8_t(r.ReadBits(8));
    if (!r.IsExhausted())
        *afd = value;
}

// The seconds, minutes and hours of one clock time stamp: all three with a
// full time stamp, else each only when the one before it is present.
void ReadClockTime(RbspReader& r, CClockTimestamp& t)
{
    if (t.full_timestamp_flag) {
        t.seconds_value = uint8_t(r.ReadBits(6));
        t.minutes_value = uint8_t(r.ReadBits(6));
        t.hours_value = uint8_t(r.ReadBits(5));
        return;
    }
    t.seconds_flag = uint8_t(r.ReadFlag());
    if (!t.seconds_flag)
        return;
    t.seconds_value = uint8_t(r.ReadBits(6));
    t.minutes_flag = uint8_t(r.ReadFlag());
    if (!t.minutes_flag)
        return;
    t.minutes_value = uint8_t(r.ReadBits(6));
    t.hours_flag = uint8_t(r.ReadFlag());
    if (t.hours_flag)
        t.hours_value = uint8_t(r.ReadBits(5));
}

void ReadCountingFlags(RbspReader& r, CClockTimestamp& t)
{
    t.counting_type = uint8_t(r.ReadBits(5));
    t.full_timestamp_flag = uint8_t(r.ReadFlag());
    t.discontinuity_flag = uint8_t(r.ReadFlag());
    t.cnt_dropped_flag = uint8_t(r.ReadFlag());
}

// A count of 0 means no clock time stamp was read completely, so the output keeps its old value.
void StoreIfComplete(const RbspReader& r, const CPicTimingInfo& scratch, CPicTimingInfo* out)
{
    if (scratch.count != 0 && !r.IsExhausted())
        *out = scratch;
}

}  // namespace

uint32_t ParseSeiRegisteredUserData(RbspReader& reader, uint32_t payloadSize, CCcDataInfo* cc,
                                    uint8_t* afd)
{
    RbspReader& r = reader;
    PayloadWindow window(r, payloadSize);
    // country code, provider code, user identifier
    if (window.Has(7) && r.ReadBits(8) == kCountryUnitedStates &&
        r.ReadBits(8) == (kProviderAtsc >> 8) && r.ReadBits(8) == (kProviderAtsc & 0xFF)) {
        const uint32_t identifier = r.ReadBits(32);
        if (identifier == kUserIdCaptions)
            ParseCaptions(r, window, cc);
        else if (identifier == kUserIdAfd)
            ParseAfd(r, window, afd);
    }
    // Runs on every path, whether the payload matched, was ignored or failed part way.
    window.SkipToEnd();
    return Result(r);
}

uint32_t ParseSeiPicTiming(RbspReader& reader, const CH264SpsInfo* sps, uint32_t payloadSize,
                           CPicTimingInfo* out, uint32_t* pic_struct)
{
    RbspReader& r = reader;
    // Without a stored parameter set the field lengths are unknown, so the payload is passed over
    // whole and no output changes.
    if (!sps->valid) {
        r.SkipBytes(payloadSize);
        return Result(r);
    }
    // Delay lengths come from the NAL HRD when present, else from the VCL HRD. With neither, no
    // delay fields are read.
    const CH264SpsInfo::Hrd* hrd = sps->nal_hrd_parameters_present_flag ? &sps->nal_hrd
                                   : sps->vcl_hrd_parameters_present_flag ? &sps->vcl_hrd
                                                                          : nullptr;
    if (hrd) {
        r.SkipBits(hrd->cpb_removal_delay_length);
        r.SkipBits(hrd->dpb_output_delay_length);
    }
    // Without pic_struct neither output changes, and the reader stops right behind the delays.
    if (!sps->pic_struct_present_flag)
        return Result(r);

    // Four bits index the 16-entry table. Values 9 to 15 give no clock time stamps, so *out stays
    // but *pic_struct is still stored.
    const uint32_t structure = r.ReadBits(4);
    // Without HRD parameters, time_offset is read with 24 bits.
    const uint32_t timeOffsetLength = hrd ? hrd->time_offset_length : kDefaultTimeOffsetLength;
    CPicTimingInfo scratch;
    std::memset(&scratch, 0, sizeof scratch);
    for (uint32_t i = 0; i < kNumClockTs[structure]; ++i) {
        if (!r.ReadFlag())  // clock_timestamp_flag
            continue;
        CClockTimestamp& t = scratch.timestamps[i];
        t.ct_type = uint8_t(r.ReadBits(2));
        t.nuit_field_based_flag = uint8_t(r.ReadFlag());
        ReadCountingFlags(r, t);
        t.n_frames = uint8_t(r.ReadBits(8));
        ReadClockTime(r, t);
        t.time_offset = timeOffsetLength ? r.ReadBits(timeOffsetLength) : 0;
        // Entries stay at their own index, so count need not point at the last one: pic_struct 3
        // with flags 0 then 1 gives count 1 and data in timestamps[1].
        if (!r.IsExhausted())
            ++scratch.count;
    }
    StoreIfComplete(r, scratch, out);
    if (!r.IsExhausted())
        *pic_struct = structure;
    return Result(r);
}

uint32_t ParseSeiTimeCode(RbspReader& reader, CPicTimingInfo* out)
{
    RbspReader& r = reader;
    // Two bits give 0 to 3, which fits the three entries.
    const uint32_t numClockTs = r.ReadBits(2);
    CPicTimingInfo scratch;
    std::memset(&scratch, 0, sizeof scratch);
    for (uint32_t i = 0; i < numClockTs; ++i) {
        if (!r.ReadFlag())  // clock_timestamp_flag
            continue;
        CClockTimestamp& t = scratch.timestamps[i];
        t.nuit_field_based_flag = uint8_t(r.ReadFlag());
        ReadCountingFlags(r, t);
        t.n_frames = uint8_t(r.ReadBits(9));
        ReadClockTime(r, t);
        // Each time stamp carries its own offset length, 0 to 31. A length of 0 reads no offset.
        const uint32_t timeOffsetLength = r.ReadBits(5);
        t.time_offset = timeOffsetLength ? r.ReadBits(timeOffsetLength) : 0;
        if (!r.IsExhausted())
            ++scratch.count;
    }
    StoreIfComplete(r, scratch, out);
    return Result(r);
}

uint32_t ParseSeiPrecisionTimeStamp(RbspReader& reader, uint32_t payloadSize, SeiCodec codec,
                                    CPrecisionTimeStamp* out)
{
    RbspReader& r = reader;
    PayloadWindow window(r, payloadSize);
    // Both identifiers are 16 bytes long, so the H.264 array's size serves for either codec.
    const uint8_t* expected = codec == SeiCodec::H264 ? kH264TimeStampUuid : kHevcTimeStampUuid;
    bool match = window.Has(sizeof kH264TimeStampUuid);
    // Stops at the first differing byte. SkipToEnd then passes over the rest.
    for (size_t i = 0; match && i < sizeof kH264TimeStampUuid; ++i)
        match = r.ReadBits(8) == expected[i];
    if (match && window.Has(kTimeStampBytes)) {
        CPrecisionTimeStamp stamp;
        stamp.present = 1;
        stamp.status = uint8_t(r.ReadBits(8));
        // Status, then pairs t0 t1, separator, t2 t3, separator, t4 t5, separator, t6 t7: 12 bytes
        // in all, matching kTimeStampBytes.
        for (uint32_t pair = 0; pair < 4; ++pair) {
            if (pair != 0)
                r.ReadBits(8);  // separator that keeps start codes out of the time
            stamp.time[2 * pair] = uint8_t(r.ReadBits(8));
            stamp.time[2 * pair + 1] = uint8_t(r.ReadBits(8));
        }
        if (!r.IsExhausted())
            *out = stamp;
    }
    window.SkipToEnd();
    return Result(r);
}
