/*
 * Owns the decoder connection and the client slots, and turns one poll over their descriptors into
 * an event for each connection. open creates them in order and rolls back on failure. wait
 * rebuilds the descriptor set on every call, so a connection whose descriptor changed is seen on
 * the next pass.
 */
#include "SysMngSlots.h"

#include <poll.h>

#include <algorithm>
#include <vector>

namespace {

uint32_t slotKind(int number)
{
    return number == 0 ? SYSMNG_SOCKET_WEB_PLUGIN : SYSMNG_SOCKET_CMD_CLIENT;
}

// The event of one connection whose watched descriptor was readable.
SysMngSlotEvent offer(SysMngConnection* connection, int fd)
{
    switch (SysMngConnectionCheckFD(connection, fd)) {
    case 0:
        return SYSMNG_SLOT_READABLE;
    case 1:
        return SYSMNG_SLOT_ACCEPTED;
    default:
        return SYSMNG_SLOT_IDLE;
    }
}

}  // namespace

bool SysMngSlots::open()
{
    m_decoder = SysMngConnectionCreate(SYSMNG_SOCKET_DECODER);
    bool ok = m_decoder != nullptr;
    // Creation stops at the first failure, and the slots after it stay null.
    for (int number = 0; ok && number < kSysMngClientSlots; ++number) {
        m_slots[number] = SysMngConnectionCreate(slotKind(number));
        ok = m_slots[number] != nullptr;
    }
    if (!ok)
        close();
    return ok;
}

void SysMngSlots::close()
{
    for (SysMngConnection*& connection : m_slots) {
        SysMngConnectionClose(connection);
        connection = nullptr;
    }
    SysMngConnectionClose(m_decoder);
    m_decoder = nullptr;
}

bool SysMngSlots::wait(int timeoutMs, SysMngPass& pass)
{
    pass = SysMngPass{};
    // Descriptors as they stand before the wait: a slot that takes the
    // waiting peer leaves the later free slots nothing to accept.
    int watched[1 + kSysMngClientSlots];
    std::vector<pollfd> fds;
    for (int i = 0; i <= kSysMngClientSlots; ++i) {
        SysMngConnection* connection = i == 0 ? m_decoder : m_slots[i - 1];
        watched[i] = -1;
        if (SysMngConnectionGetFD(connection, &watched[i]) != 0 || watched[i] < 0)
            continue;
        // Slots of one kind can report the same descriptor; it is polled once and then offered to
        // each of them in turn.
        bool const known = std::any_of(fds.begin(), fds.end(),
                                       [&](pollfd const& p) { return p.fd == watched[i]; });
        if (!known)
            fds.push_back(pollfd{watched[i], POLLIN, 0});
    }
    // A timeout or a poll error leaves the pass all idle, as it was reset above.
    if (fds.empty() || poll(fds.data(), fds.size(), timeoutMs) <= 0)
        return false;
    auto readable = [&](int fd) {
        return std::any_of(fds.begin(), fds.end(), [&](pollfd const& p) {
            // A hangup or an error counts as readable, so the connection also gets to see a closed
            // peer.
            return p.fd == fd && (p.revents & (POLLIN | POLLHUP | POLLERR));
        });
    };
    if (watched[0] >= 0 && readable(watched[0]))
        pass.decoder = offer(m_decoder, watched[0]);
    for (int number = 0; number < kSysMngClientSlots; ++number) {
        int const fd = watched[number + 1];
        if (fd >= 0 && readable(fd))
            pass.slots[number] = offer(m_slots[number], fd);
    }
    return true;
}
