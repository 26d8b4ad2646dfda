#pragma once

// A client of the management service for tests: requests over the real
// sockets and their acknowledgements, record helpers, and a run of a test
// body with "sysmngd -e" and the decoder application's stand-in started in
// the appliance's namespaces (bvtest/ApplianceService.h). For tests that
// link the management client library.

#include "bvtest/ApplianceService.h"

#include "sysmng/SysMngCommands.h"
#include "sysmng/SysMngProtocol.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace bvtest {

// One answer of the service: the acknowledgement and the data behind it.
struct Reply {
    bool received = false;
    int32_t id = 0;
    uint32_t type = 0;
    SysMngAck ack{};
    std::vector<uint8_t> data;
};

// One client of the service on the web module's or a command-line tool's
// socket, connected at construction. The service takes queued connections
// into its free slots in the order they came.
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

// The index-th record of an answer's data; zeros when it holds fewer.
template <class Record>
Record recordOf(Reply const& reply, std::size_t index = 0)
{
    Record record{};
    if (reply.data.size() >= (index + 1) * sizeof record)
        std::memcpy(&record, reply.data.data() + index * sizeof record, sizeof record);
    return record;
}

// Bytes as the stand-in logs them.
inline std::string hexOf(const void* data, std::size_t length)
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

// A message type as the stand-in logs it.
inline std::string typeOf(uint32_t type)
{
    char text[16];
    std::snprintf(text, sizeof text, "%x", type);
    return text;
}

inline bool isErrorReply(Reply const& reply)
{
    return reply.received && reply.ack.result == 0 &&
           reply.data.size() == sizeof(SysMngErrorRecord) &&
           std::string(recordOf<SysMngErrorRecord>(reply).message) == "ERROR" &&
           recordOf<SysMngErrorRecord>(reply).property[0] == '\0';
}

// A failure without an error record.
inline bool isFail(Reply const& reply)
{
    return reply.received && reply.ack.result == 0 && reply.data.empty();
}

// The message types the stand-in logged, in order, without "connected".
inline std::vector<std::string> loggedTypes(ApplianceService const& service)
{
    std::vector<std::string> types;
    for (std::string const& line : service.decoderLog())
        if (line != "connected")
            types.push_back(line.substr(0, line.find(' ')));
    return types;
}

// Runs `body` inside new appliance namespaces with the decoder stand-in
// started with `script` and the service started and connected to it. Why it
// could not run (empty when it did), for GTEST_SKIP.
inline std::string runWithService(std::string const& sysmngd, std::string const& decoder,
                                  std::vector<std::string> const& script,
                                  std::function<void(ApplianceService&)> const& body)
{
    return ApplianceNamespace::run(ApplianceService::options(), [&](ApplianceNamespace& ns) {
        ApplianceService service(ns, sysmngd, decoder);
        service.startDecoder(script);
        std::string output;
        ASSERT_TRUE(service.start(&output)) << output;
        ASSERT_TRUE(service.waitForDecoderLog("connected"));
        body(service);
    });
}

}  // namespace bvtest
