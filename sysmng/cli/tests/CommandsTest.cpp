/*
 * Drives each command through runCli against a ScriptedService that replies with a prepared Answer
 * per request and hands back what it received. Each case then checks the request codes and payload
 * bytes, the exit code, the printed report lines, and that secrets never appear. Expected payloads
 * are built from zero-filled records with make and set, so a request matches only if the tool
 * leaves the same bytes zero. Fixture values are picked so each maps to a label visible in the
 * reports. Separate tests cover staging files into the upload folder, an answer timeout, an absent
 * service and a missing secret line.
 */
#include "CliOutput.h"
#include "ScriptedService.h"

#include "sysmng/SysMngCommands.h"
#include "sysmng/SysMngSystemRecords.h"

#include "bvtest/ScopedRoot.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

namespace {

// The record is zero-filled before fill runs, so padding and unset fields are zero in the expected
// bytes as well.
template <class Record> Record make(std::function<void(Record&)> const& fill)
{
    Record record;
    std::memset(&record, 0, sizeof record);
    fill(record);
    return record;
}

// Clears the whole field, then copies at most N-1 characters, so a text of length L below N leaves
// N-L zero bytes and the field always ends in zero.
template <size_t N> void set(char (&field)[N], const char* text)
{
    std::memset(field, 0, N);
    std::snprintf(field, N, "%s", text);
}

// A report line: the label padded to the report's width.
std::string row(std::string const& label, std::string const& value, size_t width)
{
    // row("AES", "no", 13) gives four spaces, "AES", ten spaces, then " : no"; a label longer than
    // width gets no padding.
    return "    " + label + std::string(width > label.size() ? width - label.size() : 0, ' ') +
           " : " + value;
}

// Payload of commands that address one item: both fields of the record carry the same id.
Bytes idRecord(int32_t id) { return bytesOf(SysMngIdRecord{id, id}); }

// One exchange: the code the request must carry, its expected payload bytes, and the Answer the
// service gives back.
struct Step {
    uint32_t code;
    Bytes request;
    Answer answer;
};

// steps run in order, and with none the command must be refused before any request reaches the
// service; input feeds standard input for secret "-" values.
struct CommandCase {
    const char* title;
    std::vector<std::string> arguments;
    std::vector<Step> steps;
    int exitCode;
    std::vector<std::string> lines;
    std::string input = {};
    // Texts that must never be printed (secrets).
    std::vector<std::string> hidden = {};
};

// Result 1 is acceptance; cases answered with result 0 print "service returns error". The third
// field stays 0 here, while a different code makes the tool report "Incorrect answer".
Answer ok(Bytes data = {}) { return Answer{1, std::move(data), 0}; }

// Protocol, interface and AES stay 0, which the list report shows as a udp URL with AES "no" and
// forwarding "no".
stream_params_t udpStream(int32_t id, const char* ip, uint32_t port)
{
    return make<stream_params_t>([&](stream_params_t& s) {
        s.id = id;
        set(s.name, "news");
        set(s.ipAddress, ip);
        s.port = port;
        s.programPid = 1;
        s.videoPid = 256;
        s.audio1Pid = 257;
        set(s.forwardingTargetAddress, "0.0.0.0");
    });
}

// An AES-256 key: 32 bytes in hexadecimal.
const char* const kAes256Key =
    "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// Values chosen for the report: protocol 2 is "rtsp", channelInput 1 is "eth1", and aesEncryption
// 2 is "yes (256)". The password and key are secrets that no report may print.
stream_params_t rtspStream()
{
    return make<stream_params_t>([](stream_params_t& s) {
        s.id = 1002;
        s.protocol = 2;
        s.channelInput = 1;
        set(s.name, "cam");
        set(s.ipAddress, "10.0.0.5");
        s.port = 554;
        set(s.channelName, "live");
        set(s.channelUserName, "op");
        set(s.channelPassword, "hunter2");
        s.aesEncryption = 2;
        set(s.aesKey, kAes256Key);
        set(s.forwardingTargetAddress, "0.0.0.0");
    });
}

// In the HD section outputResolution 9 is "1080i50", displayFormat 2 "squeeze", aspectRatio 1
// "16:9" and hdmiMode 1 "rgb"; outputResolution2 1 is the SD "pal".
video_out_params_t videoOut()
{
    return make<video_out_params_t>([](video_out_params_t& v) {
        v.outputResolution = 9;
        v.isPrimarySdi1 = 1;
        v.isPrimarySdi2 = 1;
        v.isHdmi = 1;
        v.hdmiMode = 1;
        v.outputResolution2 = 1;
        v.isComposite = 1;
        v.displayFormat = 2;
        v.aspectRatio = 1;
    });
}

// sdiHdmiOutput is indexed [output][pair]: [0][0] is out 1 on pair1, [1][1] out 2 on pair2, and
// out 3 with no pair set prints "unknown". -41 is the volume floor and prints with "(mute)".
audio_out_params_t audioOut()
{
    return make<audio_out_params_t>([](audio_out_params_t& a) {
        a.sdiHdmiOutput[0][0] = 1;
        a.sdiHdmiOutput[1][1] = 1;
        a.aesOutput1[0] = 1;
        a.analogOutput[1] = 1;
        a.balancedMode = 1;
        a.volumeBalanced = -3;
        a.volumeUnbalanced = -41;
    });
}

// bufferMode 2 is "by_time" and decoderStopImage 2 is "last"; both delays print in milliseconds.
decoder_params_t decoderParams()
{
    return make<decoder_params_t>([](decoder_params_t& d) {
        d.bufferMode = 2;
        d.decoderBuffer = 300;
        d.endToEndLatency = 800;
        d.isStreamLossBanner = 1;
        d.decoderStopImage = 2;
    });
}

// closedCaptioning 2 is "rdd11" and timecode 3 is "clock"; afd 7 is outside the mode table and
// prints "unknown"; lineInsertionAuto 1 prints "auto".
ancdata_params_t ancParams()
{
    return make<ancdata_params_t>([](ancdata_params_t& a) {
        a.closedCaptioning = 2;
        a.timecode = 3;
        a.afd = 7;
        a.afdValue = 4;
        a.lineInsertionAuto = 1;
        a.lineInsertionVitc = 14;
        a.lineInsertionCea708608 = 9;
        a.lineInsertionAfd = 11;
    });
}

// talkbackMicrophoneType 1 is "mono"; a microphone gain of 35 prints "(max)" and a speaker gain of
// 0 prints "(mute)".
talkback_params_t talkbackParams()
{
    return make<talkback_params_t>([](talkback_params_t& t) {
        t.talkbackOption = 1;
        t.serverPort = 6000;
        t.talkbackMicrophoneType = 1;
        t.talkbackMicrophoneGain = 35;
        t.talkbackSpeakerGain = 0;
        t.isTalkbackSpeakerMute = 1;
    });
}

// id picks the interface name (0 is eth0, 1 is eth1), and isPrimaryDefaultGateway adds "(primary)"
// to the gateway row. IPv6 addresses are kept in full eight-group form.
network_params_t network(uint32_t id, const char* ip)
{
    return make<network_params_t>([&](network_params_t& n) {
        n.id = id;
        set(n.ipAddress, ip);
        set(n.networkMask, "255.255.255.0");
        set(n.defaultGateway, "10.0.0.1");
        n.isPrimaryDefaultGateway = 1;
        n.ip6Type = IP6_STATIC;
        set(n.ip6AutoAddress, "FE80:0000:0000:0000:0000:0000:0000:0001");
        n.ip6AutoPrefix = 64;
        set(n.ip6ManualAddress, "2001:0DB8:0000:0000:0000:0000:0000:0001");
        n.ip6ManualPrefix = 48;
        n.isManagementAccess = 1;
        set(n.hardwareAddress, "00:11:22:33:44:55");
    });
}

// interface counts from 1 in this record: 1 prints "eth0", and set_sap iface=eth1 sends 2.
sap_params_t sapParams()
{
    return make<sap_params_t>([](sap_params_t& s) {
        s.interface = 1;
        set(s.ipAddress, "239.195.255.255");
        s.port = 9875;
    });
}

// Fields that a password change must send back unchanged alongside the two passwords.
security_params_t security()
{
    return make<security_params_t>([](security_params_t& s) {
        set(s.hostname, "decoder-7");
        s.isBannerEnabled = 1;
        set(s.bannerText, "Authorised use only");
        set(s.certificateName, "site.pem");
    });
}

// Daylight saving dates and hours print together, e.g. "29.03.2020 2:00".
datetime_params_t dateTime()
{
    return make<datetime_params_t>([](datetime_params_t& t) {
        t.useNtp = 1;
        set(t.ntpServerAddress, "10.0.0.1");
        t.ntpSyncPeriod = 64;
        set(t.date, "01.01.2020");
        set(t.time, "10:00:00");
        set(t.timeZone, "GMT+1");
        t.isDaylightSavingEnabled = 1;
        set(t.daylightSavingStartDate, "29.03.2020");
        set(t.daylightSavingStopDate, "25.10.2020");
        t.daylightSavingStartHour = 2;
        t.daylightSavingStopHour = 3;
    });
}

// isAutoStart adds "(auto)" to the Config ID row.
config_params_t config(int32_t id, const char* name, bool autoStart)
{
    return make<config_params_t>([&](config_params_t& c) {
        c.id = id;
        set(c.name, name);
        set(c.description, "studio");
        set(c.created, "01.02.2020 10:00:00");
        c.isAutoStart = autoStart;
    });
}

// Request payload for commands that name a file; only the path is set.
file_request_t fileRequest(const char* path)
{
    return make<file_request_t>([&](file_request_t& f) { set(f.path, path); });
}

// status 0 prints "progress", 1 "done" and 2 "error"; stage fills the Comment row.
upgrade_status_t upgradeStatus(int32_t status, int32_t percent, const char* stage)
{
    return make<upgrade_status_t>([&](upgrade_status_t& u) {
        u.status = status;
        u.percent = percent;
        set(u.stage, stage);
    });
}

// channelInput counts from 0 in this record, so 0 prints "eth0"; IPv6 addresses are bracketed in
// the URL.
sap_item_t sapItem(uint32_t iface, const char* ip, uint32_t port)
{
    return make<sap_item_t>([&](sap_item_t& s) {
        s.channelInput = iface;
        set(s.ipAddress, ip);
        s.port = port;
    });
}

// kind 0 prints as a program row marked with "*", kind 2 as "video stream (hevc)", and 9 as
// "unknown stream".
dvb_stream_item_t dvbItem(uint32_t kind, uint32_t pid, const char* text)
{
    return make<dvb_stream_item_t>([&](dvb_stream_item_t& d) {
        d.kind = kind;
        d.pid = pid;
        set(d.text, text);
    });
}

std::vector<CommandCase> cases()
{
    // The record that every set_stream case fetches, and the base its expected SET payload is
    // edited from.
    stream_params_t const fetched5 = udpStream(5, "239.1.1.1", 5000);
    network_params_t const eth0 = network(0, "10.0.0.2"), eth1 = network(1, "10.1.0.2");
    // The network list answer is the two records back to back; set_net_ip4 and set_net_ip6 edit
    // the one named by iface.
    Bytes const networks = bytesOf(eth0) + bytesOf(eth1);
    // A case with no steps is refused before connecting, and one whose only step is a GET is
    // refused after fetching and must not send the SET. With status=on, upgrade polls the status
    // until it reads done (status 1), so that script ends with such a step, while a refused
    // upgrade is not polled at all. The widths given to row are each report's column widths as
    // printed.
    return {
        {"stream list",
         {"get_list"},
         {{CMD_STREAM_GET,
           {},
           ok(bytesOf(udpStream(1001, "ff02::1", 5000)) + bytesOf(rtspStream()))}},
         0,
         {"Received data:", "    2 streams in list", row("Stream ID", "1001", 13),
          row("URL", "udp://[ff02::1]:5000", 13), row("AES", "no", 13), row("Forwarding", "no", 13),
          row("Stream ID", "1002", 13), row("Interface", "eth1", 13), row("Type", "rtsp", 13),
          row("URL", "rtsp://10.0.0.5:554/live", 13), row("AES", "yes (256)", 13),
          row("AES key", "********", 13), row("RTSP user", "op", 13),
          row("RTSP password", "********", 13), "Command result: SUCCESS"},
         "",
         {"hunter2", kAes256Key}},
        {"empty stream list",
         {"get_list"},
         {{CMD_STREAM_GET, {}, ok()}},
         0,
         {"    No stream info"}},
        {"one stream",
         {"get_stream", "id=1001"},
         {{CMD_STREAM_GET, idRecord(1001), ok(bytesOf(make<stream_params_t>([](stream_params_t& s) {
               // protocol 7 prints "srt-list", isSap appends "(SAP)" to the URL, and forwarding on
               // interface 0 shows "(eth0)".
               s.id = 1001;
               s.protocol = 7;
               s.isSap = 1;
               s.latency = 120;
               s.isUll = 1;
               s.isStreamForwarding = 1;
               set(s.ipAddress, "0:0:0:0:0:0:0:1");
               s.port = 9000;
               set(s.forwardingTargetAddress, "239.2.2.2");
               s.forwardingTargetPort = 6000;
           })))}},
         0,
         {row("Type", "srt-list", 11), row("URL", "srt://[0:0:0:0:0:0:0:1]:9000 (SAP)", 11),
          row("SRT latency", "120", 11), row("ULL mode", "yes", 11),
          row("Forwarding", "udp://239.2.2.2:6000 (eth0)", 11)}},
        {"new rtsp stream with its password from standard input",
         {"add_stream", "stream=cam", "type=rtsp", "ip=10.0.0.5", "port=554", "iface=eth1",
          "name=live", "user=op", "passwd=-", "aes=256", "aes_key=-"},
         {{CMD_STREAM_NEW, bytesOf(make<stream_params_t>([](stream_params_t& s) {
               // A new stream is sent with id 0, and the service's answer carries 1002. passwd and
               // aes_key are read from input in argument order, so the password line comes first;
               // hidden checks that neither is echoed, although both are sent.
               s = rtspStream();
               s.id = 0;
           })),
           ok(bytesOf(rtspStream()))}},
         0,
         {"Command parameters:", row("Stream ID", "0", 13), "Waiting answer ...",
          row("Stream ID", "1002", 13)},
         std::string("hunter2\n") + kAes256Key + "\n",
         {"hunter2", kAes256Key}},
        {"new rtsp stream without channel name",
         {"add_stream", "stream=cam", "type=rtsp", "ip=10.0.0.5", "port=554", "iface=eth1"},
         {},
         1,
         {"Error: Wrong channel name", "Command result: FAILURE"}},
        {"forwarding takes its defaults",
         {"set_stream", "id=5", "forward=on", "fw_iface=eth1", "fw_ip=239.1.1.1", "fw_port=5000"},
         {{CMD_STREAM_GET, idRecord(5), ok(bytesOf(fetched5))},
          {CMD_STREAM_SET, bytesOf(make<stream_params_t>([&](stream_params_t& s) {
               // Forwarding fields not given take defaults, packet size 1316 and TTL 1;
               // fw_iface=eth1 becomes interface 1.
               s = fetched5;
               s.isStreamForwarding = 1;
               set(s.forwardingTargetAddress, "239.1.1.1");
               s.forwardingTargetPort = 5000;
               s.forwardingMulticastInterface = 1;
               s.forwardingUdpPacketSize = 1316;
               s.forwardingTtl = 1;
           })),
           ok()}},
         0,
         {"Sending request to get current parameters ...",
          "Parameters from System Management service:", row("Forwarding", "no", 11),
          "Command parameters:", row("Forwarding", "udp://239.1.1.1:5000 (eth1)", 11)}},
        {"srt latency, zixi fields ignored",
         {"set_stream", "id=5", "type=srt-call", "latency=250", "fec_1d=7", "passwd=x"},
         {{CMD_STREAM_GET, idRecord(5), ok(bytesOf(fetched5))},
          {CMD_STREAM_SET, bytesOf(make<stream_params_t>([&](stream_params_t& s) {
               // srt-call is protocol 6. fec_1d and passwd do not apply to SRT, so the payload
               // differs from fetched5 in protocol and latency only.
               s = fetched5;
               s.protocol = 6;
               s.latency = 250;
           })),
           ok()}},
         0,
         {}},
        {"aes without key",
         {"set_stream", "id=5", "aes=128"},
         {{CMD_STREAM_GET, idRecord(5), ok(bytesOf(fetched5))}},
         1,
         {"Error: Wrong AES key", "Command result: FAILURE"}},
        {"aes key too short for its cipher",
         {"set_stream", "id=5", "aes=128", "aes_key=short"},
         {{CMD_STREAM_GET, idRecord(5), ok(bytesOf(fetched5))}},
         1,
         {"Error: Wrong AES key", "Command result: FAILURE"}},
        {"aes-128 key given for aes-256",
         {"set_stream", "id=5", "aes=256", "aes_key=00112233445566778899aabbccddeeff"},
         {{CMD_STREAM_GET, idRecord(5), ok(bytesOf(fetched5))}},
         1,
         {"Error: Wrong AES key"}},
        {"aes key that is no hexadecimal text",
         {"set_stream", "id=5", "aes=128", "aes_key=00112233445566778899aabbccddeefg"},
         {{CMD_STREAM_GET, idRecord(5), ok(bytesOf(fetched5))}},
         1,
         {"Error: Wrong AES key"}},
        {"aes-128 key",
         {"set_stream", "id=5", "aes=128", "aes_key=00112233445566778899AABBCCDDEEFF"},
         {{CMD_STREAM_GET, idRecord(5), ok(bytesOf(fetched5))},
          {CMD_STREAM_SET, bytesOf(make<stream_params_t>([&](stream_params_t& s) {
               // aes=128 is aesEncryption 1, and its key is 32 hex digits, sent as typed with its
               // uppercase kept. The cases before this one refuse a missing key, a length that
               // does not suit the cipher and a non-hex digit, each after the GET and with no SET.
               s = fetched5;
               s.aesEncryption = 1;
               set(s.aesKey, "00112233445566778899AABBCCDDEEFF");
           })),
           ok()}},
         0,
         {row("AES", "yes (128)", 11)}},
        {"pro-mpeg needs its first fec port",
         {"set_stream", "id=5", "type=pro-mpeg", "fec_1d=0"},
         {{CMD_STREAM_GET, idRecord(5), ok(bytesOf(fetched5))}},
         1,
         {"Error: Wrong FEC port"}},
        {"fetched stream too short",
         {"set_stream", "id=5", "stream=x"},
         {{CMD_STREAM_GET, idRecord(5), ok(Bytes(100, 0))}},
         1,
         {"Error: Insufficient buffer size"}},
        {"stream removed",
         {"del_stream", "id=1001"},
         {{CMD_STREAM_DEL, idRecord(1001), ok()}},
         0,
         {}},
        {"stream selected",
         {"select", "id=1002"},
         {{CMD_STREAM_SELECT, idRecord(1002), ok()}},
         0,
         {}},
        {"video outputs",
         {"get_vout"},
         {{CMD_DECODER_VIDEO_GET, {}, ok(bytesOf(videoOut()))}},
         0,
         {"    [ HD output ]", row("Resolution", "1080i50", 14),
          row("Display format", "squeeze", 14), row("Aspect ratio", "16:9", 14),
          row("SDI 1", "On", 14), row("SDI 2", "On", 14), row("HDMI", "On (rgb)", 14), "",
          "    [ SD output ]", row("Resolution", "pal", 14), row("Display format", "box", 14),
          row("Aspect ratio", "4:3", 14), row("SDI 2", "Off", 14), row("Composite", "On", 14)}},
        {"video outputs of the wrong size print nothing",
         {"get_vout"},
         {{CMD_DECODER_VIDEO_GET, {}, ok(bytesOf(videoOut()) + Bytes{0})}},
         0,
         {"Waiting answer ...", "", "Command result: SUCCESS"},
         "",
         {"Received data:"}},
        {"video outputs changed",
         {"set_vout", "hd_mode=720p50", "sdi2=sd", "hdmi=off"},
         {{CMD_DECODER_VIDEO_GET, {}, ok(bytesOf(videoOut()))},
          {CMD_DECODER_VIDEO_SET, bytesOf(make<video_out_params_t>([](video_out_params_t& v) {
               // hd_mode=720p50 is resolution 6; sdi2=sd moves SDI 2 from the primary to the
               // secondary output; hdmi=off clears isHdmi and keeps hdmiMode. The case before
               // shows that an answer one byte longer than the record prints no data, yet the run
               // still succeeds.
               v = videoOut();
               v.outputResolution = 6;
               v.isPrimarySdi2 = 0;
               v.isSecondarySdi2 = 1;
               v.isHdmi = 0;
           })),
           ok()}},
         0,
         {row("HDMI", "On (rgb)", 14), "Command parameters:", row("Resolution", "720p50", 14),
          row("HDMI", "Off", 14)}},
        {"hdmi mode",
         {"set_vout", "hdmi=dvi", "sdi2=off"},
         {{CMD_DECODER_VIDEO_GET, {}, ok(bytesOf(make<video_out_params_t>([](video_out_params_t&) {
           })))},
          {CMD_DECODER_VIDEO_SET, bytesOf(make<video_out_params_t>([](video_out_params_t& v) {
               // From an all-zero fetch, hdmi=dvi sets isHdmi and hdmiMode 2, while sdi2=off
               // leaves both SDI 2 flags 0.
               v.isHdmi = 1;
               v.hdmiMode = 2;
           })),
           ok()}},
         0,
         {row("HDMI", "On (dvi)", 14)}},
        {"audio outputs",
         {"get_aout"},
         {{CMD_DECODER_AUDIO_GET, {}, ok(bytesOf(audioOut()))}},
         0,
         {"    [ Digital audio ]", row("SDI/HDMI out 1", "pair1", 17),
          row("SDI/HDMI out 2", "pair2", 17), row("SDI/HDMI out 3", "unknown", 17),
          row("AES out 1", "pair1", 17), row("Digital out mode", "pro", 17), "",
          "    [ Analog audio ]", row("Analog out", "pair2", 17), row("Balanced mode", "+4dbu", 17),
          row("Balanced volume", "-3 dB FS", 17),
          row("Unbalanced volume", "-41 dB FS (mute)", 17)}},
        {"volumes kept in range",
         {"set_aout", "bvolume=-100", "uvolume=9", "sdi_out3=pair2"},
         {{CMD_DECODER_AUDIO_GET, {}, ok(bytesOf(audioOut()))},
          {CMD_DECODER_AUDIO_SET, bytesOf(make<audio_out_params_t>([](audio_out_params_t& a) {
               // bvolume=-100 is raised to the floor -41 and uvolume=9 lowered to the maximum 6;
               // sdi_out3=pair2 sets sdiHdmiOutput[2][1].
               a = audioOut();
               a.volumeBalanced = -41;
               a.volumeUnbalanced = 6;
               a.sdiHdmiOutput[2][1] = 1;
           })),
           ok()}},
         0,
         {"Command parameters:", row("Balanced volume", "-41 dB FS (mute)", 17),
          row("Unbalanced volume", "6 dB FS (max)", 17)}},
        {"decoder settings",
         {"get_dec_cfg"},
         {{CMD_DECODER_CONFIGURATION_GET,
           {},
           ok(bytesOf(make<decoder_params_t>([](decoder_params_t& d) {
               d = decoderParams();
               // clockSource 5 has no name and prints "bad value".
               d.clockSource = 5;
           })))}},
         0,
         {row("Error hiding", "off", 18), row("Clock source", "bad value", 18),
          row("Buffer mode", "by_time", 18), row("Decoder buffer", "300 ms", 18),
          row("End-to-end latency", "800 ms", 18), row("Stream loss banner", "on", 18),
          row("Stop image", "last", 18)}},
        {"latency rounded down and buffer limited",
         {"set_dec_cfg", "end2end=1234", "buffer=2000", "hide_err=on"},
         {{CMD_DECODER_CONFIGURATION_GET, {}, ok(bytesOf(decoderParams()))},
          {CMD_DECODER_CONFIGURATION_SET, bytesOf(make<decoder_params_t>([](decoder_params_t& d) {
               d = decoderParams();
               // end2end=1234 is rounded down to 1200, buffer=2000 lowered to 1500, and
               // hide_err=on sets isEnhancedErrorConcealment.
               d.endToEndLatency = 1200;
               d.decoderBuffer = 1500;
               d.isEnhancedErrorConcealment = 1;
           })),
           ok()}},
         0,
         {row("End-to-end latency", "1200 ms", 18)}},
        {"latency raised to its floor",
         {"set_dec_cfg", "end2end=100", "buffer=-5"},
         {{CMD_DECODER_CONFIGURATION_GET, {}, ok(bytesOf(decoderParams()))},
          {CMD_DECODER_CONFIGURATION_SET, bytesOf(make<decoder_params_t>([](decoder_params_t& d) {
               d = decoderParams();
               // end2end=100 is raised to 500 and buffer=-5 to 0.
               d.endToEndLatency = 500;
               d.decoderBuffer = 0;
           })),
           ok()}},
         0,
         {}},
        {"ancillary data",
         {"get_anc_data"},
         {{CMD_DECODER_VBIANC_GET, {}, ok(bytesOf(ancParams()))}},
         0,
         {row("Closed captioning mode", "rdd11", 22), row("Timecode mode", "clock", 22),
          row("AFD mode", "unknown", 22), row("AFD value", "4", 22),
          row("Line insertion", "auto", 22), row("VITC line", "14", 22),
          row("CEA 708/608 line", "9", 22), row("AFD line", "11", 22)}},
        {"ancillary data changed",
         {"set_anc_data", "afd_mode=manual", "afd_val=9", "auto=off", "tc_line=20"},
         {{CMD_DECODER_VBIANC_GET, {}, ok(bytesOf(ancParams()))},
          {CMD_DECODER_VBIANC_SET, bytesOf(make<ancdata_params_t>([](ancdata_params_t& a) {
               a = ancParams();
               // afd_mode=manual is 3; auto=off clears lineInsertionAuto, which lets tc_line=20 be
               // stored.
               a.afd = 3;
               a.afdValue = 9;
               a.lineInsertionAuto = 0;
               a.lineInsertionVitc = 20;
           })),
           ok()}},
         0,
         {row("Line insertion", "manual", 22)}},
        {"line numbers of automatic insertion are sent as the 0 that is stored",
         {"set_anc_data", "tc_line=999", "cea_line=21"},
         {{CMD_DECODER_VBIANC_GET, {}, ok(bytesOf(ancParams()))},
          {CMD_DECODER_VBIANC_SET, bytesOf(make<ancdata_params_t>([](ancdata_params_t& a) {
               a = ancParams();
               // With line insertion on auto the given line numbers are not applied: all three
               // lines go out as 0, including the AFD line that was not named, and 999 passes the
               // argument checks.
               a.lineInsertionVitc = 0;
               a.lineInsertionCea708608 = 0;
               a.lineInsertionAfd = 0;
           })),
           ok()}},
         0,
         {"Command parameters:", row("Line insertion", "auto", 22), row("VITC line", "0", 22),
          row("CEA 708/608 line", "0", 22)}},
        {"talkback",
         {"get_tback"},
         {{CMD_DECODER_TALKBACK_GET, {}, ok(bytesOf(talkbackParams()))}},
         0,
         {row("Talkback mode", "on", 17), row("Talkback port", "6000", 17),
          row("Audio input type", "mono", 17), row("Audio input gain", "35 dB (max)", 17),
          row("Audio output gain", "0 dB (mute)", 17)}},
        {"talkback gains limited, mute follows the floor",
         {"set_tback", "gain_in=-20", "gain_out=3"},
         {{CMD_DECODER_TALKBACK_GET, {}, ok(bytesOf(talkbackParams()))},
          {CMD_DECODER_TALKBACK_SET, bytesOf(make<talkback_params_t>([](talkback_params_t& t) {
               t = talkbackParams();
               // gain_in=-20 is raised to -9, which sets the microphone mute; gain_out=3 clears
               // the speaker mute that a gain of 0 had set.
               t.talkbackMicrophoneGain = -9;
               t.isTalkbackMicrophoneMute = 1;
               t.talkbackSpeakerGain = 3;
               t.isTalkbackSpeakerMute = 0;
           })),
           ok()}},
         0,
         {"Command parameters:", row("Audio input gain", "-9 dB (mute)", 17),
          row("Audio output gain", "3 dB", 17)}},
        {"channel status",
         {"status"},
         {{CMD_CHANNEL_GET, {}, ok(bytesOf(make<channel_params_t>([](channel_params_t& c) {
               // The nested stream reuses rtspStream. status 0 prints "PLAYING", videoCodec 2
               // "HEVC" and audioCodec 6 "AAC", and the password must stay unprinted in this
               // report too.
               c.stream = rtspStream();
               c.stream.status = 0;
               c.videoCodec = 2;
               c.audioCodec = 6;
               set(c.resolution, "1920x1080i");
               c.outputResolution = 9;
               c.isTalkback = 1;
               c.talkbackOption = 1;
           })))}},
         0,
         {row("Stream ID", "1002", 16), row("Stream type", "rtsp", 16),
          row("Stream URL", "rtsp://10.0.0.5:554/live", 16), row("Stream interface", "eth1", 16),
          row("Stream status", "PLAYING", 16), row("Stream program", "PID 0", 16),
          row("Stream video", "PID 0, HEVC, 1920x1080i", 16),
          row("Stream audio 1", "PID 0, AAC", 16), row("ULL mode", "Off", 16),
          row("Forwarding", "Off", 16), row("Decoder output", "1080i50", 16),
          row("Talkback option", "On", 16), row("Talkback", "Connected", 16)},
         "",
         {"hunter2"}},
        {"channel started",
         {"start"},
         {{CMD_CHANNEL_START, {}, ok()}},
         0,
         {"Command result: SUCCESS"}},
        {"channel stopped", {"stop"}, {{CMD_CHANNEL_STOP, {}, ok()}}, 0, {}},
        {"decoder information",
         {"get_dec_info"},
         {{CMD_CHANNEL_INFO_GET, {}, ok(bytesOf(make<channel_info_t>([](channel_info_t& i) {
               // Float bitrates print in Mbps with three decimals, and audioInputBitrate 128000
               // prints "128.000 kbps". videoCodec 1 is "H.264", chroma 2 "4:2:0", framerate 4
               // "29.97", scan type 2 "Interlaced" and audioCodec 11 "AC3".
               i.systemBitrate = 12.5f;
               set(i.endToEndLatency, "800 ms");
               set(i.errorCorrection, "none");
               i.videoInputBitrate = 10.25f;
               i.videoCodec = 1;
               i.videoChromaSampling = 2;
               i.videoWidth = 1920;
               i.videoHeight = 1080;
               i.videoFramerate = 4;
               i.videoScanType = 2;
               i.audioInputBitrate = 128000;
               i.audioCodec = 11;
               i.audioSamplingFrequency = 48000;
               i.audioChannels = 2;
           })))}},
         0,
         {"    [ System info ]", row("System bitrate", "12.500 Mbps", 16),
          row("Latency", "800 ms", 16), row("Error correction", "none", 16),
          "    [ Video stream info ]", row("Video bitrate", "10.250 Mbps", 16),
          row("Codec", "H.264", 16), row("Chroma sampling", "4:2:0", 16),
          row("Resolution", "1920x1080", 16), row("Framerate", "29.97", 16),
          row("Scan type", "Interlaced", 16), "    [ Audio stream info ]",
          row("Audio bitrate", "128.000 kbps", 16), row("Codec", "AC3", 16),
          row("Sampling freq", "48000 Hz", 16), row("Channels", "2", 16)}},
        {"network",
         {"get_network"},
         {{CMD_NETWORK_GET, {}, ok(networks)}},
         0,
         {row("Interface", "eth0", 12), row("MAC addr", "00:11:22:33:44:55", 12),
          row("IPv4 type", "static", 12), row("IPv4 addr", "10.0.0.2", 12),
          row("IPv4 mask", "255.255.255.0", 12), row("IPv4 gateway", "10.0.0.1 (primary)", 12),
          row("IPv6 type", "static", 12),
          row("IPv6 auto", "FE80:0000:0000:0000:0000:0000:0000:0001/64", 12),
          row("IPv6 manual", "2001:0DB8:0000:0000:0000:0000:0000:0001/48", 12),
          row("Web access", "yes", 12), row("Interface", "eth1", 12)}},
        {"dhcp on the second interface",
         {"set_net_ip4", "iface=eth1", "mode=dhcp"},
         {{CMD_NETWORK_GET, {}, ok(networks)},
          {CMD_NETWORK_SET, bytesOf(make<network_params_t>([&](network_params_t& n) {
               n = eth1;
               n.ip4Type = IP4_DHCP;
               set(n.ipAddress, "0.0.0.0");
               set(n.networkMask, "0.0.0.0");
               set(n.defaultGateway, "0.0.0.0");
               n.isPrimaryDefaultGateway = 0;
           })),
           ok()}},
         0,
         {"Command parameters:", row("Interface", "eth1", 12), row("IPv4 type", "dhcp", 12),
          row("IPv4 gateway", "0.0.0.0", 12)}},
        {"static address on the first interface",
         {"set_net_ip4", "iface=eth0", "ip=10.0.0.9", "access=no"},
         {{CMD_NETWORK_GET, {}, ok(networks)},
          {CMD_NETWORK_SET, bytesOf(make<network_params_t>([&](network_params_t& n) {
               n = eth0;
               set(n.ipAddress, "10.0.0.9");
               // The static type is kept from the fetch; only the address and access=no change.
               n.isManagementAccess = 0;
           })),
           ok()}},
         0,
         {}},
        {"stateless IPv6 clears the manual address",
         {"set_net_ip6", "iface=eth0", "mode=stateless"},
         {{CMD_NETWORK_GET, {}, ok(networks)},
          {CMD_NETWORK_SET, bytesOf(make<network_params_t>([&](network_params_t& n) {
               n = eth0;
               // stateless zeroes the manual address in full eight-group form, together with its
               // prefix; the automatic address stays. The next case refuses an iface absent from
               // the fetched list and sends no SET.
               n.ip6Type = IP6_STATELESS;
               set(n.ip6ManualAddress, "0000:0000:0000:0000:0000:0000:0000:0000");
               n.ip6ManualPrefix = 0;
           })),
           ok()}},
         0,
         {}},
        {"interface missing from the fetched list",
         {"set_net_ip4", "iface=eth1", "mode=dhcp"},
         {{CMD_NETWORK_GET, {}, ok(bytesOf(eth0))}},
         1,
         {"Error: Wrong interface name"}},
        {"SAP listener",
         {"get_sap"},
         {{CMD_SAP_GET, {}, ok(bytesOf(sapParams()))}},
         0,
         {row("SAP listener interface", "eth0", 22),
          row("SAP listener address", "239.195.255.255", 22),
          row("SAP listener port", "9875", 22)}},
        {"SAP listener back to its default",
         {"set_sap", "mode=default", "iface=eth1", "port=1234"},
         {{CMD_SAP_GET, {}, ok(bytesOf(sapParams()))},
          {CMD_SAP_SET, bytesOf(make<sap_params_t>([](sap_params_t& s) {
               // mode=default sets the default flag and interface 2 (eth1) and resets the address
               // to 0.0.0.0. The port goes out as 0: neither port=1234 nor the fetched 9875 is
               // kept.
               s.useDefaultAddressPort = 1;
               s.interface = 2;
               set(s.ipAddress, "0.0.0.0");
           })),
           ok()}},
         0,
         {"Command parameters:", "    SAP listener interface : eth1",
          "    SAP listener address   : default", "    SAP listener port      : default"}},
        {"custom SAP listener",
         {"set_sap", "mode=custom", "ip=239.1.2.3", "port=9000"},
         {{CMD_SAP_GET, {}, ok(bytesOf(make<sap_params_t>([](sap_params_t& s) {
               // The fetch has the default flag set and interface 0; mode=custom clears the flag
               // and sends the given address and port.
               s.useDefaultAddressPort = 1;
           })))},
          {CMD_SAP_SET, bytesOf(make<sap_params_t>([](sap_params_t& s) {
               set(s.ipAddress, "239.1.2.3");
               s.port = 9000;
           })),
           ok()}},
         0,
         {}},
        {"announced streams",
         {"get_sap_list"},
         {{CMD_SAP_STREAM_GET,
           {},
           ok(bytesOf(sapItem(0, "239.1.1.1", 5000)) +
              bytesOf(sapItem(1, "ff0e:0:0:0:0:0:0:1", 6000)))}},
         0,
         {"    2 streams in list:", "    Stream 01 : eth0, udp://239.1.1.1:5000",
          "    Stream 02 : eth1, udp://[ff0e:0:0:0:0:0:0:1]:6000"}},
        {"one announced stream",
         {"get_sap_list"},
         {{CMD_SAP_STREAM_GET, {}, ok(bytesOf(sapItem(0, "239.1.1.1", 5000)))}},
         0,
         {"    1 stream in list:"}},
        {"host name",
         {"get_hostname"},
         {{CMD_SECURITY_GET, {}, ok(bytesOf(security()))}},
         0,
         {row("Hostname", "decoder-7", 8)}},
        {"password change keeps the consent banner",
         {"set_password", "current=-", "passwd=-"},
         {{CMD_SECURITY_GET, {}, ok(bytesOf(security()))},
          {CMD_SECURITY_SET, bytesOf(make<security_params_t>([](security_params_t& s) {
               // The request is the fetched security record plus both passwords, so hostname,
               // banner and certificate name go back unchanged; the two input lines fill current,
               // then passwd.
               s = security();
               set(s.currentPassword, "old pass");
               set(s.newPassword, "new pass");
           })),
           ok()}},
         0,
         {"Command result: SUCCESS"},
         "old pass\nnew pass\n",
         {"old pass", "new pass"}},
        {"password from the command line",
         {"set_password", "current=a", "passwd=b"},
         {{CMD_SECURITY_GET, {}, ok(bytesOf(security()))},
          {CMD_SECURITY_SET, bytesOf(make<security_params_t>([](security_params_t& s) {
               // The service answers with result 0, giving exit code 1 and a FAILURE line. In the
               // next case the certificate path does not exist, so stage_upload leaves it as typed
               // and it is sent unchanged.
               s = security();
               set(s.currentPassword, "a");
               set(s.newPassword, "b");
           })),
           Answer{0, {}, 0}}},
         1,
         {"Error: System Management service returns error", "Command result: FAILURE"}},
        {"certificate file",
         {"set_cert_new", "filename=/nonexistent/site.pem"},
         {{CMD_SECURITY_CERTIFICATE, bytesOf(fileRequest("/nonexistent/site.pem")), ok()}},
         0,
         {}},
        {"default certificate",
         {"set_cert_def"},
         {{CMD_SECURITY_CERTIFICATE_DEFAULT, {}, ok()}},
         0,
         {}},
        {"date and time",
         {"get_time"},
         {{CMD_SYSDATETIME_GET, {}, ok(bytesOf(dateTime()))}},
         0,
         {row("Date", "01.01.2020", 15), row("Time", "10:00:00", 15), row("Use NTP", "yes", 15),
          row("NTP server IP", "10.0.0.1", 15), row("NTP sync period", "64", 15),
          row("Time zone", "GMT+1", 15), row("Daylight saving", "yes", 15),
          row("Daylight start", "29.03.2020 2:00", 15),
          row("Daylight stop", "25.10.2020 3:00", 15)}},
        {"date set, clock time left alone, daylight saving off",
         {"set_time", "date=29.02.2021", "daylight=no", "timezone=GMT+14"},
         {{CMD_SYSDATETIME_GET, {}, ok(bytesOf(dateTime()))},
          {CMD_SYSDATETIME_SET, bytesOf(make<datetime_params_t>([](datetime_params_t& t) {
               // time goes out empty when it is not given; daylight=no clears both dates and both
               // hours. GMT+14 is the highest accepted zone, and 29.02.2021 passes the date check.
               t = dateTime();
               set(t.date, "29.02.2021");
               set(t.time, "");
               set(t.timeZone, "GMT+14");
               t.isDaylightSavingEnabled = 0;
               set(t.daylightSavingStartDate, "");
               set(t.daylightSavingStopDate, "");
               t.daylightSavingStartHour = 0;
               t.daylightSavingStopHour = 0;
           })),
           ok()}},
         0,
         {"Command parameters:", row("Date", "29.02.2021", 15), row("Time", "", 15),
          row("Daylight saving", "no", 15)}},
        {"ports",
         {"get_ports"},
         {{CMD_PORTS_GET, {}, ok(bytesOf(ports_params_t{0, 1, 2, 3, 0, 1, 0, 0, 1, 9}))}},
         0,
         {row("Ethernet 1 (manage)", "Connected", 20),
          row("Ethernet 2 (stream)", "Disconnected", 20), row("DVB-ASI input", "Error", 20),
          row("DVB-ASI output", "unknown", 20), row("Serial/Audio/GenLock", "Connected", 20),
          row("SDI 2 (SD-SDI)", "Disconnected", 20), row("Power", "unknown", 20)}},
        {"LEDs",
         {"get_leds"},
         {{CMD_LEDS_GET, {}, ok(bytesOf(leds_params_t{0, 1, 2}))}},
         0,
         {row("NTP service", "On", 11), row("Genlock", "Off", 11),
          row("Talkback", "Not connected", 11)}},
        {"services",
         {"get_services"},
         {{CMD_SERVICES_GET, {}, ok(Bytes{1})}},
         0,
         {row("Discovery service", "on", 17)}},
        {"discovery switched off",
         {"set_services", "mdns=off"},
         {{CMD_SERVICES_GET, {}, ok(Bytes{1})}, {CMD_SERVICES_SET, Bytes{0}, ok()}},
         0,
         {row("Discovery service", "on", 17), row("Discovery service", "off", 17)}},
        {"configurations",
         {"get_list_cfg"},
         {{CMD_CONFIGURATION_GET,
           {},
           ok(bytesOf(config(2001, "day", true)) + bytesOf(config(2002, "night", false)))}},
         0,
         {"    2 configurations in list", row("Config ID", "2001 (auto)", 11),
          row("Name", "day", 11), row("Description", "studio", 11),
          row("Date", "01.02.2020 10:00:00", 11), row("Config ID", "2002", 11)}},
        {"no configuration",
         {"get_list_cfg"},
         {{CMD_CONFIGURATION_GET, {}, ok()}},
         0,
         {"    No configuration info"}},
        {"one configuration",
         {"get_config", "id=2002"},
         {{CMD_CONFIGURATION_GET, idRecord(2002), ok(bytesOf(config(2002, "night", false)))}},
         0,
         {row("Config ID", "2002", 11)}},
        {"new configuration",
         {"add_config", "name=late", "auto=yes"},
         {{CMD_CONFIGURATION_NEW, bytesOf(make<config_params_t>([](config_params_t& c) {
               set(c.name, "late");
               // Only name and auto are set on a zero record, so the printed request shows id 0,
               // while the answer brings id 2003.
               c.isAutoStart = 1;
           })),
           ok(bytesOf(config(2003, "late", true)))}},
         0,
         {row("Config ID", "0 (auto)", 11), row("Config ID", "2003 (auto)", 11)}},
        {"configuration renamed",
         {"set_config", "id=2001", "name=morning", "desc="},
         {{CMD_CONFIGURATION_GET, idRecord(2001), ok(bytesOf(config(2001, "day", true)))},
          {CMD_CONFIGURATION_SET, bytesOf(make<config_params_t>([](config_params_t& c) {
               // desc= empties the description; everything else comes from the fetched 2001.
               c = config(2001, "morning", true);
               set(c.description, "");
           })),
           ok()}},
         0,
         {row("Name", "day", 11), row("Name", "morning", 11)}},
        {"configuration removed",
         {"del_config", "id=2002"},
         {{CMD_CONFIGURATION_DEL, idRecord(2002), ok()}},
         0,
         {}},
        {"configuration activated",
         {"select_cfg", "id=2001"},
         {{CMD_CONFIGURATION_ACTIVATE, idRecord(2001), ok()}},
         0,
         {}},
        {"system information",
         {"get_sys_info"},
         {{CMD_GENERAL_GET, {}, ok(bytesOf(make<system_params_t>([](system_params_t& s) {
               set(s.systemSerialNumber, "SN1");
               set(s.boardSerialNumber, "BN2");
               set(s.hardware, "rev C");
               set(s.software, "4.2.0");
           })))}},
         0,
         {row("System serial", "SN1", 13), row("Board serial", "BN2", 13),
          row("Hardware", "rev C", 13), row("Software", "4.2.0", 13)}},
        {"reboot", {"reboot"}, {{CMD_GENERAL_RESTART, {}, ok()}}, 0, {}},
        {"factory reset", {"reset_cfg"}, {{CMD_GENERAL_FACTORY_RESET, {}, ok()}}, 0, {}},
        {"upgrade request",
         {"upgrade", "package=/nonexistent/fw.pkg"},
         {{CMD_GENERAL_FIRMWARE_UPGRADE, bytesOf(fileRequest("/nonexistent/fw.pkg")), ok()}},
         0,
         {"Package name : /nonexistent/fw.pkg", "Get status   : Off"}},
        {"upgrade followed to its end",
         {"upgrade", "package=/nonexistent/data/fw.pkg", "status=on"},
         {{CMD_GENERAL_FIRMWARE_UPGRADE, bytesOf(fileRequest("/nonexistent/data/fw.pkg")), ok()},
          {CMD_GENERAL_UPGRADE_STATUS_GET, {}, ok(bytesOf(upgradeStatus(0, 40, "writing")))},
          {CMD_GENERAL_UPGRADE_STATUS_GET, {}, ok(bytesOf(upgradeStatus(1, 100, "finished")))}},
         0,
         {"Get status   : On", row("Status", "progress", 8), row("Progress", "40%", 8),
          row("Comment", "writing", 8), row("Status", "done", 8), row("Progress", "100%", 8)}},
        {"refused upgrade is not followed",
         {"upgrade", "package=/nonexistent/data/fw.pkg", "status=on"},
         {{CMD_GENERAL_FIRMWARE_UPGRADE, bytesOf(fileRequest("/nonexistent/data/fw.pkg")),
           Answer{0, {}, 0}}},
         1,
         {"Command result: FAILURE"}},
        {"upgrade running",
         {"upgrade_info"},
         {{CMD_GENERAL_UPGRADE_STATUS_GET, {}, ok(bytesOf(upgradeStatus(2, 0, "bad image")))}},
         0,
         {row("Status", "error", 8), row("Comment", "bad image", 8)}},
        {"upgrade done ends with 1",
         {"upgrade_info"},
         {{CMD_GENERAL_UPGRADE_STATUS_GET, {}, ok(bytesOf(upgradeStatus(1, 100, "")))}},
         1,
         {row("Status", "done", 8), "Command result: SUCCESS"}},
        {"uptime",
         {"get_uptime"},
         {{CMD_UPTIME_GET, {}, ok(bytesOf(make<uptime_params_t>([](uptime_params_t& u) {
               set(u.dateTime, "01.01.2020 10:00:00");
               set(u.uptime, "1 day 2 hours");
               // Temperature prints with "C" and fan speed with "RPM".
               u.temperatureC = 41;
               u.fansRPM = 3000;
           })))}},
         0,
         {row("Date/time", "01.01.2020 10:00:00", 11), row("Up time", "1 day 2 hours", 11),
          row("Temperature", "41 C", 11), row("Fan speed", "3000 RPM", 11)}},
        {"talkback started", {"start_tback"}, {{CMD_TALKBACK_START, {}, ok()}}, 0, {}},
        {"talkback stopped", {"stop_tback"}, {{CMD_TALKBACK_STOP, {}, ok()}}, 0, {}},
        {"change counters",
         {"get_changes"},
         {{CMD_CHANGES_GET, {}, ok(bytesOf(changes_params_t{1, 2, 3, 4, 5, 6, 7, 0xBEEF}))}},
         0,
         {row("Version of software (build ID)", "0x0000BEEF", 33),
          row("Version of list of streams", "1", 33),
          row("Version of list of configurations", "2", 33),
          row("Version of date/time parameters", "7", 33)}},
        {"zixi statistics",
         {"get_zixi_info"},
         {{CMD_ZIXI_STATS_GET,
           {},
           ok(bytesOf(zixi_stats_t{5000, 8000, 3, 20, 4, 600, 123456789012ull, 450, 1, 7, 8, 9}))}},
         0,
         {"    [ ZiXi network statistics ]", row("Bitrate", "5000 kbps", 21),
          row("Available bitrate", "8000 kbps", 21), row("Round time trip", "20 ms", 21),
          row("Latency", "600 ms", 21), "    [ ZiXi quality statistics ]",
          row("Packets", "123456789012", 21), row("Packet rate", "450 pps", 21),
          row("Packet loss", "1 %", 21), row("Non-recovered packets", "9", 21),
          row("Reconnections", "3", 21)}},
        {"srt statistics",
         {"get_srt_info"},
         {{CMD_SRT_STATS_GET, {}, ok(bytesOf(srt_stats_t{4000, 30, 1500, 99, 2, 5, 6}))}},
         0,
         {"    [ SRT network statistics ]", row("Bitrate", "4000 kbps", 25),
          row("Maximum transmission unit", "1500 bytes", 25), "    [ SRT quality statistics ]",
          row("Packets", "99", 25), row("Packet loss", "2 %", 25)}},
        {"statistics refused with the decoder application's error record",
         {"get_srt_info"},
         {{CMD_SRT_STATS_GET,
           {},
           Answer{0, bytesOf(SysMngErrorRecord{"[DEC] : Failed to get SRT statistics", ""}), 0}}},
         1,
         {"Error: System Management service returns error", "Command result: FAILURE"}},
        {"transport stream items",
         {"get_dvb_info"},
         {{CMD_DVB_INFO_GET,
           {},
           ok(bytesOf(dvbItem(0, 32, "program 1")) + bytesOf(dvbItem(2, 256, "1080i")) +
              bytesOf(dvbItem(9, 300, "x")))}},
         0,
         {"    3 items in list:", "  * PID 32   : program 1",
          "    PID 256  : video stream (hevc) : 1080i", "    PID 300  : unknown stream      : x"}},
        {"program chosen by number",
         {"set_dvb_prog", "p_num=3"},
         {{CMD_DVB_PROGRAM_SET, bytesOf(dvb_program_t{3, 0}), ok()}},
         0,
         {"Select program by number : 3"}},
        {"program chosen by pid",
         {"set_dvb_prog", "p_pid=100"},
         {{CMD_DVB_PROGRAM_SET, bytesOf(dvb_program_t{0, 100}), ok()}},
         0,
         {"Select program by PID : 100"}},
        {"program selection reset",
         {"set_dvb_prog", "p_num=0"},
         {{CMD_DVB_PROGRAM_SET, bytesOf(dvb_program_t{0, 0}), ok()}},
         0,
         {"Reset program selection"}},
        {"program by number and pid",
         {"set_dvb_prog", "p_num=3", "p_pid=100"},
         {},
         1,
         {"Error: Please, specify only one parameter"}},
        {"board LEDs",
         {"get_hw_leds"},
         {{CMD_HW_LEDS_GET,
           {},
           ok(Bytes{uint8_t(HW_LED_ERROR_ON | HW_LED_ERROR_BLINK | HW_LED_DECODE_ON |
                            HW_LED_POWER_ON)})}},
         0,
         {row("Error  LED", "Blink", 10), row("Decode LED", "On", 10), row("HD     LED", "Off", 10),
          row("Power  LED", "On", 10)}},
        {"buffer statistics",
         {"get_buf_stats"},
         {{CMD_BUFFER_STATS_GET,
           {},
           ok(bytesOf(buffer_stats_t{{1, 2}, {3, 4}, {5, 6}, {7, 8}, {9, 10}}))}},
         0,
         {row("Frame buffer", "1/2", 13), row("Video DMA", "3/4", 13),
          row("Audio CH1 DMA", "5/6", 13), row("Audio CH2 DMA", "7/8", 13),
          row("Anc.data DMA", "9/10", 13)}},
        // The exchange itself.
        {"acknowledgement of another code",
         {"get_vout"},
         {{CMD_DECODER_VIDEO_GET, {}, Answer{1, bytesOf(videoOut()), CMD_DECODER_AUDIO_GET}}},
         1,
         {"Error: Incorrect answer", "Command result: FAILURE"}},
        {"refused prefetch stops before the change",
         {"set_vout", "hd_mode=auto"},
         {{CMD_DECODER_VIDEO_GET, {}, Answer{0, {}, 0}}},
         1,
         {"Error: System Management service returns error", "Command result: FAILURE"}},
        {"answer larger than the buffer",
         {"get_list"},
         {{CMD_STREAM_GET, {}, ok([] {
               // Ten streams make the answer larger than the tool's 16384-byte buffer. The tool
               // reports the size required and still prints all ten, and the test requires exactly
               // one received request.
               Bytes all;
               for (int32_t i = 0; i < 10; ++i)
                   all = all + bytesOf(udpStream(1001 + i, "239.1.1.1", 5000));
               return all;
           }())}},
         0,
         {"Insufficient buffer size: 16384, required: 16952", "Try again with required size",
          "    10 streams in list", row("Stream ID", "1010", 11)}},
    };
}

// Each case gets its own ScriptedService, built before runCli from the case's answers in order;
// finish returns the requests it received.
TEST(SysMngCtlCommands, RequestBytesAndReportsAgainstAScriptedService)
{
    ScopedRoot root;
    for (CommandCase const& c : cases()) {
        // Tags every failure inside this iteration with the case title.
        SCOPED_TRACE(c.title);
        std::vector<Answer> script;
        for (Step const& step : c.steps)
            script.push_back(step.answer);
        ScriptedService service(script);
        // c.input feeds the "-" secrets; an empty input gives the tool /dev/null.
        CliRun const run = runCli(c.arguments, c.input);
        // Called after the run, so every request the tool sent is in the list.
        std::vector<Received> const& received = service.finish();
        EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
        // ASSERT returns from the whole test, so a count mismatch ends the remaining cases too; it
        // also guards the indexing below.
        ASSERT_EQ(received.size(), c.steps.size()) << run.output;
        for (size_t i = 0; i < c.steps.size(); ++i) {
            EXPECT_EQ(received[i].type, c.steps[i].code) << "request " << i;
            EXPECT_EQ(received[i].payload, c.steps[i].request) << "request " << i;
        }
        std::string missing;
        EXPECT_TRUE(hasLinesInOrder(run.output, c.lines, &missing))
            << "no line \"" << missing << "\" in\n"
            << run.output;
        // Searched anywhere in the output rather than as whole lines, so a secret inside a longer
        // row also fails.
        for (std::string const& secret : c.hidden)
            EXPECT_EQ(run.output.find(secret), std::string::npos) << secret << " printed";
    }
}

// The whole file as text; a file that cannot be opened reads as empty.
std::string contentOf(std::string const& path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A payload of any other size gives an empty path; strnlen bounds a path that fills the field with
// no terminator.
std::string sentPath(Received const& request)
{
    file_request_t sent;
    if (request.payload.size() != sizeof sent)
        return {};
    std::memcpy(&sent, request.payload.data(), sizeof sent);
    return std::string(sent.path, strnlen(sent.path, sizeof sent.path));
}

// The service takes files from the upload folder only and deletes them once
// used: a file named elsewhere goes there as a copy, the original stays.
TEST(SysMngCtlCommands, FileNamedOutsideTheUploadFolderIsSentAsACopy)
{
    // The expected upload folder is mnt/data under the root; canonical gives the same resolved
    // form that stage_upload compares against.
    ScopedRoot root({"tmp", "mnt/data", "home"});
    std::string const uploads = std::filesystem::canonical(root.path("/mnt/data")).string();
    std::string const original = root.path("/home/fw.pkg");
    std::ofstream(original) << "package bytes";
    // result is the service's answer. With 1 it accepts and the copy stays for the service; with 0
    // it refuses and the copy is gone afterwards.
    struct Case {
        std::vector<std::string> arguments;
        uint32_t result;
        bool copyKept;
    } const cases[] = {
        {{"upgrade", "package=" + original}, 1, true},
        {{"upgrade", "package=" + original}, 0, false},
        {{"set_cert_new", "filename=" + original}, 1, true},
        {{"set_cert_new", "filename=" + original}, 0, false},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.arguments[0] + " answered " + std::to_string(c.result));
        ScriptedService service({Answer{c.result, {}, 0}});
        CliRun const run = runCli(c.arguments);
        std::vector<Received> const& received = service.finish();
        // Accepted (1) exits 0, refused (0) exits 1.
        EXPECT_EQ(run.exitCode, c.result ? 0 : 1) << run.output;
        ASSERT_EQ(received.size(), 1u) << run.output;
        std::string const sent = sentPath(received[0]);
        // The prefix includes the slash, so a sibling folder whose name merely starts the same way
        // would not pass.
        EXPECT_EQ(sent.compare(0, uploads.size() + 1, uploads + "/"), 0) << sent;
        // mkstemps replaces the six X of "XXXXXX-fw.pkg" and keeps the 7-character suffix
        // "-fw.pkg", the length stage_upload computes as name size minus folder size minus 7.
        EXPECT_EQ(sent.substr(sent.size() - 7), "-fw.pkg");
        EXPECT_EQ(std::filesystem::exists(sent), c.copyKept);
        if (c.copyKept) {
            EXPECT_EQ(contentOf(sent), "package bytes");
        }
        // Removes a kept copy so the next case starts with an empty folder; remove returns false
        // for a missing file rather than throwing.
        std::filesystem::remove(sent);
        // The operator's file stays unchanged whatever the answer.
        EXPECT_EQ(contentOf(original), "package bytes");
    }
}

TEST(SysMngCtlCommands, FileInsideTheUploadFolderIsSentByItsRealPath)
{
    ScopedRoot root({"tmp", "mnt/data"});
    std::string const uploads = std::filesystem::canonical(root.path("/mnt/data")).string();
    std::ofstream(root.path("/mnt/data/fw.pkg")) << "package bytes";
    ScriptedService service({Answer{0, {}, 0}});
    // The path goes through /mnt/.., so only its realpath lies in the upload folder; it is sent in
    // that resolved form, with no copy made.
    CliRun const run = runCli({"upgrade", "package=" + root.path("/mnt/../mnt/data/fw.pkg")});
    std::vector<Received> const& received = service.finish();
    ASSERT_EQ(received.size(), 1u) << run.output;
    EXPECT_EQ(sentPath(received[0]), uploads + "/fw.pkg");
    // Refused, the service's own file is left to the service.
    EXPECT_TRUE(std::filesystem::exists(uploads + "/fw.pkg"));
    // Exactly one entry: no copy was made, and the refusal did not delete the file.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(uploads),
                            std::filesystem::directory_iterator()),
              1);
}

TEST(SysMngCtlCommands, ServiceThatNeverAnswersTimesOut)
{
    ScopedRoot root;
    ScriptedService service({});
    // One second keeps the wait short, and the value is set back to 60 before any check runs.
    cli_set_answer_seconds(1);
    CliRun const run = runCli({"get_vout"});
    cli_set_answer_seconds(60);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(hasLinesInOrder(run.output, {"Waiting answer ...", "Error: Time for answer is out",
                                             "Command result: FAILURE"}))
        << run.output;
    // The request did arrive; only the answer was missing.
    EXPECT_EQ(service.finish().size(), 1u);
}

TEST(SysMngCtlCommands, NoServiceMeansNoResultLine)
{
    ScopedRoot root;
    // No ScriptedService exists here, so the connection fails.
    CliRun const run = runCli({"get_list"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(
        hasLinesInOrder(run.output, {"Error: Could not connect to System Management service"}));
    // A run that never connected prints no Command result line.
    EXPECT_EQ(run.output.find("Command result"), std::string::npos);
}

TEST(SysMngCtlCommands, MissingSecretLineSendsNothing)
{
    ScopedRoot root;
    ScriptedService service({});
    // Two secrets but one line of input: the run fails with exit code 1 and no request reaches the
    // service.
    CliRun const run = runCli({"set_password", "current=-", "passwd=-"}, "only one\n");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(service.finish().empty());
}

}  // namespace
