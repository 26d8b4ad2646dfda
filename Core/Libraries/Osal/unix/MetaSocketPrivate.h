#pragma once

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <deque>
#include <memory>
#include <vector>

#include "MetaSharedDescriptor.h"
#include "MetaSocket.h"

struct AddrInfoRelease {
    void operator()(addrinfo* list) const
    {
        if (list)
            freeaddrinfo(list);
    }
};
using MetaAddrInfo = std::unique_ptr<addrinfo, AddrInfoRelease>;

// An option set before the descriptor existed, with its own copy of the value.
struct MetaSocketOption {
    int level;
    int name;
    std::vector<signed char> value;
};

struct MetaSocketMembership {
    int family;  // AF_INET: ipv4 holds the request; AF_INET6: ipv6
    ip_mreq ipv4;
    ipv6_mreq ipv6;
    CMetaString interfaceName;
    CMetaString group;
    CMetaString interfaceAddress;
};

class CMetaSocketPrivate
{
public:
    explicit CMetaSocketPrivate(CMetaSocket::METAPROTOCOL choice);

    void setProtocol(CMetaSocket::METAPROTOCOL choice);

    // A descriptor of the given family for this socket's protocol; 0 or 1.
    int createDescriptor(int addressFamily);
    // Applies the queued options in order and empties the queue; a failing
    // option does not stop the others.
    void applyQueuedOptions();
    // Wakes any thread waiting on the descriptor, waits until it left, then
    // closes. 0 when a descriptor was closed, 1 when there was none.
    int closeDescriptor();
    // Drops the membership on the descriptor; 0 or 1.
    int dropMembership(int fd, MetaSocketMembership const& membership) const;

    // getaddrinfo for any family and this socket's type; an empty host is no
    // host. 0 or 1.
    int resolve(CMetaString const& host, unsigned short port, int flags,
                MetaAddrInfo& result) const;

    // The shared part of receive and receiveFrom; from may be null.
    int receive(char* buffer, unsigned int size, unsigned int timeout, unsigned int* received,
                sockaddr_storage* from);

    // Polls the sockets for reading and leaves the outcome in fds (list
    // order); 0, 1 or 6.
    static int waitReadable(std::deque<CMetaSocket*> const& sockets, unsigned int timeout,
                            std::vector<pollfd>& fds);

    CMetaSocket::METAPROTOCOL protocol;
    CMetaSharedDescriptor descriptor;
    int family = -1;
    int type = 0;
    int protocolNumber = 0;
    std::vector<MetaSocketMembership> memberships;
    std::vector<MetaSocketOption> options;
    MetaAddrInfo connectList;
    sockaddr_storage destination{};
    socklen_t destinationLength = 0;
};

// Address text (inet_ntop), port in host order and IPv6 scope id of an IPv4
// or IPv6 address; 1 for another family.
int metaSocketAddressText(sockaddr_storage const& address, CMetaString& host,
                          unsigned short* port, unsigned int* scope);

// Clears the three outputs of an address query.
void metaSocketClearAddress(CMetaString& host, unsigned short* port, unsigned int* scope);
