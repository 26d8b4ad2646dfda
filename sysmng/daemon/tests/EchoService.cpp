// A small service on the real connection objects for the independent peer
// test: every request is answered with an acknowledgement that carries the
// request's payload back (result 1), or with a bare failure (result 0) when
// its checksum is wrong. Ends on SIGTERM, removing its socket paths.

#include "SysMngMessageReader.h"
#include "SysMngSlots.h"
#include "sysmng/SysMngCommands.h"
#include "sysmng/SysMngMessage.h"

#include <signal.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

volatile std::sig_atomic_t gQuit = 0;

void onTerminate(int)
{
    gQuit = 1;
}

void answer(SysMngConnection* connection, uint32_t type, bool ok,
            std::vector<uint8_t> const& data)
{
    SysMngAck const ack{type, ok ? 1u : 0u, ok ? static_cast<uint32_t>(data.size()) : 0u};
    std::vector<uint8_t> payload(sizeof ack);
    std::memcpy(payload.data(), &ack, sizeof ack);
    if (ok)
        payload.insert(payload.end(), data.begin(), data.end());
    std::vector<uint8_t> message;
    if (!SysMngBuildMessage(CMD_ACKNOWLEDGE, -1, payload.data(),
                            static_cast<uint32_t>(payload.size()), message))
        return;
    size_t length = message.size();
    SysMngConnectionSend(connection, message.data(), &length);
}

void serve(SysMngConnection* connection)
{
    SysMngHeader header;
    if (SysMngReadHeader(connection, header) != SYSMNG_READ_OK)
        return;
    std::vector<uint8_t> payload;
    SysMngReadResult const result = SysMngReadPayload(connection, header, payload);
    if (result == SYSMNG_READ_OK || result == SYSMNG_READ_CHECKSUM)
        answer(connection, header.type, result == SYSMNG_READ_OK, payload);
}

}  // namespace

int main()
{
    struct sigaction action{};
    action.sa_handler = onTerminate;
    sigaction(SIGTERM, &action, nullptr);

    SysMngSlots slots;
    if (!slots.open())
        return 1;
    std::printf("ready\n");
    std::fflush(stdout);
    while (!gQuit) {
        SysMngPass pass;
        if (!slots.wait(100, pass))
            continue;
        if (pass.decoder == SYSMNG_SLOT_READABLE)
            serve(slots.decoder());
        for (int number = 0; number < kSysMngClientSlots; ++number)
            if (pass.slots[number] == SYSMNG_SLOT_READABLE)
                serve(slots.slot(number));
    }
    return 0;
}
