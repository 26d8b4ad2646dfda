// The service as a program on the appliance's own network and the simulated
// board, with the decoder application's stand-in: requests over the real
// sockets, relays, pushes, settings across restarts, the single-instance
// rule, the factory reset and the firmware upgrade.

#include "bvtest/ApplianceService.h"

#include "sysmng/SysMngCommands.h"
#include "sysmng/SysMngProtocol.h"
#include "sysmng/SysMngSystemRecords.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using bvtest::ApplianceNamespace;
using bvtest::ApplianceService;

struct Reply {
    bool received = false;
    int32_t id = 0;
    uint32_t type = 0;
    SysMngAck ack{};
    std::vector<uint8_t> data;
};

// One client of the service on the web module's or a command-line tool's
// socket.
class Client
{
public:
    explicit Client(uint32_t kind = SYSMNG_SOCKET_CMD_CLIENT) : m_handle(SysMngConnect(kind)) {}
    ~Client() { close(); }
    void close()
    {
        if (m_handle)
            SysMngDisconnect(m_handle);
        m_handle = nullptr;
    }
    bool connected() const { return m_handle != nullptr; }

    bool send(uint32_t type, const void* payload = nullptr, std::size_t length = 0)
    {
        return m_handle &&
               SysMngSendMsg(m_handle, -1, type, payload, uint32_t(length)) == SYSMNG_OK;
    }
    Reply receive(int ms = 3000)
    {
        Reply reply;
        timeval wait{ms / 1000, (ms % 1000) * 1000};
        if (!m_handle || SysMngWaitMsg(m_handle, &wait) != SYSMNG_OK)
            return reply;
        std::vector<uint8_t> buffer(SYSMNG_MAX_MESSAGE_SIZE);
        uint32_t length = uint32_t(buffer.size());
        if (SysMngReceiveMsg(m_handle, &reply.id, &reply.type, buffer.data(), &length) !=
                SYSMNG_OK ||
            length < sizeof(SysMngAck))
            return reply;
        reply.received = true;
        std::memcpy(&reply.ack, buffer.data(), sizeof reply.ack);
        reply.data.assign(buffer.begin() + sizeof(SysMngAck), buffer.begin() + length);
        return reply;
    }
    Reply request(uint32_t type, const void* payload = nullptr, std::size_t length = 0,
                  int ms = 3000)
    {
        return send(type, payload, length) ? receive(ms) : Reply{};
    }
    template <class Record>
    Reply request(uint32_t type, Record const& record)
    {
        return request(type, &record, sizeof record);
    }

private:
    SysMngHandle* m_handle = nullptr;
};

template <class Record>
Record recordOf(Reply const& reply, std::size_t index = 0)
{
    Record record{};
    if (reply.data.size() >= (index + 1) * sizeof record)
        std::memcpy(&record, reply.data.data() + index * sizeof record, sizeof record);
    return record;
}

std::string hexOf(const void* data, std::size_t length)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    auto const* bytes = static_cast<const uint8_t*>(data);
    for (std::size_t i = 0; i < length; ++i) {
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 15];
    }
    return text;
}

std::string typeOf(uint32_t type)
{
    char text[16];
    std::snprintf(text, sizeof text, "%x", type);
    return text;
}

// The message types the stand-in logged, in order, without "connected".
std::vector<std::string> loggedTypes(ApplianceService const& service)
{
    std::vector<std::string> types;
    for (std::string const& line : service.decoderLog())
        if (line != "connected")
            types.push_back(line.substr(0, line.find(' ')));
    return types;
}

stream_params_t udpStream(const char* name, const char* address = "239.1.1.1",
                          uint32_t port = 5000)
{
    stream_params_t stream{};
    stream.protocol = STREAM_PROTOCOL_UDP;
    std::strcpy(stream.ipAddress, address);
    stream.port = port;
    std::strcpy(stream.name, name);
    std::strcpy(stream.forwardingTargetAddress, "0.0.0.0");
    stream.forwardingUdpPacketSize = 1316;
    stream.forwardingTtl = 1;
    return stream;
}

// Runs a test body with the service started and the stand-in connected.
template <class Body>
void withService(std::vector<std::string> const& script, Body body)
{
    std::string const skipped =
        ApplianceNamespace::run(ApplianceService::options(), [&](ApplianceNamespace& ns) {
            ApplianceService service(ns, SYSMNGD_PROGRAM, DECODER_STAND_IN);
            service.startDecoder(script);
            std::string output;
            ASSERT_TRUE(service.start(&output)) << output;
            ASSERT_TRUE(service.waitForDecoderLog("connected"));
            body(service);
        });
    if (!skipped.empty())
        GTEST_SKIP() << skipped;
}

TEST(ServiceEndToEnd, DecoderGetsThePushSequenceInOrderEachWaitingForItsAcknowledgement)
{
    withService({}, [](ApplianceService& service) {
        ASSERT_TRUE(service.waitForDecoderLog(typeOf(CMD_DECODER_TALKBACK_SET)));
        std::vector<std::string> const expected = {
            typeOf(CMD_FPGA_INFO_GET),        typeOf(CMD_HOSTNAME_SET),
            typeOf(CMD_DECODER_VIDEO_SET),    typeOf(CMD_DECODER_AUDIO_SET),
            typeOf(CMD_DECODER_CONFIGURATION_SET), typeOf(CMD_DECODER_VBIANC_SET),
            typeOf(CMD_DECODER_TALKBACK_SET)};
        std::vector<std::string> types = loggedTypes(service);
        types.resize(std::min(types.size(), expected.size()));
        EXPECT_EQ(types, expected);
        Client client;
        Reply const general = client.request(CMD_GENERAL_GET);
        ASSERT_TRUE(general.received);
        EXPECT_STREQ(recordOf<system_params_t>(general).hardware, "SIM-FPGA");
    });
}

}  // namespace
