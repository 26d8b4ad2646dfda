/*
 * Packed, little-endian wire records for streams and stored configurations, with each size and key
 * offset pinned at compile time so that a moved field breaks the build. A stored configuration is
 * a configuration record, a decoder block and a stream record laid end to end. A SAP item is the
 * first 80 bytes of a stream record. A receiver calls the matching SysMngEndTexts overload on each
 * record before it reads any text field as a string.
 */
#pragma once

// Stream and configuration records.

#include "sysmng/SysMngDecoderRecords.h"
#include "sysmng/SysMngRecordLayout.h"

// Values of the protocol field. The record holds a plain uint32_t, so a received value can lie
// outside this list.
enum SysMngStreamProtocol : uint32_t {
    STREAM_PROTOCOL_UDP = 0,
    STREAM_PROTOCOL_RTP = 1,
    STREAM_PROTOCOL_RTSP = 2,
    STREAM_PROTOCOL_ZIXI = 3,
    STREAM_PROTOCOL_ZIXI_P2P = 4,
    STREAM_PROTOCOL_PRO_MPEG = 5,
    STREAM_PROTOCOL_SRT_CALLER = 6,
    STREAM_PROTOCOL_SRT_LISTENER = 7,
    STREAM_PROTOCOL_SRT_RENDEZVOUS = 8,
};

// Values of the channelInput field, which is also a plain uint32_t on the wire.
enum SysMngChannelInput : uint32_t {
    CHANNEL_INPUT_ETH0 = 0,
    CHANNEL_INPUT_ETH1 = 1,
    CHANNEL_INPUT_DVB_ASI = 2,
};

// Values of the status field.
enum SysMngChannelStatus : uint32_t {
    CHANNEL_STATUS_PLAYING = 0,
    CHANNEL_STATUS_STOPPED = 1,
    CHANNEL_STATUS_ERROR = 2,
    CHANNEL_STATUS_NOT_SELECTED = 3,
    CHANNEL_STATUS_STARTED = 4,
};

// What a stream record's secrets (channel password, AES key) read as when
// set: the service answers them so, and the decoder application reads them
// back so; a set carrying it keeps the stored secret.
inline constexpr const char* kSysMngSecretMask = "********";

// The highest PID of a transport stream; 0 in a stream record is automatic.
constexpr uint32_t kSysMngMaxPid = 8191;

constexpr int32_t kSysMngFirstStreamId = 1001;
constexpr int32_t kSysMngFirstConfigId = 2001;

#pragma pack(push, 1)

// A fixed 1694-byte record. Packing leaves no padding, so many numeric fields sit at unaligned
// offsets. For example, name starts at 80 (4+4+4+46+5*4+1+1) and fecPort1 at 335 (80+255).
struct stream_params_t {
    int32_t id;
    uint32_t protocol;
    uint32_t channelInput;
    // 46 bytes holds the longest IPv6 text with its terminating zero, so the same width is used
    // for IPv4 and IPv6 addresses.
    char ipAddress[46];
    uint32_t port;
    uint32_t programPid;
    uint32_t videoPid;
    uint32_t audio1Pid;
    uint32_t audio2Pid;
    uint8_t isSap;
    uint8_t isUll;
    char name[255];
    uint32_t fecPort1;
    uint32_t fecPort2;
    char channelName[255];
    char channelUserName[255];
    char channelPassword[255];
    uint8_t zixiUseBroadcaster;
    // This sits at 1109, directly after the one-byte zixiUseBroadcaster, so it is unaligned.
    int32_t latency;
    uint8_t isStreamForwarding;
    char forwardingTargetAddress[46];
    uint32_t forwardingTargetPort;
    uint32_t forwardingMulticastInterface;
    int32_t forwardingUdpPacketSize;
    int32_t forwardingTtl;
    uint32_t status;
    uint32_t aesEncryption;
    char aesKey[255];
    char rtmpServerUrl[255];
};
// The size is rtmpServerUrl's offset plus its length: 1439 + 255 = 1694.
SYSMNG_RECORD_SIZE(stream_params_t, 1694);
SYSMNG_RECORD_AT(stream_params_t, ipAddress, 12);
SYSMNG_RECORD_AT(stream_params_t, port, 58);
SYSMNG_RECORD_AT(stream_params_t, audio2Pid, 74);
SYSMNG_RECORD_AT(stream_params_t, isSap, 78);
SYSMNG_RECORD_AT(stream_params_t, name, 80);
SYSMNG_RECORD_AT(stream_params_t, fecPort1, 335);
SYSMNG_RECORD_AT(stream_params_t, channelName, 343);
SYSMNG_RECORD_AT(stream_params_t, channelUserName, 598);
SYSMNG_RECORD_AT(stream_params_t, channelPassword, 853);
SYSMNG_RECORD_AT(stream_params_t, zixiUseBroadcaster, 1108);
SYSMNG_RECORD_AT(stream_params_t, latency, 1109);
SYSMNG_RECORD_AT(stream_params_t, isStreamForwarding, 1113);
SYSMNG_RECORD_AT(stream_params_t, forwardingTargetAddress, 1114);
SYSMNG_RECORD_AT(stream_params_t, forwardingTargetPort, 1160);
SYSMNG_RECORD_AT(stream_params_t, forwardingMulticastInterface, 1164);
SYSMNG_RECORD_AT(stream_params_t, forwardingUdpPacketSize, 1168);
SYSMNG_RECORD_AT(stream_params_t, forwardingTtl, 1172);
SYSMNG_RECORD_AT(stream_params_t, status, 1176);
SYSMNG_RECORD_AT(stream_params_t, aesEncryption, 1180);
SYSMNG_RECORD_AT(stream_params_t, aesKey, 1184);
SYSMNG_RECORD_AT(stream_params_t, rtmpServerUrl, 1439);

// What a SAP announcement fills: the stream record's first 80 bytes.
struct sap_item_t {
    int32_t id;
    uint32_t protocol;
    uint32_t channelInput;
    char ipAddress[46];
    uint32_t port;
    uint32_t programPid;
    uint32_t videoPid;
    uint32_t audio1Pid;
    uint32_t audio2Pid;
    uint8_t isSap;
    uint8_t isUll;
};
SYSMNG_RECORD_SIZE(sap_item_t, 80);
// isUll lands at 79 in both structures, and the fields before it match one for one. Copying a SAP
// item's 80 bytes over the start of a stream record therefore fills id through isUll.
static_assert(offsetof(sap_item_t, isUll) == offsetof(stream_params_t, isUll),
              "a SAP item is the head of a stream record");

// The size is 4 + 3*255 + 1 = 770, with the auto-start flag as the last byte.
struct config_params_t {
    int32_t id;
    char name[255];
    char description[255];
    char created[255];
    uint8_t isAutoStart;
};
SYSMNG_RECORD_SIZE(config_params_t, 770);
SYSMNG_RECORD_AT(config_params_t, description, 259);
SYSMNG_RECORD_AT(config_params_t, created, 514);
SYSMNG_RECORD_AT(config_params_t, isAutoStart, 769);

// The decoder block starts at 770 and the stream record at 924, so the decoder block takes 154
// bytes. The total is 924 + 1694 = 2618.
struct stored_config_t {
    config_params_t config;
    decoder_block_t decoder;
    stream_params_t stream;
};
SYSMNG_RECORD_SIZE(stored_config_t, 2618);
SYSMNG_RECORD_AT(stored_config_t, decoder, 770);
SYSMNG_RECORD_AT(stored_config_t, stream, 924);

#pragma pack(pop)

// Overwrites the last byte of each of the eight text fields with zero. A text that already ended
// earlier is unchanged; a text that fills its field loses its last character. Numeric and flag
// fields stay as received.
inline void SysMngEndTexts(stream_params_t& r)
{
    SysMngEndText(r.ipAddress);
    SysMngEndText(r.name);
    SysMngEndText(r.channelName);
    SysMngEndText(r.channelUserName);
    SysMngEndText(r.channelPassword);
    SysMngEndText(r.forwardingTargetAddress);
    SysMngEndText(r.aesKey);
    SysMngEndText(r.rtmpServerUrl);
}

// Only the three text fields are closed. The isAutoStart byte is left as received.
inline void SysMngEndTexts(config_params_t& r)
{
    SysMngEndText(r.name);
    SysMngEndText(r.description);
    SysMngEndText(r.created);
}
