#pragma once

#include <cstdint>

#include "H264Sps.h"
#include "RbspReader.h"

// Every parser starts with the reader at the first bit of its payload and
// writes an output only when the payload gave a complete item; otherwise the
// output is left as it was. Each returns 1 when the reader is not exhausted
// at its end, else 0.

constexpr uint32_t kMaxCcCount = 31;

// ATSC A/53 caption data: cc_count (1 to 31) and that many triples, the
// first byte of each exactly as received.
struct CCcDataInfo
{
    uint8_t cc_count;
    uint8_t cc_data[kMaxCcCount][3];
};

struct CClockTimestamp
{
    uint8_t ct_type;
    uint8_t nuit_field_based_flag;  // units_field_based_flag for HEVC
    uint8_t counting_type;
    uint8_t full_timestamp_flag;
    uint8_t discontinuity_flag;
    uint8_t cnt_dropped_flag;
    uint8_t n_frames;  // low 8 bits of the 9-bit HEVC n_frames
    uint8_t seconds_flag;
    uint8_t seconds_value;
    uint8_t minutes_flag;
    uint8_t minutes_value;
    uint8_t hours_flag;
    uint8_t hours_value;
    uint32_t time_offset;  // the bits as read, not sign-extended
};

// Entry i belongs to clock time stamp i; an absent one is all zero.
struct CPicTimingInfo
{
    uint8_t count;
    CClockTimestamp timestamps[3];
};

// MISB precision time stamp carried as user data unregistered.
struct CPrecisionTimeStamp
{
    uint8_t present;
    uint8_t status;
    uint8_t time[8];
};

enum class SeiCodec
{
    H264,
    Hevc,
};

// user_data_registered_itu_t_t35: "GA94" caption data into cc, "DTG1"
// afd_data's second byte into afd. No field is read beyond payloadSize, and
// the reader always ends at the first byte behind the payload.
uint32_t ParseSeiRegisteredUserData(RbspReader& reader, uint32_t payloadSize, CCcDataInfo* cc,
                                    uint8_t* afd);

// H.264 pic_timing, read with the lengths of the last stored sequence
// parameter set (skipped whole while none is stored). The reader ends behind
// the last bit read.
uint32_t ParseSeiPicTiming(RbspReader& reader, const CH264SpsInfo* sps, uint32_t payloadSize,
                           CPicTimingInfo* out, uint32_t* pic_struct);

// HEVC time_code. The reader ends behind the last bit read.
uint32_t ParseSeiTimeCode(RbspReader& reader, CPicTimingInfo* out);

// user_data_unregistered: a precision time stamp when the payload starts
// with the codec's identifier (status byte, then four pairs of time bytes
// with a separator byte between pairs: 28 bytes with the identifier). The
// reader always ends at the first byte behind the payload.
uint32_t ParseSeiPrecisionTimeStamp(RbspReader& reader, uint32_t payloadSize, SeiCodec codec,
                                    CPrecisionTimeStamp* out);
