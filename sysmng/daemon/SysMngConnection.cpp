/*
 * Serves the service's local stream sockets. For each socket kind one listening socket is shared
 * by the SysMngConnection objects of that kind and counted: the first Create opens it, and the
 * last Close closes it and unlinks its file. An object holds at most one peer. Until it has one,
 * its polled descriptor is the listening one, and CheckFD on it accepts a connection and admits it
 * only after a user check through SO_PEERCRED. Receive and Send drop the peer on end of file or
 * error, returning the object to listening.
 */
#include "SysMngConnection.h"

#include "sysmng/SysMngSocketAddress.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <new>
#include <string>

namespace {

struct SocketKind {
    sockaddr_un address{};
    int listenFd = -1;
    // Number of connection objects sharing this kind's listening socket.
    unsigned objects = 0;
};

SocketKind gKinds[SYSMNG_SOCKET_KINDS];
std::vector<uid_t> gAllowedUsers;

// Owner and group may use the sockets; nobody else may even connect.
constexpr mode_t kSocketMode = 0660;

// Connections the kernel queues until a slot takes them: more than the
// eleven client slots, so that tools started together wait their turn
// instead of being refused.
constexpr int kListenBacklog = 16;

bool setNonBlocking(int fd)
{
    int const flags = fcntl(fd, F_GETFL);
    return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

void closeListening(SocketKind& kind)
{
    if (kind.listenFd >= 0)
        close(kind.listenFd);
    kind.listenFd = -1;
    // The address is zeroed when it could not be built, so nothing is unlinked then.
    if (kind.address.sun_path[0])
        unlink(kind.address.sun_path);
}

bool openListening(uint32_t index)
{
    SocketKind& kind = gKinds[index];
    std::string error;
    if (!SysMngSocketAddress(index, kind.address, error)) {
        std::fprintf(stderr, "sysmngd: %s\n", error.c_str());
        kind.address = sockaddr_un{};
        return false;
    }
    // A socket file left by an earlier run would make bind fail.
    unlink(kind.address.sun_path);
    kind.listenFd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // chmod follows bind, which creates the file, and precedes listen, so no client connects
    // before the mode is set; any failed step closes the socket and removes its file.
    bool const ok =
        kind.listenFd >= 0 && setNonBlocking(kind.listenFd) &&
        bind(kind.listenFd, reinterpret_cast<sockaddr*>(&kind.address), kSysMngAddressLength) == 0 &&
        chmod(kind.address.sun_path, kSocketMode) == 0 &&
        listen(kind.listenFd, kListenBacklog) == 0;
    if (!ok)
        closeListening(kind);
    return ok;
}

bool peerAllowed(int fd)
{
    ucred peer{};
    socklen_t length = sizeof peer;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || length != sizeof peer)
        return false;
    // With no list set, only peers running as the service's own effective user are let in.
    if (gAllowedUsers.empty())
        return peer.uid == geteuid();
    return std::find(gAllowedUsers.begin(), gAllowedUsers.end(), peer.uid) != gAllowedUsers.end();
}

}  // namespace

struct SysMngConnection {
    SocketKind* kind;
    int peerFd = -1;

    void closePeer()
    {
        if (peerFd >= 0)
            close(peerFd);
        peerFd = -1;
    }
};

void SysMngConnectionSetAllowedUsers(std::vector<uid_t> users)
{
    gAllowedUsers = std::move(users);
}

SysMngConnection* SysMngConnectionCreate(uint32_t kind)
{
    if (kind >= SYSMNG_SOCKET_KINDS)
        return nullptr;
    SocketKind& entry = gKinds[kind];
    // The first object of a kind opens the shared socket; later ones reuse it.
    if (entry.listenFd < 0 && !openListening(kind))
        return nullptr;
    auto* connection = new (std::nothrow) SysMngConnection{&entry};
    if (!connection) {
        // A socket opened just above is closed again when no other object holds it.
        if (entry.objects == 0)
            closeListening(entry);
        return nullptr;
    }
    ++entry.objects;
    return connection;
}

void SysMngConnectionClose(SysMngConnection* connection)
{
    if (!connection)
        return;
    connection->closePeer();
    SocketKind& kind = *connection->kind;
    // The last object of a kind closes the listening socket and removes its file.
    if (--kind.objects == 0)
        closeListening(kind);
    delete connection;
}

// Without a peer the caller polls the listening socket, so readiness there means a connection
// waiting for CheckFD.
int SysMngConnectionGetFD(SysMngConnection* connection, int* fd)
{
    if (!connection || !fd)
        return -1;
    *fd = connection->peerFd >= 0 ? connection->peerFd : connection->kind->listenFd;
    return 0;
}

bool SysMngConnectionHasPeer(const SysMngConnection* connection)
{
    return connection && connection->peerFd >= 0;
}

void SysMngConnectionDropPeer(SysMngConnection* connection)
{
    if (connection)
        connection->closePeer();
}

int SysMngConnectionCheckFD(SysMngConnection* connection, int fd)
{
    if (!connection || fd < 0)
        return -1;
    // With a peer present, only the peer's own descriptor matches and no new connection is taken.
    if (connection->peerFd >= 0)
        return fd == connection->peerFd ? 0 : -1;
    if (fd != connection->kind->listenFd)
        return -1;
    // The user check and the switch to non-blocking follow the accept; either failing closes the
    // new descriptor.
    int const peer = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (peer < 0)
        return -1;
    // A refused peer is closed at once: the slot stays free and the caller
    // sees no new connection.
    if (!peerAllowed(peer) || !setNonBlocking(peer)) {
        close(peer);
        return -1;
    }
    connection->peerFd = peer;
    return 1;
}

int SysMngConnectionReceive(SysMngConnection* connection, void* buffer, size_t* length)
{
    // A read of 0 bytes would look like a closed peer and drop it.
    if (!connection || !buffer || !length || *length == 0 || connection->peerFd < 0)
        return -1;
    ssize_t const count = read(connection->peerFd, buffer, *length);
    // 0 bytes is end of file from the peer; both it and an error close the peer, so the object
    // listens again.
    if (count <= 0) {
        connection->closePeer();
        return -1;
    }
    *length = static_cast<size_t>(count);
    return 0;
}

int SysMngConnectionSend(SysMngConnection* connection, const void* message, size_t* length)
{
    if (!connection || !message || !length || connection->peerFd < 0)
        return -1;
    // MSG_NOSIGNAL turns a send to a vanished peer into an error instead of a SIGPIPE.
    ssize_t const count = send(connection->peerFd, message, *length, MSG_NOSIGNAL);
    if (count < 0) {
        connection->closePeer();
        return -1;
    }
    *length = static_cast<size_t>(count);
    // A partial send still answers 0; *length then holds the count sent, which can be less than
    // asked.
    return 0;
}
