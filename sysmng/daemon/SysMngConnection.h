#pragma once

// The service's side of the management sockets: connection objects, each
// holding at most one peer, that share the listening socket of their kind.

#include "sysmng/SysMngProtocol.h"

#include <sys/types.h>

#include <cstddef>
#include <vector>

struct SysMngConnection;

SysMngConnection* SysMngConnectionCreate(uint32_t kind);
void SysMngConnectionClose(SysMngConnection* connection);
int SysMngConnectionGetFD(SysMngConnection* connection, int* fd);
// 0 the descriptor is this object's peer; 1 a new peer was accepted on the
// listening descriptor; -1 otherwise (also a peer refused by the policy).
int SysMngConnectionCheckFD(SysMngConnection* connection, int fd);
int SysMngConnectionReceive(SysMngConnection* connection, void* buffer, size_t* length);
int SysMngConnectionSend(SysMngConnection* connection, const void* message, size_t* length);
// True while a peer is connected.
bool SysMngConnectionHasPeer(const SysMngConnection* connection);
// Closes the peer (the object stays, free for the next one): for a peer whose
// stream can no longer be read in step.
void SysMngConnectionDropPeer(SysMngConnection* connection);

// Who may connect: the users whose processes the service accepts as peers,
// checked against the peer's credentials at accept. An empty list means the
// service's own effective user. The policy applies to every kind.
void SysMngConnectionSetAllowedUsers(std::vector<uid_t> users);
