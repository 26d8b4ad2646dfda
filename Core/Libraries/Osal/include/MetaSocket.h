#pragma once

#include <sys/uio.h>

#include <deque>
#include <list>
#include <memory>

#include "MetaString.h"

class CMetaSocketPrivate;

// One network interface as listInterfaces reports it; addresses in dotted
// form, "0.0.0.0" for an interface without an IPv4 address.
struct _NetworkInterface {
    CMetaString name;
    CMetaString address;
    CMetaString netmask;
    CMetaString broadcast;
};

// A TCP or UDP socket over IPv4 or IPv6. Results: 0 success, 1 failure,
// 3 not connected or hung up, 6 timeout. Timeouts are milliseconds; 0 polls
// and 0xFFFFFFFE waits without limit.
//
// The descriptor exists only once bind, connect or the addressed send made
// it; options set before that are queued and applied then, in order.
//
// One socket is used by one thread at a time, except that any thread may call
// close() to end a wait of another: the waiting call returns (a receive with
// 3, an accept with 1) and the descriptor is released only after it left.
class CMetaSocket
{
public:
    enum METAPROTOCOL {
        TCP = 0,  // SOCK_STREAM, IPPROTO_TCP
        UDP = 1,  // SOCK_DGRAM, IPPROTO_UDP
    };

    explicit CMetaSocket(METAPROTOCOL protocol);
    // Leaves every group still joined and closes.
    ~CMetaSocket();

    CMetaSocket(CMetaSocket const&) = delete;
    CMetaSocket& operator=(CMetaSocket const&) = delete;

    // With a descriptor the option is set at once (0 or 1); without one a copy
    // is queued (0).
    int setOptions(int level, int name, signed char const* value, int length);
    // 3 while there is no descriptor; else 0 or 1. length is in and out.
    int getOptions(int level, int name, signed char* value, int* length);

    // An empty host binds the wildcard address. A failed bind closes the
    // socket. scope is the IPv6 scope id, used when non-zero.
    int bind(CMetaString const& host, unsigned short port, bool reuse, unsigned int scope);
    // mode 0 connects; any other mode only keeps the address as the
    // destination of later send() calls.
    int connect(CMetaString const& host, unsigned short port, unsigned int scope,
                unsigned long mode);
    int listen();
    // Blocks until a connection arrives; the client's previous descriptor is
    // closed and it takes this socket's protocol.
    int accept(CMetaSocket* client);
    // 0 when a descriptor was closed, 1 when there was none.
    int close();

    // Sends every byte to the connected peer or the kept destination; bit 0 of
    // flags asks for MSG_MORE. 3 without a descriptor.
    int send(char const* data, unsigned int length, unsigned int* sent, unsigned int flags);
    // As the plain send(), but waits at most timeout in all for the peer to
    // take the bytes: 6 when it did not, with *sent telling how many left
    // (a stream is then cut inside the message; the caller gives it up).
    int sendWithin(char const* data, unsigned int length, unsigned int timeout, unsigned int* sent);
    // Sends the parts as one datagram (on a stream, one message) to the
    // connected peer or the kept destination, without copying them together
    // first, so that a header and its payload never leave apart. Never with
    // MSG_MORE. 0 when every byte left, 1 on failure or with no part or more
    // than kMaxGatherParts, 3 without a descriptor.
    static constexpr unsigned int kMaxGatherParts = 16;
    int sendGather(iovec const* parts, unsigned int count, unsigned int* sent);
    // Sends to a dotted IPv4 host once the socket is writable, creating the
    // descriptor on first use.
    int send(char const* data, unsigned int length, CMetaString const& host,
             unsigned short port, unsigned int timeout, unsigned int* sent);

    // Waits until readable, then takes one datagram or one chunk of at most
    // size bytes. 0 with received 0 on a stream: the peer closed.
    int receive(char* buffer, unsigned int size, unsigned int timeout, unsigned int* received);
    // As receive(), and reports the sender (port in host order).
    int receiveFrom(char* buffer, unsigned int size, unsigned int timeout,
                    unsigned int* received, CMetaString& host, unsigned short* port,
                    unsigned int* scope);

    // The peer of a TCP socket; 1 for a UDP socket.
    int getClientInfo(CMetaString& host, unsigned short* port, unsigned int* scope);
    int getLocalInfo(CMetaString& host, unsigned short* port, unsigned int* scope);

    // interfaceName "any" lets the system choose the interface.
    int joinMulticastGroup(CMetaString const& group, CMetaString const& interfaceName);
    int leaveMulticastGroup(CMetaString const& group, CMetaString const& interfaceName);

    int getSocketFd() const;

    // 0, 1 when the routing socket cannot be used, 3 when no interface exists.
    static int listInterfaces(std::list<_NetworkInterface>& interfaces);
    // 1 when the text resolves (host names count), else 0.
    static int isValidIP(CMetaString const& address);
    // 1 for IPv4 addresses whose first octet is 224 to 254 and IPv6 addresses
    // starting with 0xFF, else 0.
    static int isMulticastIP(CMetaString const& address);

    // At most 128 sockets; index receives the list position of the first
    // readable one (0xFFFFFFFF until then).
    static int waitOnMultipleSocket(std::deque<CMetaSocket*>* sockets, unsigned int timeout,
                                    unsigned int* index);
    // At most 1024 sockets; ready receives every readable socket in list order.
    static int waitOnMultipleSockets(std::deque<CMetaSocket*>* sockets, unsigned int timeout,
                                     std::deque<CMetaSocket*>* ready);

    // Two fields that belong to the caller.
    void setUserType(int type) { m_userType = type; }
    int getUserType() const { return m_userType; }
    void setUserData(void* data) { m_userData = data; }
    void* getUserData() const { return m_userData; }

private:
    friend class CMetaSocketPrivate;

    std::unique_ptr<CMetaSocketPrivate> m_p;
    int m_userType = -1;
    void* m_userData = nullptr;
};
