#pragma once

// The socket and network-interface functions every component of libudpLink
// shares: address tests, the "Multicast Interface" parameter with its
// interface table, and the sending socket of the sender components.

#include <memory>
#include <vector>

#include "BaseParameterImpl.h"
#include "BvParameters.h"
#include "MetaSocket.h"

// Entry 0 is {"any", "any", "", ""}; entry i the interface of item i of the
// "Multicast Interface" parameter.
typedef std::vector<_NetworkInterface> UdpInterfaceTable;

// At most this many interfaces are listed, after the "any" item.
constexpr unsigned int kMaxMulticastInterfaces = 19;

// True when the text resolves and its first address is IPv6.
bool isIPv6Address(CMetaString const& address);
// True for an IPv6 address in fe80::/10 written as "fe80:...".
bool isLinkLocalIPv6Address(CMetaString const& address);

// Builds "Multicast Interface" (items "Any (Use route table)" and one per
// interface, "<name> (<IPv4 address>)") and the table beside it; leaves the
// parameter empty when the system lists no interface. Components that
// choose an interface for another purpose give the parameter their name.
void createMulticastInterfaceList(IQueryInterface* owner, std::unique_ptr<BV_ENUM>& parameter,
                                  UdpInterfaceTable& table,
                                  char const* name = "Multicast Interface");
void releaseInterfaceList(std::unique_ptr<BV_ENUM>& parameter, UdpInterfaceTable& table);
// createMulticastInterfaceList, and the parameter added to the component's
// list when there is one.
void addMulticastInterfaceList(IBaseParameterImpl& list, std::unique_ptr<BV_ENUM>& parameter,
                               UdpInterfaceTable& table);
// What "Refresh Interfaces" does: a listed "Multicast Interface" is taken
// off the component's list, built again and listed anew. False when no
// interface is left (the parameter is gone then); true when there was none
// to rebuild.
bool rebuildMulticastInterfaceList(IBaseParameterImpl& list, std::unique_ptr<BV_ENUM>& parameter,
                                   UdpInterfaceTable& table);
// Takes in the new IPv4 addresses of the listed interfaces; interfaces that
// came or went are not added or removed.
void refreshInterfaceAddresses(BV_ENUM* parameter, UdpInterfaceTable& table);

// The table entry a parameter's value selects, or null.
_NetworkInterface const* selectedInterface(BV_ENUM* parameter, UdpInterfaceTable const& table,
                                           unsigned int* index);

// The sending socket of the sender components, connected (or, with a
// non-zero pseudoConnect, only addressed) to address and port. 0 with the
// socket in the caller's variable, 1 (and no socket) on failure.
int createUdpSocket(std::unique_ptr<CMetaSocket>& socket, CMetaString const& address,
                    unsigned short port, int loop, int ttl, BV_ENUM* parameter,
                    UdpInterfaceTable const& table, unsigned long pseudoConnect);
