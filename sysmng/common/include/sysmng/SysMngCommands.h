/*
 * Defines the message type codes, the packed records that message payloads carry, and the helpers
 * that end the texts inside received records. Every record is packed to single bytes and paired
 * with SYSMNG_RECORD_SIZE and SYSMNG_RECORD_AT lines that give its size and field offsets, so its
 * in-memory layout is the byte layout the peers exchange. A change to any field has to keep those
 * numbers or update them together on every peer. The SysMngEndTexts overloads cover, one by one,
 * the records that carry char arrays.
 */
#pragma once

// Command codes, private codes, the acknowledgement, the error record and the
// records that are only answered or only exchanged with the decoder
// application. Settings records live in their own headers.

#include "sysmng/SysMngProtocol.h"
#include "sysmng/SysMngRecordLayout.h"
#include "sysmng/SysMngStreamRecords.h"

// The values are the type field of a message and are shared by separate processes, so a number in
// use cannot change. 50 and 62 are not assigned, and CMD_MAX_NUM lies above every code.
enum SysMngCommand : uint32_t {
    CMD_ACKNOWLEDGE = 0,
    CMD_STREAM_GET = 1,
    CMD_STREAM_NEW = 2,
    CMD_STREAM_SET = 3,
    CMD_STREAM_DEL = 4,
    CMD_STREAM_SELECT = 5,
    CMD_DECODER_GET = 6,
    CMD_DECODER_SET = 7,
    CMD_DECODER_VIDEO_GET = 8,
    CMD_DECODER_VIDEO_SET = 9,
    CMD_DECODER_AUDIO_GET = 10,
    CMD_DECODER_AUDIO_SET = 11,
    CMD_DECODER_CONFIGURATION_GET = 12,
    CMD_DECODER_CONFIGURATION_SET = 13,
    CMD_DECODER_VBIANC_GET = 14,
    CMD_DECODER_VBIANC_SET = 15,
    CMD_DECODER_TALKBACK_GET = 16,
    CMD_DECODER_TALKBACK_SET = 17,
    CMD_CHANNEL_GET = 18,
    CMD_CHANNEL_START = 19,
    CMD_CHANNEL_STOP = 20,
    CMD_CHANNEL_INFO_GET = 21,
    CMD_NETWORK_GET = 22,
    CMD_NETWORK_SET = 23,
    CMD_SAP_GET = 24,
    CMD_SAP_SET = 25,
    CMD_SAP_STREAM_GET = 26,
    CMD_SAP_STREAM_NEW = 27,
    CMD_SECURITY_GET = 28,
    CMD_SECURITY_SET = 29,
    CMD_SECURITY_CERTIFICATE = 30,
    CMD_SECURITY_CERTIFICATE_DEFAULT = 31,
    CMD_NOTICE_GET = 32,
    CMD_SYSDATETIME_GET = 33,
    CMD_SYSDATETIME_SET = 34,
    CMD_PORTS_GET = 35,
    CMD_LEDS_GET = 36,
    CMD_SERVICES_GET = 37,
    CMD_SERVICES_SET = 38,
    CMD_CONFIGURATION_GET = 39,
    CMD_CONFIGURATION_NEW = 40,
    CMD_CONFIGURATION_SET = 41,
    CMD_CONFIGURATION_DEL = 42,
    CMD_CONFIGURATION_ACTIVATE = 43,
    CMD_GENERAL_GET = 44,
    CMD_GENERAL_RESTART = 45,
    CMD_GENERAL_FACTORY_RESET = 46,
    CMD_GENERAL_FIRMWARE_UPGRADE = 47,
    CMD_GENERAL_UPGRADE_STATUS_GET = 48,
    CMD_GENERAL_FREESPACE_GET = 49,
    CMD_GENERAL_UID_LED_NEW = 51,
    CMD_UPTIME_GET = 52,
    CMD_LOGIN_NEW = 53,
    CMD_LOGIN_GET = 54,
    CMD_LOGOUT_GET = 55,
    CMD_LOGOUT_NEW = 56,
    CMD_TALKBACK_START = 57,
    CMD_TALKBACK_STOP = 58,
    CMD_CHANGES_GET = 59,
    CMD_ZIXI_STATS_GET = 60,
    CMD_SRT_STATS_GET = 61,
    CMD_MAX_NUM = 63,
};

// Private codes: 0x80000000 + n; only the service and the decoder application
// exchange them, except 0x8000000A to 0x8000000D from the command-line tool.
enum SysMngPrivateCommand : uint32_t {
    // CMD_PRIVATE_BASE and CMD_DECODER_CLOSE share the value 0x80000000, so one switch cannot list
    // both as cases.
    CMD_PRIVATE_BASE = 0x80000000u,
    CMD_DECODER_CLOSE = 0x80000000u,
    CMD_FPGA_INFO_GET = 0x80000001u,
    CMD_HOSTNAME_SET = 0x80000002u,
    CMD_IP_ADDR_UPDATED = 0x80000003u,
    CMD_DECODER_IDENTITY = 0x80000004u,
    CMD_FPGA_INFO = 0x80000005u,
    CMD_DECODER_STATUS = 0x80000006u,
    CMD_POWER_OFF_REQUEST = 0x80000007u,
    CMD_DECODER_RESTART_REQUEST = 0x80000008u,
    CMD_PORTS_STATE = 0x80000009u,
    CMD_DVB_INFO_GET = 0x8000000Au,
    CMD_DVB_PROGRAM_SET = 0x8000000Bu,
    CMD_HW_LEDS_GET = 0x8000000Cu,
    CMD_BUFFER_STATS_GET = 0x8000000Du,
    CMD_OUTPUT_RESOLUTION_NOTIFY = 0x8000000Eu,
    // One past the highest index, 0x0E; it bounds SysMngIsPrivateCommand, so a new private code
    // that is not counted here is not recognised.
    CMD_PRIVATE_COUNT = 15,
};

// True for a private code; `index` receives n.
inline bool SysMngIsPrivateCommand(uint32_t type, uint32_t* index = nullptr)
{
    // Tests the high half for 0x8000 and the low half against the count: 0x8000000E gives true
    // with index 14, while 0x8000000F and 0x80010000 give false.
    bool const isPrivate = (type >> 16) == 0x8000u && (type & 0xFFFFu) < CMD_PRIVATE_COUNT;
    if (isPrivate && index)
        *index = type & 0xFFFFu;
    return isPrivate;
}

#pragma pack(push, 1)

// Payload of CMD_ACKNOWLEDGE; `len` data bytes follow the 12 bytes.
struct SysMngAck {
    uint32_t cmd;
    uint32_t result;  // 1 success, 0 failure
    uint32_t len;
};
SYSMNG_RECORD_SIZE(SysMngAck, 12);
SYSMNG_RECORD_AT(SysMngAck, len, 8);

struct SysMngErrorRecord {
    char message[255];
    char property[255];
};
SYSMNG_RECORD_SIZE(SysMngErrorRecord, 510);
SYSMNG_RECORD_AT(SysMngErrorRecord, property, 255);

struct SysMngIdRecord {
    int32_t first;
    int32_t last;
};
SYSMNG_RECORD_SIZE(SysMngIdRecord, 8);

// At 9214 bytes this is the largest record here, mostly bannerText. Its one-byte flag at 765 sits
// between the three texts and the banner, and only the packing keeps bannerText at 766.
struct security_params_t {
    char currentPassword[255];
    char newPassword[255];
    char hostname[255];
    uint8_t isBannerEnabled;
    char bannerText[8193];
    char certificateName[255];
};
SYSMNG_RECORD_SIZE(security_params_t, 9214);
SYSMNG_RECORD_AT(security_params_t, isBannerEnabled, 765);
SYSMNG_RECORD_AT(security_params_t, bannerText, 766);
SYSMNG_RECORD_AT(security_params_t, certificateName, 8959);

// The same flag and banner as in security_params_t, laid out alone in 8194 bytes.
struct consent_banner_t {
    uint8_t isBannerEnabled;
    char bannerText[8193];
};
SYSMNG_RECORD_SIZE(consent_banner_t, 8194);

struct system_params_t {
    char systemSerialNumber[255];
    char boardSerialNumber[255];
    char hardware[255];
    char software[255];
};
SYSMNG_RECORD_SIZE(system_params_t, 1020);
SYSMNG_RECORD_AT(system_params_t, software, 765);

// The two 4-byte integers start at 510, an offset not divisible by 4, which the pack(1) setting
// allows.
struct uptime_params_t {
    char dateTime[255];
    char uptime[255];
    int32_t temperatureC;
    int32_t fansRPM;
};
SYSMNG_RECORD_SIZE(uptime_params_t, 518);
SYSMNG_RECORD_AT(uptime_params_t, temperatureC, 510);
SYSMNG_RECORD_AT(uptime_params_t, fansRPM, 514);

// One field for each port, including the power and Ethernet ports that SysMngPortBit has no bits
// for.
struct ports_params_t {
    int32_t ethernet1;
    int32_t ethernet2;
    int32_t dvbAsiIn;
    int32_t dvbAsiOut;
    int32_t serialAudioGenLock;
    int32_t cvbs;
    int32_t hdmi;
    int32_t sdi1;
    int32_t sdi2;
    int32_t power;
};
SYSMNG_RECORD_SIZE(ports_params_t, 40);
SYSMNG_RECORD_AT(ports_params_t, power, 36);

// Bits of the CMD_PORTS_STATE mask.
enum SysMngPortBit : uint32_t {
    PORT_BIT_SDI1 = 1u << 0,
    PORT_BIT_SDI2 = 1u << 1,
    PORT_BIT_HDMI = 1u << 2,
    PORT_BIT_COMPOSITE = 1u << 3,
    PORT_BIT_DVB_ASI_IN = 1u << 4,
    PORT_BIT_DVB_ASI_OUT = 1u << 5,
    PORT_BIT_SERIAL_AUDIO_GENLOCK = 1u << 6,
};

// Three signed 32-bit states in 12 bytes; hw_leds_t is a separate one-byte form made of bits.
struct leds_params_t {
    int32_t ntp;
    int32_t genlock;
    int32_t talkback;
};
SYSMNG_RECORD_SIZE(leds_params_t, 12);

struct services_params_t {
    uint8_t discovery;
};
SYSMNG_RECORD_SIZE(services_params_t, 1);

struct freespace_params_t {
    uint32_t tmp;
};
SYSMNG_RECORD_SIZE(freespace_params_t, 4);

struct changes_params_t {
    uint32_t channelList;
    uint32_t configList;
    uint32_t channelInfo;
    uint32_t portsInfo;
    uint32_t decoderParameters;
    uint32_t networkParameters;
    uint32_t datetimeParameters;
    uint32_t software;
};
SYSMNG_RECORD_SIZE(changes_params_t, 32);

// percent sits at 259, directly after the 4-byte status and the 255-byte stage text.
struct upgrade_status_t {
    int32_t status;  // 2 none running, 0 running, 1 finished
    char stage[255];
    int32_t percent;
};
SYSMNG_RECORD_SIZE(upgrade_status_t, 263);
SYSMNG_RECORD_AT(upgrade_status_t, percent, 259);

struct file_request_t {
    char path[4096];
};
SYSMNG_RECORD_SIZE(file_request_t, 4096);

struct file_reply_t {
    char status[11];
    char message[255];
};
SYSMNG_RECORD_SIZE(file_reply_t, 266);

// Begins with a whole stream_params_t, which fills the first 1694 bytes since videoCodec sits at
// 1694. The three flags at 1961 to 1963 leave talkbackOption at 1964.
struct channel_params_t {
    stream_params_t stream;
    int32_t videoCodec;
    int32_t audioCodec;
    char resolution[255];
    int32_t outputResolution;
    uint8_t isKlv;
    uint8_t isFec;
    uint8_t isTalkback;
    int32_t talkbackOption;
};
SYSMNG_RECORD_SIZE(channel_params_t, 1968);
SYSMNG_RECORD_AT(channel_params_t, videoCodec, 1694);
SYSMNG_RECORD_AT(channel_params_t, resolution, 1702);
SYSMNG_RECORD_AT(channel_params_t, outputResolution, 1957);
SYSMNG_RECORD_AT(channel_params_t, isKlv, 1961);
SYSMNG_RECORD_AT(channel_params_t, talkbackOption, 1964);

// Mixes integer and float fields: videoInputBitrate and systemBitrate are floats at 24 and 44, and
// the five texts follow from 48 in 255-byte steps, ending with encryption at 1068.
struct channel_info_t {
    int32_t videoCodec;
    int32_t videoChromaSampling;
    int32_t videoWidth;
    int32_t videoHeight;
    int32_t videoFramerate;
    int32_t videoScanType;
    float videoInputBitrate;
    int32_t audioCodec;
    int32_t audioSamplingFrequency;
    int32_t audioChannels;
    int32_t audioInputBitrate;
    float systemBitrate;
    char endToEndLatency[255];
    char errorCorrection[255];
    char vitc[255];
    char cc[255];
    char encryption[255];
};
SYSMNG_RECORD_SIZE(channel_info_t, 1323);
SYSMNG_RECORD_AT(channel_info_t, videoInputBitrate, 24);
SYSMNG_RECORD_AT(channel_info_t, systemBitrate, 44);
SYSMNG_RECORD_AT(channel_info_t, endToEndLatency, 48);
SYSMNG_RECORD_AT(channel_info_t, errorCorrection, 303);
SYSMNG_RECORD_AT(channel_info_t, encryption, 1068);

// The 8-byte counters sit at offsets that are multiples of 4 but not of 8, such as totalPackets at
// 28, which only the packed layout yields.
struct zixi_stats_t {
    int32_t totalBitrate;
    int32_t availableBitrate;
    uint64_t reconnections;
    int32_t roundTimeTrip;
    int32_t jitter;
    int32_t latency;
    uint64_t totalPackets;
    int32_t packetRate;
    int32_t packetLoss;
    uint64_t droppedPackets;
    uint64_t recoveredPackets;
    uint64_t nonRecoveredPackets;
};
SYSMNG_RECORD_SIZE(zixi_stats_t, 68);
SYSMNG_RECORD_AT(zixi_stats_t, totalPackets, 28);
SYSMNG_RECORD_AT(zixi_stats_t, droppedPackets, 44);
SYSMNG_RECORD_AT(zixi_stats_t, nonRecoveredPackets, 60);

struct srt_stats_t {
    int32_t totalBitrate;
    int32_t roundTimeTrip;
    int32_t mtu;
    uint64_t totalPackets;
    int32_t packetLoss;
    uint64_t droppedPackets;
    uint64_t recoveredPackets;
};
SYSMNG_RECORD_SIZE(srt_stats_t, 40);
SYSMNG_RECORD_AT(srt_stats_t, packetLoss, 20);
SYSMNG_RECORD_AT(srt_stats_t, recoveredPackets, 32);

struct decoder_status_t {
    int32_t streamId;
    uint32_t status;    // 0 playing, 1 stopped, 2 error, 3 not selected, 4 started
    uint32_t talkback;  // 0 to 2
    uint32_t genlock;   // 0 to 2
};
SYSMNG_RECORD_SIZE(decoder_status_t, 16);

struct output_resolution_notify_t {
    uint32_t outputResolution;   // 1 to 19
    uint32_t outputResolution2;  // 1 to 2
};
SYSMNG_RECORD_SIZE(output_resolution_notify_t, 8);

// Two 4096-byte paths, the same size as the path in file_request_t.
struct decoder_identity_t {
    char programPath[4096];
    char projectFiles[4096];
};
SYSMNG_RECORD_SIZE(decoder_identity_t, 8192);

struct fpga_info_t {
    char version[16];
};
SYSMNG_RECORD_SIZE(fpga_info_t, 16);

struct hostname_set_t {
    char hostname[28];
};
SYSMNG_RECORD_SIZE(hostname_set_t, 28);

// One listed entry: a kind from the codes noted, its pid, and a 255-byte text.
struct dvb_stream_item_t {
    uint32_t kind;  // 0 program, 1 H.264, 2 HEVC, 3 other video, 4 MPEG audio, 5 AAC, 6 other audio, 7 unknown
    uint32_t pid;
    char text[255];
};
SYSMNG_RECORD_SIZE(dvb_stream_item_t, 263);

struct dvb_program_t {
    uint32_t p_num;  // 1 to 65535, else 0
    uint32_t p_pid;  // 1 to 8191, else 0
};
SYSMNG_RECORD_SIZE(dvb_program_t, 8);

struct hw_leds_t {
    uint8_t bits;
};
SYSMNG_RECORD_SIZE(hw_leds_t, 1);

// Bit 5 is not assigned; the error, decode and power lamps each have an on bit and a blink bit,
// while HD has only an on bit.
enum SysMngHwLedBit : uint8_t {
    HW_LED_ERROR_ON = 1u << 0,
    HW_LED_ERROR_BLINK = 1u << 1,
    HW_LED_DECODE_ON = 1u << 2,
    HW_LED_DECODE_BLINK = 1u << 3,
    HW_LED_HD_ON = 1u << 4,
    HW_LED_POWER_ON = 1u << 6,
    HW_LED_POWER_BLINK = 1u << 7,
};

// Each of the five buffers gives a pair of 32-bit values, 8 bytes, so buffer_stats_t comes to 40.
struct buffer_stat_t {
    uint32_t current;
    uint32_t maximum;
};
struct buffer_stats_t {
    buffer_stat_t frameBuffer;
    buffer_stat_t videoDma;
    buffer_stat_t audio1Dma;
    buffer_stat_t audio2Dma;
    buffer_stat_t ancDma;
};
SYSMNG_RECORD_SIZE(buffer_stats_t, 40);

#pragma pack(pop)

// The service's message cap stays far above the largest record a peer can
// send it, with its acknowledgement header.
static_assert(SYSMNG_MAX_MESSAGE_SIZE >= 16 * (SYSMNG_HEADER_SIZE + sizeof(SysMngAck) +
                                               sizeof(security_params_t)),
              "message cap too close to the largest record");

// Forcing the texts of every received record that carries any to end.
inline void SysMngEndTexts(SysMngErrorRecord& r)
{
    // Each overload names every text field of one record, so a text field added to a record needs
    // its own call in that record's overload.
    SysMngEndText(r.message);
    SysMngEndText(r.property);
}
inline void SysMngEndTexts(security_params_t& r)
{
    SysMngEndText(r.currentPassword);
    SysMngEndText(r.newPassword);
    SysMngEndText(r.hostname);
    SysMngEndText(r.bannerText);
    SysMngEndText(r.certificateName);
}
inline void SysMngEndTexts(consent_banner_t& r) { SysMngEndText(r.bannerText); }
inline void SysMngEndTexts(system_params_t& r)
{
    SysMngEndText(r.systemSerialNumber);
    SysMngEndText(r.boardSerialNumber);
    SysMngEndText(r.hardware);
    SysMngEndText(r.software);
}
inline void SysMngEndTexts(uptime_params_t& r)
{
    SysMngEndText(r.dateTime);
    SysMngEndText(r.uptime);
}
inline void SysMngEndTexts(upgrade_status_t& r) { SysMngEndText(r.stage); }
inline void SysMngEndTexts(file_request_t& r) { SysMngEndText(r.path); }
inline void SysMngEndTexts(file_reply_t& r)
{
    SysMngEndText(r.status);
    SysMngEndText(r.message);
}
inline void SysMngEndTexts(channel_params_t& r)
{
    // Delegates to the stream_params_t overload, so the texts inside the embedded stream record
    // are covered as well.
    SysMngEndTexts(r.stream);
    SysMngEndText(r.resolution);
}
inline void SysMngEndTexts(channel_info_t& r)
{
    SysMngEndText(r.endToEndLatency);
    SysMngEndText(r.errorCorrection);
    SysMngEndText(r.vitc);
    SysMngEndText(r.cc);
    SysMngEndText(r.encryption);
}
inline void SysMngEndTexts(decoder_identity_t& r)
{
    SysMngEndText(r.programPath);
    SysMngEndText(r.projectFiles);
}
inline void SysMngEndTexts(fpga_info_t& r) { SysMngEndText(r.version); }
inline void SysMngEndTexts(hostname_set_t& r) { SysMngEndText(r.hostname); }
inline void SysMngEndTexts(dvb_stream_item_t& r) { SysMngEndText(r.text); }
