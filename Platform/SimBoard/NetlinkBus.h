#pragma once

// The in-memory netlink family of the FPGA driver: sockets of protocol
// 31 - board index, bound to a port id and a mask of multicast groups. The
// driver multicasts one message per interrupt line to group (line mod 32);
// programs send each other datagrams by port id.
//
// The bus has its own lock, taken after the board lock when both are needed,
// so that a receive may block (on the bus's condition) without stopping the
// rest of the board.

#include "simboard/SimDevice.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

namespace simboard {

class NetlinkSocket;

class NetlinkBus
{
public:
    explicit NetlinkBus(int protocol) : m_protocol(protocol) {}

    int protocol() const { return m_protocol; }

    // A new socket of the bus; `owner` keeps the bus alive while it is open.
    std::shared_ptr<SimFile> openSocket(std::shared_ptr<void> owner, bool nonBlocking);

    // A datagram from the driver (port id 0) to every socket that joined one
    // of `groups`; the number of sockets reached.
    int multicast(uint32_t groups, const std::vector<uint8_t>& datagram);
    // The driver's interrupt message for `line`.
    int raiseInterrupt(unsigned line);

private:
    friend class NetlinkSocket;

    struct Datagram {
        std::vector<uint8_t> bytes;
        uint32_t senderPort = 0;
        uint32_t groups = 0;
    };

    static constexpr size_t kQueueLimit = 1024;

    // The functions below expect m_mutex held.
    NetlinkSocket* boundTo(uint32_t port) const;
    uint32_t autoPort();
    int deliver(uint32_t groups, const Datagram& datagram, const NetlinkSocket* except);
    void forget(NetlinkSocket* socket);

    const int m_protocol;
    std::mutex m_mutex;
    std::vector<NetlinkSocket*> m_sockets;
    int32_t m_nextAutoPort = -4096;
    uint32_t m_sequence = 0;
};

}  // namespace simboard
