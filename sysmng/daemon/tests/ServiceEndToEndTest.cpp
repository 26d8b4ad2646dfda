// The service's protocol end to end, on the appliance's own network and the
// simulated board with the decoder application's stand-in: requests over
// the real sockets, the relay by client slot, the pushes and their order,
// masked secrets and the security settings.

#include "ServiceTestSupport.h"

#include "sysmng/SysMngCommands.h"
#include "sysmng/SysMngProtocol.h"
#include "sysmng/SysMngSystemRecords.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace servicetest;

// The payload of the first message of this type the stand-in got under a
// client's slot (whichever slot the client took), once it came.
std::string sentForAClient(ApplianceService const& service, uint32_t type)
{
    // Each log line is read as a type, an id and a hex payload, so payload is overwritten for
    // every line and holds the matching line's payload when the loop returns true.
    std::string payload;
    ApplianceService::eventuallyTrue([&] {
        for (std::string const& line : service.decoderLog()) {
            std::istringstream words(line);
            std::string logged, id;
            words >> logged >> id >> payload;
            // Lines under id -1 are skipped, so only messages sent under some client's slot count.
            if (logged == typeOf(type) && id != "-1")
                return true;
        }
        // A line that did not match has already been parsed into payload; clearing it makes a
        // failed search return an empty string rather than another message's bytes.
        payload.clear();
        return false;
    });
    return payload;
}

TEST(ServiceEndToEnd, DecoderGetsThePushSequenceInOrderEachWaitingForItsAcknowledgement)
{
    withService({}, [](ApplianceService& service) {
        // The talkback set is the last of the expected pushes, so waiting for it gives the whole
        // start-up sequence time to arrive before the order is compared.
        ASSERT_TRUE(service.waitForDecoderLog(typeOf(CMD_DECODER_TALKBACK_SET)));
        std::vector<std::string> const expected = {
            typeOf(CMD_FPGA_INFO_GET),        typeOf(CMD_HOSTNAME_SET),
            typeOf(CMD_DECODER_VIDEO_SET),    typeOf(CMD_DECODER_AUDIO_SET),
            typeOf(CMD_DECODER_CONFIGURATION_SET), typeOf(CMD_DECODER_VBIANC_SET),
            typeOf(CMD_DECODER_TALKBACK_SET)};
        std::vector<std::string> types = loggedTypes(service);
        // Only the first seven logged types are compared, so later traffic does not matter; a
        // shorter log stays short and the comparison then fails, printing both lists.
        types.resize(std::min(types.size(), expected.size()));
        EXPECT_EQ(types, expected);
        Client client;
        // Once the pushes are done, a request over the client socket is answered, and the general
        // record carries the hardware name the test expects.
        Reply const general = client.request(CMD_GENERAL_GET);
        ASSERT_TRUE(general.received);
        EXPECT_STREQ(recordOf<system_params_t>(general).hardware, "SIM-FPGA");
    });
}


TEST(ServiceEndToEnd, StreamsAndConfigurationsAreAddedListedAndRefusedOverTheProtocol)
{
    withService({}, [](ApplianceService&) {
        Client client;
        // With no streams the list request still succeeds with result 1 and no records, so an
        // empty list is not an error.
        Reply const empty = client.request(CMD_STREAM_GET);
        ASSERT_TRUE(empty.received);
        EXPECT_EQ(empty.ack.result, 1u);
        EXPECT_TRUE(empty.data.empty());

        Reply const first = client.request(CMD_STREAM_NEW, udpStream("one"));
        ASSERT_EQ(first.ack.result, 1u);
        // Stream ids are handed out from 1001 upward in order of creation: the first is 1001, the
        // second 1002.
        EXPECT_EQ(recordOf<stream_params_t>(first).id, 1001);
        Reply const second = client.request(CMD_STREAM_NEW, udpStream("two", "239.1.1.2", 5002));
        EXPECT_EQ(recordOf<stream_params_t>(second).id, 1002);

        Reply const all = client.request(CMD_STREAM_GET);
        ASSERT_EQ(all.data.size(), 2 * sizeof(stream_params_t));
        EXPECT_STREQ(recordOf<stream_params_t>(all, 0).name, "one");
        EXPECT_STREQ(recordOf<stream_params_t>(all, 1).name, "two");
        // An id record with both fields equal asks for one stream; 1002 returns only the second
        // record.
        Reply const one = client.request(CMD_STREAM_GET, SysMngIdRecord{1002, 1002});
        ASSERT_EQ(one.data.size(), sizeof(stream_params_t));
        EXPECT_STREQ(recordOf<stream_params_t>(one).ipAddress, "239.1.1.2");

        // Refusals, each in the form its code answers failures with.
        std::vector<uint8_t> const shortStream(sizeof(stream_params_t) - 1, 0);
        // Id 1005 was never handed out, so the lookup is refused.
        EXPECT_TRUE(isErrorReply(client.request(CMD_STREAM_GET, SysMngIdRecord{1005, 1005})));
        // A record one byte short of stream_params_t gets an error reply from NEW, while SET
        // answers the same size with a plain failure.
        EXPECT_TRUE(isErrorReply(client.request(CMD_STREAM_NEW, shortStream.data(), shortStream.size())));
        EXPECT_TRUE(isFail(client.request(CMD_STREAM_SET, shortStream.data(), shortStream.size())));
        // An id pair whose two values differ is refused, though both streams exist.
        EXPECT_TRUE(isErrorReply(client.request(CMD_STREAM_DEL, SysMngIdRecord{1001, 1002})));
        // The connection still reads in step after the refused sizes.
        EXPECT_EQ(client.request(CMD_STREAM_GET).data.size(), 2 * sizeof(stream_params_t));

        config_params_t config{};
        std::strcpy(config.name, "evening");
        config.isAutoStart = 1;
        Reply const added = client.request(CMD_CONFIGURATION_NEW, config);
        ASSERT_EQ(added.ack.result, 1u);
        config_params_t const stored = recordOf<config_params_t>(added);
        // Configuration ids start at 2001, apart from the stream ids.
        EXPECT_EQ(stored.id, 2001);
        // The client sent the creation field empty; the service fills it in.
        EXPECT_NE(stored.created[0], '\0');
        EXPECT_EQ(stored.isAutoStart, 1);
        EXPECT_TRUE(isErrorReply(client.request(CMD_CONFIGURATION_NEW, config)))
            << "a second configuration of the same name";
        Reply const listed = client.request(CMD_CONFIGURATION_GET);
        ASSERT_EQ(listed.data.size(), sizeof(config_params_t));
        EXPECT_EQ(recordOf<config_params_t>(listed).isAutoStart, 1);
        EXPECT_EQ(client.request(CMD_CONFIGURATION_DEL, SysMngIdRecord{2001, 2001}).ack.result, 1u);
        EXPECT_TRUE(client.request(CMD_CONFIGURATION_GET).data.empty());
        // Deleting 1002 leaves only 1001, so the list shrinks from two records to one.
        EXPECT_EQ(client.request(CMD_STREAM_DEL, SysMngIdRecord{1002, 1002}).ack.result, 1u);
        EXPECT_EQ(client.request(CMD_STREAM_GET).data.size(), sizeof(stream_params_t));
    });
}

// The first stream is selected for the decoder application, after the
// channel stop the selection asks for.
TEST(ServiceEndToEnd, TheOnlyStreamIsSelectedAndPushedAfterTheChannelStop)
{
    withService({}, [](ApplianceService& service) {
        // Waiting for the last start-up push first keeps those pushes from mixing with the ones
        // the new stream causes.
        ASSERT_TRUE(service.waitForDecoderLog(typeOf(CMD_DECODER_TALKBACK_SET)));
        Client client;
        ASSERT_EQ(client.request(CMD_STREAM_NEW, udpStream("one")).ack.result, 1u);
        // The stream set under id -1 is the push the service sends on its own once the stream
        // becomes current.
        ASSERT_TRUE(service.waitForDecoderLog(typeOf(CMD_STREAM_SET) + " -1 "));
        std::vector<std::string> types = loggedTypes(service);
        auto const stop = std::find(types.begin(), types.end(), typeOf(CMD_CHANNEL_STOP));
        auto const stream = std::find(types.begin(), types.end(), typeOf(CMD_STREAM_SET));
        // Both finds give the first occurrence; if no channel stop was logged, stop is end(),
        // which lies after any found stream set, so the check fails.
        EXPECT_LT(stop, stream);
        Reply const channel = client.request(CMD_CHANNEL_GET);
        EXPECT_EQ(channel.ack.result, 1u) << "relayed now that a stream is current";
        EXPECT_TRUE(service.waitForDecoderLog(typeOf(CMD_CHANNEL_GET) + " "));
    });
}

TEST(ServiceEndToEnd, ChannelRecordOfTheServiceWhileNoStreamIsCurrent)
{
    withService({}, [](ApplianceService& service) {
        Client client;
        Reply const channel = client.request(CMD_CHANNEL_GET);
        // With no current stream the service answers itself with one placeholder record: id -1,
        // the name "No stream", resolution "None" and the not-selected status.
        ASSERT_EQ(channel.data.size(), sizeof(channel_params_t));
        channel_params_t const record = recordOf<channel_params_t>(channel);
        EXPECT_EQ(record.stream.id, -1);
        EXPECT_STREQ(record.stream.name, "No stream");
        EXPECT_STREQ(record.resolution, "None");
        EXPECT_EQ(record.stream.status, uint32_t(CHANNEL_STATUS_NOT_SELECTED));
        // Each line's type is the text before its first space, or the whole line if it has none;
        // none may be the channel get, so nothing was relayed.
        for (std::string const& line : service.decoderLog())
            EXPECT_NE(line.substr(0, line.find(' ')), typeOf(CMD_CHANNEL_GET));
    });
}

// The build ID of a program as binutils' readelf shows it.
std::string buildIdOf(std::string const& program)
{
    // readelf -n prints the ELF notes; stderr is discarded, so a missing tool or file yields no
    // lines.
    std::string const command = "readelf -n '" + program + "' 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    std::string id;
    char line[512];
    // A null pipe skips the loop, so the function returns an empty string when popen fails.
    while (pipe && std::fgets(line, sizeof line, pipe)) {
        // found holds up to 128 characters plus the terminating NUL, matching the %128s width; the
        // format's leading space skips any indentation.
        char found[129] = {};
        // If several lines show a build ID, the last one read is kept.
        if (std::sscanf(line, " Build ID: %128s", found) == 1)
            id = found;
    }
    if (pipe)
        pclose(pipe);
    return id;
}

// The changes record names the build of the program that answers, so a
// client sees that the software was replaced.
TEST(ServiceEndToEnd, ChangesRecordCarriesTheBuildIdOfTheProgram)
{
    std::string const id = buildIdOf(SYSMNGD_PROGRAM);
    // The assertion also guarantees the eight characters that substr takes below.
    ASSERT_GE(id.size(), 8u) << "readelf (binutils) shows no build ID";
    withService({}, [&](ApplianceService&) {
        Client client;
        Reply const changes = client.request(CMD_CHANGES_GET);
        ASSERT_EQ(changes.data.size(), sizeof(changes_params_t));
        char shown[16];
        // The software field is printed as eight zero-padded lowercase hex digits; a value of
        // 0x00ab12cd becomes "00ab12cd", which must equal the first eight characters of the build
        // ID.
        std::snprintf(shown, sizeof shown, "%08x", recordOf<changes_params_t>(changes).software);
        EXPECT_EQ(shown, id.substr(0, 8));
    });
}

TEST(ServiceEndToEnd, RelayedAnswerReachesTheAskingSlotAndOneForAReconnectedSlotIsDropped)
{
    video_out_params_t video{};
    video.outputResolution = 17;
    video.hdmiMode = 1;
    withService({"answer 8 1 " + hexOf(&video, sizeof video), "hold 10", "hold 12"},
                [&](ApplianceService& service) {
        ASSERT_TRUE(service.waitForDecoderLog(typeOf(CMD_DECODER_TALKBACK_SET)));
        Client first;
        // The first client completes a request before the second connects, so each holds its own
        // slot when the video request is sent.
        ASSERT_TRUE(first.request(CMD_CHANGES_GET).received);
        Client second;
        Reply const answered = second.request(CMD_DECODER_VIDEO_GET);
        ASSERT_TRUE(answered.received) << ::testing::PrintToString(service.decoderLog());
        EXPECT_EQ(answered.id, -1);
        EXPECT_EQ(answered.ack.cmd, uint32_t(CMD_DECODER_VIDEO_GET));
        EXPECT_EQ(int32_t(recordOf<video_out_params_t>(answered).outputResolution), 17);
        // Waiting 300 ms on the first client shows the relayed answer went to the asking slot
        // only.
        EXPECT_FALSE(first.receive(300).received) << "the answer went to the other slot";

        ASSERT_TRUE(first.send(CMD_DECODER_AUDIO_GET));
        ASSERT_TRUE(service.waitForDecoderLog(typeOf(CMD_DECODER_AUDIO_GET) + " "));
        first.close();
        // The pause gives the service time to see the close and free the slot, so the third client
        // can be given the same one.
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        Client third;  // takes the slot the first client left
        ASSERT_TRUE(third.send(CMD_DECODER_CONFIGURATION_GET));
        ASSERT_TRUE(service.waitForDecoderLog(typeOf(CMD_DECODER_CONFIGURATION_GET) + " "));
        service.decoderControl("release 10");
        // This answer was owed to the closed client; the slot now belongs to the third, which must
        // not get it.
        EXPECT_FALSE(third.receive(600).received) << "an answer owed to the slot's earlier peer";
        service.decoderControl("release 12");
        // The second release answers the third client's own request and must arrive.
        Reply const own = third.receive();
        EXPECT_TRUE(own.received);
        EXPECT_EQ(own.ack.cmd, uint32_t(CMD_DECODER_CONFIGURATION_GET));

        // askedBy gets the ids logged with the audio and configuration requests; equal ids show
        // both went out under one slot, so the drop above comes from the reconnection, not from a
        // different slot.
        std::string askedBy[2];
        for (std::string const& line : service.decoderLog()) {
            std::istringstream words(line);
            std::string type, id;
            words >> type >> id;
            if (type == typeOf(CMD_DECODER_AUDIO_GET))
                askedBy[0] = id;
            if (type == typeOf(CMD_DECODER_CONFIGURATION_GET))
                askedBy[1] = id;
        }
        EXPECT_EQ(askedBy[0], askedBy[1]) << "the third client did not reuse the slot";
    });
}

TEST(ServiceEndToEnd, VideoSettingsAreStoredPushedUnderTheSlotAndAnsweredByTheDecoder)
{
    withService({}, [](ApplianceService& service) {
        ASSERT_TRUE(service.waitForDecoderLog(typeOf(CMD_DECODER_TALKBACK_SET)));
        Client client;
        // Starting from the stored block means only the two changed fields differ from the running
        // settings.
        Reply const block = client.request(CMD_DECODER_GET);
        ASSERT_EQ(block.data.size(), sizeof(decoder_block_t));
        video_out_params_t video = recordOf<decoder_block_t>(block).video;
        video.hdmiMode = 1;
        video.outputResolution = 17;
        Reply const set = client.request(CMD_DECODER_VIDEO_SET, video);
        ASSERT_TRUE(set.received);
        EXPECT_EQ(set.ack.cmd, uint32_t(CMD_DECODER_VIDEO_SET));
        EXPECT_EQ(set.ack.result, 1u);
        EXPECT_EQ(sentForAClient(service, CMD_DECODER_VIDEO_SET), hexOf(&video, sizeof video));
        EXPECT_EQ(int32_t(recordOf<decoder_block_t>(client.request(CMD_DECODER_GET)).video.hdmiMode), 1);

        // Clearing the log first lets the check below see any push the refused request causes.
        service.clearDecoderLog();
        video.hdmiMode = 7;
        EXPECT_TRUE(isFail(client.request(CMD_DECODER_VIDEO_SET, video)));
        // Nothing should happen, so there is no event to wait for; a fixed pause gives a wrongful
        // push time to show up.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_TRUE(loggedTypes(service).empty()) << "a refused record was pushed";
        // The stored block still holds the earlier accepted value.
        EXPECT_EQ(int32_t(recordOf<decoder_block_t>(client.request(CMD_DECODER_GET)).video.hdmiMode), 1);
    });
}

TEST(ServiceEndToEnd, SecretsAreAnsweredMaskedAndAMaskedSetKeepsThem)
{
    withService({}, [](ApplianceService& service) {
        Client client;
        stream_params_t stream = udpStream("secret");
        std::strcpy(stream.channelPassword, "hunter2");
        std::strcpy(stream.aesKey, "00112233445566778899aabbccddeeff");
        Reply const added = client.request(CMD_STREAM_NEW, stream);
        ASSERT_EQ(added.ack.result, 1u);
        stream_params_t answered = recordOf<stream_params_t>(added);
        // Each set secret is answered as eight asterisks, whatever its length.
        EXPECT_STREQ(answered.channelPassword, "********");
        EXPECT_STREQ(answered.aesKey, "********");
        // The decoder application is pushed the real values.
        EXPECT_TRUE(service.waitForDecoderLog(typeOf(CMD_STREAM_SET) + " -1 "));
        std::string pushed;
        for (std::string const& line : service.decoderLog())
            if (line.rfind(typeOf(CMD_STREAM_SET) + " -1 ", 0) == 0)
                pushed = line;
        // hexOf over seven bytes leaves out the terminating NUL, so the hex matches inside the
        // zero-padded field.
        EXPECT_NE(pushed.find(hexOf("hunter2", 7)), std::string::npos);

        // A set that carries the mask keeps what is stored; the push of the
        // current stream carries it too.
        std::strcpy(answered.name, "renamed");
        service.clearDecoderLog();
        // The record sent back is the masked answer with a new name, so its secret fields carry
        // the mask.
        Reply const set = client.request(CMD_STREAM_SET, answered);
        EXPECT_EQ(set.ack.result, 1u);
        // The set pushes the current stream again, this time under the client's slot.
        std::string const pushedAgain = sentForAClient(service, CMD_STREAM_SET);
        EXPECT_NE(pushedAgain.find(hexOf("hunter2", 7)), std::string::npos);
        EXPECT_EQ(pushedAgain.find(hexOf("********", 8)), std::string::npos);
        Reply const listed = client.request(CMD_STREAM_GET);
        EXPECT_STREQ(recordOf<stream_params_t>(listed).name, "renamed");
        EXPECT_STREQ(recordOf<stream_params_t>(listed).channelPassword, "********");
        // The streams file under the service's root prefix is read whole as bytes to see what was
        // stored.
        std::ifstream file(service.path("/mnt/conf/sysmng_streams.conf"), std::ios::binary);
        std::string const stored{std::istreambuf_iterator<char>(file), {}};
        EXPECT_NE(stored.find("hunter2"), std::string::npos) << "the mask was stored";
    });
}

// The web user's Digest line for a password, as htdigest writes it.
std::string webUserLine(std::string const& password)
{
    // An htdigest line is user, realm and the hex MD5 of "user:realm:password"; the same text is
    // hashed here.
    std::string const text = "user:Yaro Lumo Dec:" + password;
    // printf '%s' adds no newline, which would change the digest.
    std::string command = "printf '%s' '" + text + "' | md5sum";
    std::string digest(32, '\0');
    FILE* pipe = ::popen(command.c_str(), "r");
    // md5sum prints the 32 hex digits first; a short read or a failed popen leaves an empty
    // digest.
    if (!pipe || std::fread(&digest[0], 1, digest.size(), pipe) != digest.size())
        digest.clear();
    if (pipe)
        ::pclose(pipe);
    return "user:Yaro Lumo Dec:" + digest + "\n";
}

// A password change that was asked for and failed is answered as a
// failure and changes nothing, the banner included.
TEST(ServiceEndToEnd, ASecuritySetIsAFailureWhenItsPasswordChangeFails)
{
    // Each case gives the request's fields and what must hold after it: the result, the password
    // the digest file then holds and the banner then shown.
    struct Case {
        const char* current;
        const char* replacement;
        const char* banner;
        uint32_t result;
        const char* passwordAfter;
        const char* bannerAfter;
    };
    // The cases run in order against one service, so the banner carries over: both failing cases
    // expect the banner the first case set, and the last, with a correct password and an empty
    // banner, clears it.
    Case const cases[] = {
        {"", "", "Authorised use only", 1, "first", "Authorised use only"},
        {"wrong", "next", "", 0, "first", "Authorised use only"},
        {"wrong", "next", "Another text", 0, "first", "Authorised use only"},
        {"first", "next", "", 1, "next", ""},
    };
    withService({}, [&](ApplianceService& service) {
        for (Case const& c : cases) {
            // The digest file is rewritten for the password "first" before each case, so only the
            // banner depends on earlier cases.
            std::ofstream(service.path("/tmp/lumodec.htdigest")) << webUserLine("first");
            // make_unique value-initializes the record, so every field not copied below is zero
            // and each copied string is terminated.
            auto record = std::make_unique<security_params_t>();
            std::strcpy(record->currentPassword, c.current);
            std::strcpy(record->newPassword, c.replacement);
            std::strcpy(record->bannerText, c.banner);
            record->isBannerEnabled = c.banner[0] ? 1 : 0;
            Client client;
            Reply const reply = client.request(CMD_SECURITY_SET, *record);
            EXPECT_TRUE(reply.received);
            EXPECT_EQ(reply.ack.result, c.result) << c.current << " -> " << c.replacement;
            std::ifstream in(service.path("/tmp/lumodec.htdigest"));
            std::string const stored{std::istreambuf_iterator<char>(in), {}};
            // A failed change must leave the file exactly as written; a successful one must hold
            // the new password's line.
            EXPECT_EQ(stored, webUserLine(c.passwordAfter)) << c.current;
            auto const notice =
                recordOf<consent_banner_t>(client.request(CMD_NOTICE_GET));
            EXPECT_STREQ(notice.bannerText, c.bannerAfter) << c.current;
            EXPECT_EQ(notice.isBannerEnabled, c.bannerAfter[0] ? 1 : 0) << c.current;
            Reply const security = client.request(CMD_SECURITY_GET);
            // The security answer never shows either password; both fields come back empty.
            EXPECT_EQ(recordOf<security_params_t>(security).currentPassword[0], '\0');
            EXPECT_EQ(recordOf<security_params_t>(security).newPassword[0], '\0');
        }
    });
}

// Switching the current stream to ultra-low latency retunes the decoder
// buffer, pushed before the stream; the output resolution the decoder
// application then reports is stored only while that mode is on.
TEST(ServiceEndToEnd, UltraLowLatencyOnTheCurrentStreamRetunesTheBufferAndTakesReportedResolutions)
{
    withService({}, [](ApplianceService& service) {
        Client client;
        Reply const added = client.request(CMD_STREAM_NEW, udpStream("live"));
        ASSERT_EQ(added.ack.result, 1u);
        // The only stream becomes current and is pushed under id -1 before any report is sent.
        ASSERT_TRUE(service.waitForDecoderLog(typeOf(CMD_STREAM_SET) + " -1 "));

        // A resolution report while the stream is not ultra-low latency; the pause gives the
        // service time to store it wrongly.
        service.decoderControl("resolution 17 1");
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        decoder_block_t block = recordOf<decoder_block_t>(client.request(CMD_DECODER_GET));
        EXPECT_NE(int32_t(block.video.outputResolution), 17) << "taken without ultra-low latency";

        // Clearing the log lets the order checks below see only what the ultra-low latency set
        // causes.
        service.clearDecoderLog();
        stream_params_t stream = recordOf<stream_params_t>(added);
        stream.isUll = 1;
        EXPECT_EQ(client.request(CMD_STREAM_SET, stream).ack.result, 1u);
        std::vector<std::string> const types = loggedTypes(service);
        auto const stop = std::find(types.begin(), types.end(), typeOf(CMD_CHANNEL_STOP));
        auto const buffer =
            std::find(types.begin(), types.end(), typeOf(CMD_DECODER_CONFIGURATION_SET));
        auto const pushed = std::find(types.begin(), types.end(), typeOf(CMD_STREAM_SET));
        // find gives end() for a missing type, and end() compares after every found entry, so a
        // missing stop or buffer push fails these checks; the third check catches a missing stream
        // push.
        EXPECT_LT(stop, buffer);
        EXPECT_LT(buffer, pushed);
        EXPECT_NE(pushed, types.end());
        block = recordOf<decoder_block_t>(client.request(CMD_DECODER_GET));
        EXPECT_EQ(int32_t(block.decoder.bufferMode), 1);
        EXPECT_EQ(int32_t(block.decoder.decoderBuffer), 5);

        struct Report {
            const char* line;
            int32_t first;
            int32_t second;
        };
        // The first report expects the values read just before the loop, so zeros must leave them
        // unchanged; after 17/1 is taken, 20/3 must leave 17/1 in place.
        for (Report const& r : {Report{"resolution 0 0", block.video.outputResolution,
                                       block.video.outputResolution2},
                                Report{"resolution 17 1", 17, 1},
                                Report{"resolution 20 3", 17, 1}}) {
            service.decoderControl(r.line);
            // Time for a report that changes nothing; more for one that does.
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
            video_out_params_t video{};
            // Polling until the expected pair shows lets an accepted report arrive late; a report
            // that must change nothing has already had the pause above to show a wrong change.
            ApplianceService::eventuallyTrue([&] {
                video = recordOf<decoder_block_t>(client.request(CMD_DECODER_GET)).video;
                return video.outputResolution == r.first && video.outputResolution2 == r.second;
            });
            EXPECT_EQ(int32_t(video.outputResolution), r.first) << r.line;
            EXPECT_EQ(int32_t(video.outputResolution2), r.second) << r.line;
        }
    });
}

// The whole request is judged before anything is applied; a valid one is
// applied, then answered, and the decoder application is told which
// interface changed.
TEST(ServiceEndToEnd, NetworkSettingsAreJudgedWholeThenAppliedAndReported)
{
    withService({}, [](ApplianceService& service) {
        Client client;
        Reply const running = client.request(CMD_NETWORK_GET);
        // The running settings come as two records, one per interface; index 1 is eth1, the one
        // changed later.
        ASSERT_EQ(running.data.size(), 2 * sizeof(network_params_t));
        network_params_t records[2] = {recordOf<network_params_t>(running, 0),
                                       recordOf<network_params_t>(running, 1)};
        // Both records become static, open to management and not the primary gateway, on separate
        // /24 networks with no gateway: a valid request that each refusal below spoils in one way.
        for (network_params_t& record : records) {
            record.ip4Type = IP4_STATIC;
            record.isManagementAccess = 1;
            record.isPrimaryDefaultGateway = 0;
        }
        std::snprintf(records[0].ipAddress, sizeof records[0].ipAddress, "10.20.0.2");
        std::snprintf(records[1].ipAddress, sizeof records[1].ipAddress, "10.20.1.2");
        for (network_params_t& record : records) {
            std::snprintf(record.networkMask, sizeof record.networkMask, "255.255.255.0");
            record.defaultGateway[0] = '\0';
        }

        struct Refused {
            const char* why;
            // Captureless lambdas convert to this plain function pointer.
            void (*spoil)(network_params_t (&)[2]);
        };
        Refused const refusals[] = {
            {"two primary interfaces",
             [](network_params_t (&r)[2]) {
                 std::snprintf(r[0].defaultGateway, sizeof r[0].defaultGateway, "10.20.0.1");
                 std::snprintf(r[1].defaultGateway, sizeof r[1].defaultGateway, "10.20.1.1");
                 r[0].isPrimaryDefaultGateway = 1;
                 r[1].isPrimaryDefaultGateway = 1;
             }},
            {"no interface left for management",
             [](network_params_t (&r)[2]) {
                 r[0].isManagementAccess = 0;
                 r[1].isManagementAccess = 0;
             }},
            {"an address that is none",
             [](network_params_t (&r)[2]) {
                 std::snprintf(r[1].ipAddress, sizeof r[1].ipAddress, "10.20.1.256");
             }},
            {"a mask with a gap",
             [](network_params_t (&r)[2]) {
                 std::snprintf(r[1].networkMask, sizeof r[1].networkMask, "255.0.255.0");
             }},
        };
        for (Refused const& refused : refusals) {
            // Each case spoils its own copy, so no spoiling carries into the next case.
            network_params_t spoiled[2] = {records[0], records[1]};
            refused.spoil(spoiled);
            EXPECT_TRUE(isFail(client.request(CMD_NETWORK_SET, spoiled))) << refused.why;
        }
        // A request with no record is refused, as is one record plus three bytes, which is no
        // whole number of records.
        EXPECT_TRUE(isFail(client.request(CMD_NETWORK_SET))) << "no record";
        std::vector<uint8_t> ragged(sizeof(network_params_t) + 3, 0);
        EXPECT_TRUE(isFail(client.request(CMD_NETWORK_SET, ragged.data(), ragged.size())));
        // No refused request may reach the decoder application; 300 ms is given for a wrongful
        // push to arrive.
        EXPECT_FALSE(service.waitForDecoderLog(typeOf(CMD_IP_ADDR_UPDATED), 300));

        service.clearDecoderLog();
        // Answered once the change is applied.
        EXPECT_EQ(client.request(CMD_NETWORK_SET, &records[1], sizeof records[1], 30000).ack.result,
                  1u)
            << "one record for eth1 alone";
        // The push must carry exactly this payload under id -1.
        EXPECT_TRUE(service.waitForDecoderLog(typeOf(CMD_IP_ADDR_UPDATED) + " -1 02000000"))
            << ::testing::PrintToString(service.decoderLog());
        network_params_t const eth1 =
            recordOf<network_params_t>(client.request(CMD_NETWORK_GET), 1);
        EXPECT_STREQ(eth1.ipAddress, "10.20.1.2");
    });
}

// The root prefix's "ip" becomes a script that refuses to add the addresses
// whose text begins with `refused` (every address when empty) and hands all
// else to the host's program `host`. What is in its place (at first a link
// to the host's program) is removed, never written through.
void refuseAddresses(ApplianceService const& service, std::string const& host,
                     std::string const& refused)
{
    // std::ofstream would open through a symlink, so the link is deleted first; the assertion
    // stops when nothing was there to remove.
    std::filesystem::path const ip = service.path("/usr/sbin/ip");
    ASSERT_TRUE(std::filesystem::remove(ip));
    std::ofstream(ip) << "#!/bin/sh\n"
                      << "case \" $* \" in *\" addr add " << refused << "\"*) exit 1 ;; esac\n"
                      << "exec " << host << " \"$@\"\n";
    // owner_all gives the owner read, write and execute and clears the other bits, so the script
    // can be run.
    std::filesystem::permissions(ip, std::filesystem::perms::owner_all);
}

// A change the interface refuses is answered with a failure once eth1 has
// its running settings back; when they cannot be put back either, the
// failure's error record says so, as eth1 is then left without them.
TEST(ServiceEndToEnd, AFailedNetworkChangeSaysWhenThePreviousSettingsCannotBeRestored)
{
    withService({}, [](ApplianceService& service) {
        Client client;
        // eth1 is first moved to a known static address, so the failing change below has settings
        // of its own to restore.
        network_params_t record = recordOf<network_params_t>(client.request(CMD_NETWORK_GET), 1);
        record.ip4Type = IP4_STATIC;
        record.isManagementAccess = 1;
        record.isPrimaryDefaultGateway = 0;
        std::snprintf(record.ipAddress, sizeof record.ipAddress, "10.20.1.2");
        std::snprintf(record.networkMask, sizeof record.networkMask, "255.255.255.0");
        record.defaultGateway[0] = '\0';
        ASSERT_EQ(client.request(CMD_NETWORK_SET, &record, sizeof record, 30000).ack.result, 1u);
        // The next change starts from the address once the service sees it.
        ASSERT_TRUE(ApplianceService::eventuallyTrue([&] {
            return std::string(recordOf<network_params_t>(client.request(CMD_NETWORK_GET), 1)
                                   .ipAddress) == "10.20.1.2";
        }));

        std::snprintf(record.ipAddress, sizeof record.ipAddress, "10.20.1.3");
        std::filesystem::path const link = service.path("/usr/sbin/ip");
        // The first state of ip is a link; its target is kept because later calls replace a
        // script, not a link, and still need the host's program.
        ASSERT_TRUE(std::filesystem::is_symlink(link));
        std::string const host = std::filesystem::read_symlink(link).string();
        refuseAddresses(service, host, "");
        Reply const lost = client.request(CMD_NETWORK_SET, &record, sizeof record, 30000);
        ASSERT_TRUE(lost.received);
        EXPECT_EQ(lost.ack.cmd, uint32_t(CMD_NETWORK_SET));
        EXPECT_EQ(lost.ack.result, 0u);
        // The failure carries one SysMngErrorRecord, and the header's length says so too.
        ASSERT_EQ(lost.ack.len, sizeof(SysMngErrorRecord));
        ASSERT_EQ(lost.data.size(), sizeof(SysMngErrorRecord));
        SysMngErrorRecord const error = recordOf<SysMngErrorRecord>(lost);
        EXPECT_STREQ(error.message, "The network change failed and the previous network "
                                    "settings could not be restored");
        EXPECT_STREQ(error.property, "");

        // Whatever eth1 holds now, it can be given back: a failure alone
        // is answered as before.
        refuseAddresses(service, host, "10.20.1.3/");
        EXPECT_TRUE(isFail(client.request(CMD_NETWORK_SET, &record, sizeof record, 30000)));
    });
}

// A device on eth0's network announces a stream: every request answers the
// listener's whole list, so a second request names the stream again.
TEST(ServiceEndToEnd, AnAnnouncedStreamIsListedEachTimeTheListIsAsked)
{
    withService({}, [](ApplianceService& service) {
        // The first peer address is both the SDP origin and the interface the sender uses, run in
        // the peer's namespace on eth0's network.
        std::string const peer = ApplianceNamespace::kPeerIPv4[0];
        std::string const sdp = "v=0\r\no=- 42 1 IN IP4 " + peer +
                                "\r\ns=Announced\r\nc=IN IP4 239.5.5.5/1\r\nt=0 0\r\n"
                                "m=video 5004 RTP/AVP 33\r\n";
        // The sender is asked for 3000 sends 0.1 s apart, so the stream stays announced for the
        // whole test.
        bvtest::PeerProcess announcer({"python3", SAP_SENDER, "--interface", peer, "--count",
                                       "3000", "--interval", "0.1", sdp},
                                      service.network().peer(0));
        Client client;
        // A reply names the stream when it succeeds with exactly one item whose address and port
        // match the SDP's c= and m= lines and whose other fields hold the expected values.
        auto named = [](Reply const& reply) {
            sap_item_t const item = recordOf<sap_item_t>(reply);
            return reply.ack.result == 1 && reply.data.size() == sizeof(sap_item_t) &&
                   std::string(item.ipAddress) == "239.5.5.5" && item.port == 5004 &&
                   item.protocol == 1 && item.channelInput == 0 && item.isSap == 1;
        };
        Reply first;
        // first is assigned on each try, so on a timeout the message shows the size of the last
        // answer; up to 30 s is allowed for an announcement to arrive.
        ASSERT_TRUE(ApplianceService::eventuallyTrue(
            [&] { return named(first = client.request(CMD_SAP_STREAM_GET)); }, 30000))
            << "answered " << first.data.size() << " bytes";
        // A second request right after must name the stream again, so answering does not empty the
        // listener's list.
        Reply const second = client.request(CMD_SAP_STREAM_GET);
        EXPECT_TRUE(named(second)) << "answered " << second.data.size() << " bytes";
    });
}

}  // namespace
