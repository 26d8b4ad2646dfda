#pragma once

// The listener's sessions and clients: what an announcement does to the
// list (kept, a repeat, dropped), ageing by a clock the caller passes in,
// and the per-client snapshots. Safe to call from the receive thread and a
// controlling thread at once: the list lock guards the sessions and is
// always taken before the client lock.

#include "SapListener.h"
#include "SapSession.h"

#include <memory>
#include <shared_mutex>
#include <vector>

class SapSessionList
{
public:
    enum Outcome { ADDED, REPEAT_BY_HASH, REPEAT_BY_ORIGIN, DROPPED, LIST_FULL };

    static constexpr uint64_t kSilenceLimitMs = 120000;

    // Empties the list for a new run with these start flags; every client
    // gets all sessions with its next snapshot.
    void restart(std::size_t maxSessions, uint32_t flags);
    void clear();

    Outcome receive(const uint8_t* datagram, std::size_t size, int interfaceIndex,
                    uint64_t nowMs);
    // Marks silent sessions deleted and removes the deleted ones every
    // client has been shown.
    void age(uint64_t nowMs);

    int registerClient();
    int unregisterClient(int client);
    int snapshot(int client, const sap_session_item_t** listOut, void* buffer,
                 std::size_t* sizeInOut, int mode);

    std::size_t size() const;

private:
    struct Client {
        bool inUse = false;
        bool isNew = false;
        uint32_t seen = 0;
    };

    SapSession* findByHash(SapHeader const& header) const;
    SapSession* findByOrigin(SapSession const& session) const;
    bool shownToEveryClient(SapSession const& session) const;

    mutable std::shared_mutex m_listLock;
    mutable std::shared_mutex m_clientLock;
    std::vector<std::unique_ptr<SapSession>> m_sessions;
    std::vector<Client> m_clients;
    uint32_t m_changes = 0;
    std::size_t m_maxSessions = 0;
    uint32_t m_flags = 0;
};
