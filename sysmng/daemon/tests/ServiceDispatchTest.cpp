// The service's dispatch in process: the service's passes run on the test's
// thread between the steps of a client and of a decoder application, both
// on the real sockets under a scratch root.

#include "SysMngService.h"
#include "SysMngSettingsStore.h"

#include "bvtest/ScopedRoot.h"
#include "bvtest/SysMngTestClient.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

struct Message {
    int32_t id = 0;
    uint32_t type = 0;
    std::vector<uint8_t> payload;
};

class ServiceDispatch : public ::testing::Test
{
protected:
    void SetUp() override
    {
        sysmng_params_init(m_control);
        ASSERT_EQ(m_service.startConnections(), 0);
    }
    void TearDown() override
    {
        if (m_decoder)
            SysMngDisconnect(m_decoder);
        m_service.cleanup();
    }

    void passes(int count)
    {
        for (int i = 0; i < count; ++i)
            m_service.pass();
    }

    // What the decoder application has been sent so far.
    std::vector<Message> decoderReceived()
    {
        std::vector<Message> messages;
        std::vector<uint8_t> buffer(SYSMNG_MAX_MESSAGE_SIZE);
        timeval none{0, 0};
        while (SysMngWaitMsg(m_decoder, &none) == SYSMNG_OK) {
            Message message;
            uint32_t length = uint32_t(buffer.size());
            if (SysMngReceiveMsg(m_decoder, &message.id, &message.type, buffer.data(), &length) !=
                SYSMNG_OK)
                break;
            message.payload.assign(buffer.begin(), buffer.begin() + length);
            messages.push_back(message);
        }
        return messages;
    }

    // The decoder application's acknowledgement of a request under `id`; a
    // refusal carries its error records.
    void decoderAnswers(int32_t id, uint32_t code,
                        std::vector<SysMngErrorRecord> const& refusal = {})
    {
        SysMngAck const ack{code, refusal.empty() ? 1u : 0u,
                            uint32_t(refusal.size() * sizeof(SysMngErrorRecord))};
        std::vector<uint8_t> payload(sizeof ack + ack.len);
        std::memcpy(payload.data(), &ack, sizeof ack);
        if (!refusal.empty())
            std::memcpy(payload.data() + sizeof ack, refusal.data(), ack.len);
        ASSERT_EQ(SysMngSendMsg(m_decoder, id, CMD_ACKNOWLEDGE, payload.data(),
                                uint32_t(payload.size())),
                  SYSMNG_OK);
    }

    // Connects the decoder application and lets the service push until it
    // waits for the first acknowledgement, which never comes.
    void connectDecoderAndStall()
    {
        m_decoder = SysMngConnect(SYSMNG_SOCKET_DECODER);
        ASSERT_NE(m_decoder, nullptr);
        passes(3);
        decoderReceived();
        ASSERT_EQ(m_service.state().awaitedAck, uint32_t(CMD_DECODER_VIDEO_SET));
    }

    // A relayed request of the client in slot 1, answered by the decoder
    // application: what reaches the client.
    bvtest::Reply askThroughSlotOne(bvtest::Client& client, uint32_t code,
                                    std::vector<SysMngErrorRecord> const& refusal = {})
    {
        EXPECT_TRUE(client.send(code));
        passes(1);
        std::vector<Message> const relayed = decoderReceived();
        EXPECT_EQ(relayed.size(), 1u);
        if (relayed.size() != 1)
            return {};
        EXPECT_EQ(relayed[0].id, 1);
        decoderAnswers(1, code, refusal);
        passes(1);
        return client.receive(0);
    }

    // Passes while the decoder application answers every command it is
    // sent, in the order it got them, until the service sends nothing
    // more: what it was sent.
    std::vector<Message> serveDecoder()
    {
        std::vector<Message> all;
        for (int quiet = 0; quiet < 3;) {
            passes(1);
            std::vector<Message> const got = decoderReceived();
            quiet = got.empty() ? quiet + 1 : 0;
            for (Message const& message : got)
                if (message.type < CMD_MAX_NUM)
                    decoderAnswers(message.id, message.type);
            all.insert(all.end(), got.begin(), got.end());
        }
        return all;
    }

    // A client whose peer the service has taken into a slot.
    std::unique_ptr<bvtest::Client> connectClient()
    {
        auto client = std::make_unique<bvtest::Client>();
        passes(1);
        return client;
    }

    ScopedRoot m_root{{"tmp", "mnt/conf"}};
    DaemonControl m_control;
    SysMngService m_service{m_control};
    SysMngHandle* m_decoder = nullptr;
};

TEST_F(ServiceDispatch, ARelayedRequestWithoutDecoderIsRefusedAtOnce)
{
    auto client = connectClient();
    ASSERT_TRUE(client->send(CMD_DECODER_VIDEO_GET));
    passes(1);
    bvtest::Reply const reply = client->receive(0);
    EXPECT_TRUE(bvtest::isFail(reply));
    EXPECT_EQ(reply.ack.cmd, uint32_t(CMD_DECODER_VIDEO_GET));
    EXPECT_TRUE(m_service.state().owed[1].empty());
}

// Answers under identifiers that name no slot, or a slot that asked for
// nothing, reach nobody; the awaited answer reaches its slot.
TEST_F(ServiceDispatch, DecoderAnswersReachOnlyASlotThatWaitsForOne)
{
    connectDecoderAndStall();
    auto client = connectClient();
    for (int32_t id : {11, -2, 1}) {
        decoderAnswers(id, CMD_DECODER_VIDEO_GET);
        passes(1);
        EXPECT_FALSE(client->receive(0).received) << id;
    }
    bvtest::Reply const reply = askThroughSlotOne(*client, CMD_DECODER_VIDEO_GET);
    EXPECT_TRUE(reply.received);
    EXPECT_EQ(reply.id, -1);
    EXPECT_EQ(reply.ack.result, 1u);
}

// The decoder application's refusal reaches the asking client whole: its
// error records are what the clients show of it.
TEST_F(ServiceDispatch, ADecoderRefusalReachesItsClientWithItsErrorRecords)
{
    connectDecoderAndStall();
    auto client = connectClient();
    std::vector<std::vector<SysMngErrorRecord>> const refusals = {
        {{"[DEC] : Failed to get Zixi statistics", ""}},
        {{"[DEC] : first", "outputResolution"}, {"[DEC] : second", ""}, {"", "hdmiMode"}},
    };
    for (auto const& refusal : refusals) {
        bvtest::Reply const reply = askThroughSlotOne(*client, CMD_ZIXI_STATS_GET, refusal);
        ASSERT_TRUE(reply.received) << refusal.size();
        EXPECT_EQ(reply.id, -1);
        EXPECT_EQ(reply.ack.cmd, uint32_t(CMD_ZIXI_STATS_GET));
        EXPECT_EQ(reply.ack.result, 0u);
        ASSERT_EQ(reply.ack.len, refusal.size() * sizeof(SysMngErrorRecord));
        ASSERT_EQ(reply.data.size(), reply.ack.len);
        EXPECT_EQ(std::memcmp(reply.data.data(), refusal.data(), reply.data.size()), 0)
            << refusal.size();
    }
}

// A settings push still pending when another client's request replaces it
// is never sent: its slot is owed nothing, so the next peer of that slot
// gets its own answers.
TEST_F(ServiceDispatch, AReplacedPushOwesItsSlotNothing)
{
    connectDecoderAndStall();
    video_out_params_t const video = m_control.decoder.video;
    auto first = connectClient();
    ASSERT_TRUE(first->send(CMD_DECODER_VIDEO_SET, &video, sizeof video));
    passes(1);
    auto second = connectClient();
    ASSERT_TRUE(second->send(CMD_DECODER_VIDEO_SET, &video, sizeof video));
    passes(1);
    EXPECT_EQ(m_control.push[PUSH_VIDEO].identifier, 2);
    first.reset();
    passes(2);
    auto third = connectClient();  // the first client's slot
    bvtest::Reply const reply = askThroughSlotOne(*third, CMD_DECODER_AUDIO_GET);
    EXPECT_TRUE(reply.received) << "the answer was taken for the replaced push";
    EXPECT_EQ(reply.ack.cmd, uint32_t(CMD_DECODER_AUDIO_GET));
}

// Adding the only stream, selecting one or deleting the current one makes
// the stream push the service's own; another client's pending setting
// keeps its client and is answered.
TEST_F(ServiceDispatch, AStreamChangeLeavesAnotherClientsPendingSettingItsAnswer)
{
    m_decoder = SysMngConnect(SYSMNG_SOCKET_DECODER);
    ASSERT_NE(m_decoder, nullptr);
    serveDecoder();
    stream_params_t stream{};
    stream.protocol = STREAM_PROTOCOL_UDP;
    std::strcpy(stream.ipAddress, "239.1.1.1");
    stream.port = 5000;
    std::strcpy(stream.name, "one");
    std::strcpy(stream.forwardingTargetAddress, "0.0.0.0");
    stream.forwardingUdpPacketSize = 1316;
    stream.forwardingTtl = 1;
    SysMngIdRecord const first{1001, 1001};
    struct Round {
        const char* what;
        uint32_t code;
        std::vector<uint8_t> payload;
    };
    auto bytes = [](auto const& record) {
        auto const* data = reinterpret_cast<const uint8_t*>(&record);
        return std::vector<uint8_t>(data, data + sizeof record);
    };
    Round const rounds[] = {
        {"the only stream added", CMD_STREAM_NEW, bytes(stream)},
        {"a stream selected", CMD_STREAM_SELECT, bytes(first)},
        {"the current stream deleted", CMD_STREAM_DEL, bytes(first)},
    };
    auto setting = connectClient();  // slot 1: read first in a pass
    auto lists = connectClient();
    video_out_params_t const video = m_control.decoder.video;
    for (Round const& round : rounds) {
        ASSERT_TRUE(setting->send(CMD_DECODER_VIDEO_SET, &video, sizeof video));
        ASSERT_TRUE(lists->send(round.code, round.payload.data(), round.payload.size()));
        std::vector<Message> const sent = serveDecoder();
        EXPECT_TRUE(std::any_of(sent.begin(), sent.end(), [](Message const& m) {
            return m.type == CMD_DECODER_VIDEO_SET && m.id == 1;
        })) << round.what;
        bvtest::Reply const own = lists->receive(0);
        EXPECT_EQ(own.ack.cmd, round.code) << round.what;
        EXPECT_EQ(own.ack.result, 1u) << round.what;
        bvtest::Reply const answered = setting->receive(0);
        EXPECT_TRUE(answered.received) << round.what;
        EXPECT_EQ(answered.ack.cmd, uint32_t(CMD_DECODER_VIDEO_SET)) << round.what;
        EXPECT_EQ(answered.ack.result, 1u) << round.what;
    }
}

// The answer to a setting pushed for a slot's earlier peer can come after
// the new peer's own: each answer goes to the peer that asked for it.
TEST_F(ServiceDispatch, AfterASlotReconnectsItsNewPeerGetsItsOwnAnswer)
{
    connectDecoderAndStall();
    video_out_params_t const video = m_control.decoder.video;
    auto earlier = connectClient();
    ASSERT_TRUE(earlier->send(CMD_DECODER_VIDEO_SET, &video, sizeof video));
    passes(1);
    earlier.reset();
    passes(2);
    auto later = connectClient();  // the same slot
    ASSERT_TRUE(later->send(CMD_DECODER_AUDIO_GET));
    passes(1);
    decoderAnswers(-1, CMD_DECODER_VIDEO_SET);  // lets the earlier peer's push go
    passes(1);
    std::vector<Message> const sent = decoderReceived();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].type, uint32_t(CMD_DECODER_AUDIO_GET));
    EXPECT_EQ(sent[1].type, uint32_t(CMD_DECODER_VIDEO_SET));
    for (Message const& message : sent) {
        EXPECT_EQ(message.id, 1);
        decoderAnswers(message.id, message.type);
    }
    passes(2);
    bvtest::Reply const reply = later->receive(0);
    EXPECT_TRUE(reply.received);
    EXPECT_EQ(reply.ack.cmd, uint32_t(CMD_DECODER_AUDIO_GET));
    EXPECT_FALSE(later->receive(0).received) << "the earlier peer's answer was passed on";
}

// While a push waits for its answer, the decoder application may send
// acknowledgements under identifier -1 that answer something else (one for
// a command it ran for itself after an address change, one that names no
// code): only the push's own answer lets the next push go.
TEST_F(ServiceDispatch, OnlyThePushsOwnAnswerLetsTheNextPushGo)
{
    connectDecoderAndStall();  // the video record waits for its answer
    std::snprintf(m_control.network.lastReported[1].ipAddress,
                  sizeof m_control.network.lastReported[1].ipAddress, "10.20.1.2");
    m_control.marks.addressChangePush = 1;
    passes(1);
    std::vector<Message> const notified = decoderReceived();
    ASSERT_EQ(notified.size(), 1u);
    EXPECT_EQ(notified[0].type, uint32_t(CMD_IP_ADDR_UPDATED));

    auto answering = [](uint32_t code) {
        SysMngAck const ack{code, 1, 0};
        auto const* bytes = reinterpret_cast<const uint8_t*>(&ack);
        return std::vector<uint8_t>(bytes, bytes + sizeof ack);
    };
    struct Stray {
        const char* what;
        std::vector<uint8_t> payload;
    };
    Stray const strays[] = {
        {"the notification's code", answering(CMD_IP_ADDR_UPDATED)},
        {"a channel stop", answering(CMD_CHANNEL_STOP)},
        {"a channel start", answering(CMD_CHANNEL_START)},
        {"the next push's code", answering(CMD_DECODER_AUDIO_SET)},
        {"too short to name a code", {9, 0, 0, 0}},
    };
    for (Stray const& stray : strays) {
        ASSERT_EQ(SysMngSendMsg(m_decoder, -1, CMD_ACKNOWLEDGE, stray.payload.data(),
                                uint32_t(stray.payload.size())),
                  SYSMNG_OK);
        passes(1);
        EXPECT_TRUE(decoderReceived().empty()) << stray.what;
        EXPECT_EQ(m_service.state().awaitedAck, uint32_t(CMD_DECODER_VIDEO_SET)) << stray.what;
    }

    decoderAnswers(-1, CMD_DECODER_VIDEO_SET);
    passes(1);
    std::vector<Message> const next = decoderReceived();
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(next[0].type, uint32_t(CMD_DECODER_AUDIO_SET));
    EXPECT_EQ(next[0].id, -1);
}

// When a slot's list of owed answers is full the oldest is given up; its
// answer, when it comes after all, goes to nobody and does not take the
// place of a later request's answer of the same code, here the next peer's
// of the slot.
TEST_F(ServiceDispatch, AnAnswerGivenUpAtTheBoundGoesToNobodyWhenItComes)
{
    connectDecoderAndStall();
    auto earlier = connectClient();  // slot 1
    ASSERT_TRUE(earlier->send(CMD_DECODER_VIDEO_GET));
    passes(1);
    ASSERT_EQ(decoderReceived().size(), 1u);
    earlier.reset();
    passes(2);
    auto later = connectClient();  // slot 1 again
    ASSERT_TRUE(later->send(CMD_DECODER_AUDIO_GET));
    for (std::size_t i = 1; i < kSysMngOwedLimit; ++i)
        ASSERT_TRUE(later->send(CMD_DECODER_VIDEO_GET));
    // One request relayed per pass.
    std::size_t relayed = 0;
    for (std::size_t pass = 0; pass < 2 * kSysMngOwedLimit && relayed < kSysMngOwedLimit;
         ++pass) {
        passes(1);
        relayed += decoderReceived().size();
    }
    ASSERT_EQ(relayed, kSysMngOwedLimit);
    EXPECT_EQ(m_service.state().owed[1].size(), kSysMngOwedLimit);

    decoderAnswers(1, CMD_DECODER_VIDEO_GET, {{"[DEC] : the earlier peer's", ""}});
    passes(1);
    EXPECT_FALSE(later->receive(0).received) << "the earlier peer's answer was passed on";

    decoderAnswers(1, CMD_DECODER_AUDIO_GET);
    passes(1);
    EXPECT_EQ(later->receive(0).ack.cmd, uint32_t(CMD_DECODER_AUDIO_GET));

    decoderAnswers(1, CMD_DECODER_VIDEO_GET, {{"[DEC] : the later peer's", ""}});
    passes(1);
    bvtest::Reply const own = later->receive(0);
    ASSERT_TRUE(own.received);
    EXPECT_EQ(own.ack.cmd, uint32_t(CMD_DECODER_VIDEO_GET));
    ASSERT_EQ(own.data.size(), sizeof(SysMngErrorRecord));
    EXPECT_STREQ(reinterpret_cast<const SysMngErrorRecord*>(own.data.data())->message,
                 "[DEC] : the later peer's");
    EXPECT_EQ(m_service.state().owed[1].size(), kSysMngOwedLimit - 2);
}

// The decoder application takes a payload up to its receive buffer. A
// larger request is refused at once with the error record, is not handed on
// and leaves the slot owed nothing; its payload is read off, so the
// client's next request on the connection is read whole and relayed.
TEST_F(ServiceDispatch, ARequestLargerThanTheApplicationTakesIsRefusedAndNotHandedOn)
{
    connectDecoderAndStall();
    auto client = connectClient();
    struct Case {
        uint32_t code;
        uint32_t length;
        bool relayed;
    };
    Case const cases[] = {
        {CMD_DECODER_VIDEO_GET, SYSMNG_DECODER_MAX_PAYLOAD, true},
        {CMD_DECODER_VIDEO_GET, SYSMNG_DECODER_MAX_PAYLOAD + 1, false},
        {CMD_DVB_INFO_GET, SYSMNG_DECODER_MAX_PAYLOAD + 1, false},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.code << std::dec << ", " << c.length);
        std::vector<uint8_t> const payload(c.length, 0x5A);
        ASSERT_TRUE(client->send(c.code, payload.data(), payload.size()));
        ASSERT_TRUE(client->send(CMD_DECODER_AUDIO_GET));
        passes(1);
        std::vector<Message> sent = decoderReceived();
        if (c.relayed) {
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(sent[0].type, c.code);
            EXPECT_EQ(sent[0].id, 1);
            EXPECT_EQ(sent[0].payload, payload);
            decoderAnswers(1, c.code);
            passes(1);
            bvtest::Reply const answered = client->receive(0);
            EXPECT_EQ(answered.ack.cmd, c.code);
            EXPECT_EQ(answered.ack.result, 1u);
        } else {
            EXPECT_TRUE(sent.empty());
            bvtest::Reply const refused = client->receive(0);
            EXPECT_TRUE(bvtest::isErrorReply(refused));
            EXPECT_EQ(refused.ack.cmd, c.code);
        }
        passes(1);
        sent = decoderReceived();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].type, uint32_t(CMD_DECODER_AUDIO_GET));
        decoderAnswers(1, CMD_DECODER_AUDIO_GET);
        passes(1);
        EXPECT_EQ(client->receive(0).ack.cmd, uint32_t(CMD_DECODER_AUDIO_GET));
        EXPECT_TRUE(m_service.state().owed[1].empty());
    }
}

// A channel start or stop sets the running flag and saves it before it is
// handed on, or held until the selected stream has reached the decoder
// application. One refused instead (too large to hand on, or with a payload
// while held) leaves the flag, the mark of a held start and the state file
// as they were.
TEST_F(ServiceDispatch, ARefusedChannelStartOrStopChangesNoRunningState)
{
    connectDecoderAndStall();
    auto client = connectClient();
    m_control.currentStream.id = 1001;
    m_control.currentStream.status = CHANNEL_STATUS_STOPPED;
    std::string const stateFile = sysmng_settings_path(SETTINGS_STATE);
    auto stored = [&] {
        std::ifstream file(stateFile, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(file), {});
    };
    struct Case {
        const char* what;
        uint32_t code;
        uint32_t length;
        uint32_t runningBefore;
        bool streamPending;  // a start waits for the stream
    };
    Case const cases[] = {
        {"a start too large to hand on", CMD_CHANNEL_START, SYSMNG_DECODER_MAX_PAYLOAD + 1, 0, false},
        {"a start too large, the stream pending", CMD_CHANNEL_START, SYSMNG_DECODER_MAX_PAYLOAD + 1, 0,
         true},
        {"a start with a payload, the stream pending", CMD_CHANNEL_START, 4, 0, true},
        {"a stop too large to hand on", CMD_CHANNEL_STOP, SYSMNG_DECODER_MAX_PAYLOAD + 1, 1, true},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        m_control.channelRunning = c.runningBefore;
        m_control.push[PUSH_STREAM].pending = c.streamPending ? 1 : 0;
        m_control.marks.channelStart = c.streamPending ? 1 : 0;
        m_control.save.state = 1;
        m_control.marks.savePass = 1;
        passes(1);
        std::string const before = stored();
        ASSERT_FALSE(before.empty());

        std::vector<uint8_t> const payload(c.length, 0x5A);
        ASSERT_TRUE(client->send(c.code, payload.data(), payload.size()));
        passes(1);
        bvtest::Reply const refused = client->receive(0);
        EXPECT_TRUE(bvtest::isErrorReply(refused));
        EXPECT_EQ(refused.ack.cmd, c.code);
        EXPECT_TRUE(decoderReceived().empty());
        EXPECT_EQ(m_control.channelRunning, c.runningBefore);
        EXPECT_EQ(m_control.marks.channelStart, c.streamPending ? 1u : 0u);
        EXPECT_EQ(stored(), before);
    }
}

// During an upgrade only its status is answered; anything else gets the
// error record at once.
TEST_F(ServiceDispatch, DuringAnUpgradeOnlyTheStatusIsAnswered)
{
    // Waiting for its reboot: the passes of the test change nothing.
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    m_service.state().upgrade.state = UPGRADE_REBOOTING;
    m_service.state().upgrade.timer = long(now.tv_sec);
    auto client = connectClient();
    EXPECT_TRUE(bvtest::isErrorReply(
        (client->send(CMD_NETWORK_GET), passes(1), client->receive(0))));
    ASSERT_TRUE(client->send(CMD_GENERAL_UPGRADE_STATUS_GET));
    passes(1);
    bvtest::Reply const status = client->receive(0);
    ASSERT_EQ(status.data.size(), sizeof(upgrade_status_t));
    EXPECT_EQ(bvtest::recordOf<upgrade_status_t>(status).status, 1);
    m_service.state().upgrade.state = UPGRADE_NONE;
}

TEST(ServicePeerUsers, NamesBecomeUsersBesidesTheServicesOwn)
{
    struct Case {
        const char* names;
        std::vector<uid_t> users;
    };
    uid_t const self = geteuid();
    Case const cases[] = {
        {nullptr, {}},
        {"", {}},
        {"root", {self, 0}},
        {"daemon,,no-such-user", {self, 1}},
        {"daemon,daemon", {self, 1}},
    };
    for (Case const& c : cases) {
        std::vector<uid_t> expected = c.users;
        expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
        EXPECT_EQ(sysmng_peer_users(c.names), expected) << (c.names ? c.names : "(unset)");
    }
}

}  // namespace
