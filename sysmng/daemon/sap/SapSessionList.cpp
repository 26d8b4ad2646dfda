/*
 * Keeps the announced sessions and each registered client's position in a shared change counter,
 * and turns that state into per-client snapshots laid out in the caller's buffer. receive reads
 * the SAP header and counts a repeat by hash; otherwise it parses the SDP and either counts a
 * repeat by origin or appends a new session. age marks silent sessions deleted, and a later call
 * removes the ones every client has been shown. Each addition or deletion takes the next m_changes
 * value as the session's changedAt, and a snapshot without SAP_SNAPSHOT_ALL lists only sessions
 * changed after the client's seen. The list lock is taken before the client lock.
 */
#include "SapSessionList.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>

namespace {

// Records a repeat at nowMs. repeats stops at kSapRepeatLimit, which is the most that age compares
// it against.
void countRepeat(SapSession& session, uint64_t nowMs)
{
    session.lastSeen = nowMs;
    if (session.repeats < kSapRepeatLimit)
        ++session.repeats;
}

// Lays a snapshot out in the caller's buffer; without `write` it only
// counts the bytes, with the same alignment, so that a session is measured
// before it is copied.
class SnapshotCursor
{
public:
    // at is the byte offset from base where the layout starts. With write false, base is used only
    // for the alignment arithmetic and nothing is written.
    SnapshotCursor(void* base, std::size_t at, bool write)
        : m_base(static_cast<char*>(base)), m_at(at), m_write(write)
    {
    }

    std::size_t at() const { return m_at; }

    template <typename T>
    T* take(std::size_t count)
    {
        // Padding depends on the absolute address, not only the offset: with base % 8 == 1 and
        // alignof(T) 8, offset 0 becomes 7. A measuring cursor therefore needs the same base as
        // the writing one to arrive at the same size.
        uintptr_t const address = reinterpret_cast<uintptr_t>(m_base) + m_at;
        m_at += (alignof(T) - address % alignof(T)) % alignof(T);
        T* place = m_write ? reinterpret_cast<T*>(m_base + m_at) : nullptr;
        m_at += sizeof(T) * count;
        return place;
    }

    // Copies the string with its terminating NUL and returns where it lies in the buffer, or
    // nullptr while measuring. An empty string still takes one byte.
    const char* text(std::string const& value)
    {
        char* place = m_write ? m_base + m_at : nullptr;
        if (place)
            std::memcpy(place, value.c_str(), value.size() + 1);
        m_at += value.size() + 1;
        return place;
    }

    // Lays out the array first and the strings after it, filling entries as it goes. count is set
    // in both modes. An empty list yields nullptr, though alignment padding may already have been
    // added.
    const sap_attribute_t* attributes(std::vector<SapAttribute> const& list, unsigned& count)
    {
        count = unsigned(list.size());
        sap_attribute_t* array = take<sap_attribute_t>(list.size());
        for (std::size_t i = 0; i < list.size(); ++i) {
            const char* name = text(list[i].name);
            const char* value = text(list[i].value);
            if (array)
                array[i] = {name, value};
        }
        return list.empty() ? nullptr : array;
    }

    // Lays out the item, its name, the session attributes, the media array, then each media's
    // strings and attributes. Measuring takes exactly the same steps. The item is written last
    // from a zeroed local copy, so next is null, and without withAttributes the attribute pointers
    // stay null with zero counts.
    sap_session_item_t* session(SapSession const& session, bool withAttributes)
    {
        sap_session_item_t* item = take<sap_session_item_t>(1);
        sap_session_item_t copy{};
        copy.id = session.id;
        copy.interface_index = session.interfaceIndex;
        copy.deleted = session.deleted ? 1 : 0;
        copy.name = text(session.name);
        if (withAttributes)
            copy.attributes = attributes(session.attributes, copy.attribute_count);
        copy.media_count = unsigned(session.media.size());
        sap_media_t* media = take<sap_media_t>(session.media.size());
        copy.media = session.media.empty() ? nullptr : media;
        for (std::size_t i = 0; i < session.media.size(); ++i) {
            SapMedia const& from = session.media[i];
            sap_media_t to{};
            to.address = text(from.address);
            to.address_count = from.addressCount;
            to.port = from.port;
            to.port_count = from.portCount;
            to.protocol = text(from.protocol);
            to.formats = text(from.formats);
            if (withAttributes)
                to.attributes = attributes(from.attributes, to.attribute_count);
            if (media)
                media[i] = to;
        }
        if (item)
            *item = copy;
        return item;
    }

private:
    char* m_base;
    std::size_t m_at;
    bool m_write;
};

}  // namespace

// clear() takes and releases the list lock itself, so it runs before both locks are taken here in
// list-then-client order. Setting isNew from inUse makes every registered client's next snapshot
// list all sessions, while free slots stay not new. m_changes keeps counting across restarts.
void SapSessionList::restart(std::size_t maxSessions, uint32_t flags)
{
    clear();
    std::unique_lock<std::shared_mutex> list(m_listLock);
    std::unique_lock<std::shared_mutex> clients(m_clientLock);
    m_maxSessions = maxSessions;
    m_flags = flags;
    for (Client& client : m_clients)
        client.isNew = client.inUse;
}

void SapSessionList::clear()
{
    std::unique_lock<std::shared_mutex> list(m_listLock);
    m_sessions.clear();
}

std::size_t SapSessionList::size() const
{
    std::shared_lock<std::shared_mutex> list(m_listLock);
    return m_sessions.size();
}

// The caller holds the list lock. Only non-deleted sessions match, and only by hash together with
// the full 16-byte origin, so the same hash from another origin is not a repeat.
SapSession* SapSessionList::findByHash(SapHeader const& header) const
{
    for (auto const& session : m_sessions)
        if (!session->deleted && session->hash == header.hash &&
            std::memcmp(session->origin, header.origin, sizeof header.origin) == 0)
            return session.get();
    return nullptr;
}

// Compares every SDP origin field except the version, so a new version of a session finds the kept
// one.
SapSession* SapSessionList::findByOrigin(SapSession const& wanted) const
{
    for (auto const& session : m_sessions)
        if (!session->deleted && session->unicastAddress == wanted.unicastAddress &&
            session->addressType == wanted.addressType &&
            session->sessionId == wanted.sessionId && session->userName == wanted.userName)
            return session.get();
    return nullptr;
}

SapSessionList::Outcome SapSessionList::receive(const uint8_t* datagram, std::size_t size,
                                                int interfaceIndex, uint64_t nowMs)
{
    SapHeader header;
    if (!sap_read_header(datagram, size, header))
        return DROPPED;
    // A hash of zero never takes this path, and SAP_KEEP_HASH_REPEATS skips it too. Either way the
    // announcement goes through the full SDP parse below.
    if (header.hash != 0 && !(m_flags & SAP_KEEP_HASH_REPEATS)) {
        std::unique_lock<std::shared_mutex> list(m_listLock);
        if (SapSession* kept = findByHash(header)) {
            // The average is halved even on the first repeat. Repeats every 1000 ms, starting from
            // a zero average, give 500, 750, 875 and, after eight repeats, 996.
            kept->averageInterval = (kept->averageInterval + (nowMs - kept->lastSeen)) / 2;
            countRepeat(*kept, nowMs);
            return REPEAT_BY_HASH;
        }
    }

    // The SDP is parsed without the list lock; the lock is taken only for the lookup and insertion
    // below. A failed nothrow allocation ends as DROPPED.
    auto session = std::unique_ptr<SapSession>(new (std::nothrow) SapSession);
    if (!session ||
        !sap_read_sdp(header.payload, header.payloadLength, !(m_flags & SAP_NO_ATTRIBUTES),
                      *session))
        return DROPPED;
    std::memcpy(session->origin, header.origin, sizeof header.origin);
    session->hash = header.hash;
    session->interfaceIndex = interfaceIndex;

    std::unique_lock<std::shared_mutex> list(m_listLock);
    // A repeat by origin discards the freshly parsed session. The kept one keeps its name, media
    // and changedAt, and only its timing is updated.
    if (SapSession* kept = findByOrigin(*session)) {
        // Until the first repeat there is no average to take half of.
        uint64_t const since = nowMs - kept->lastSeen;
        // A first repeat 3000 ms after the addition gives (3000 + 3000) / 2 = 3000. A later one
        // 1000 ms on then gives (3000 + 1000) / 2 = 2000.
        kept->averageInterval = ((kept->repeats ? kept->averageInterval : since) + since) / 2;
        countRepeat(*kept, nowMs);
        return REPEAT_BY_ORIGIN;
    }
    // Deleted sessions still in the list count toward the cap.
    if (m_sessions.size() >= m_maxSessions)
        return LIST_FULL;
    session->id = session->changedAt = ++m_changes;
    session->lastSeen = nowMs;
    m_sessions.push_back(std::move(session));
    return ADDED;
}

// The caller holds the client lock. The result is also true when no client is registered.
bool SapSessionList::shownToEveryClient(SapSession const& session) const
{
    for (Client const& client : m_clients)
        if (client.inUse && client.seen < session.changedAt)
            return false;
    return true;
}

void SapSessionList::age(uint64_t nowMs)
{
    std::unique_lock<std::shared_mutex> list(m_listLock);
    std::shared_lock<std::shared_mutex> clients(m_clientLock);
    for (auto it = m_sessions.begin(); it != m_sessions.end();) {
        SapSession& session = **it;
        // A session marked deleted in this pass is not removed in it, so removal always needs a
        // later call, even without clients.
        if (session.deleted) {
            if (shownToEveryClient(session)) {
                it = m_sessions.erase(it);
                continue;
            }
        } else {
            uint64_t const silent = nowMs - session.lastSeen;
            // The silence must exceed the limit, not reach it. For a session repeated every second
            // with an average of 996 ms, the second test needs silence above 8 × 996 = 7968 ms.
            if (silent > kSilenceLimitMs || (session.repeats >= kSapRepeatLimit &&
                                             silent > kSapRepeatLimit * session.averageInterval)) {
                session.deleted = true;
                // The deletion is a change of its own, so it shows up in the next snapshot of
                // every client whose seen is below it.
                session.changedAt = ++m_changes;
            }
        }
        ++it;
    }
}

int SapSessionList::registerClient()
{
    // The list lock is held shared because the starting position reads m_sessions and m_changes.
    std::shared_lock<std::shared_mutex> list(m_listLock);
    std::unique_lock<std::shared_mutex> clients(m_clientLock);
    std::size_t number = 0;
    // The lowest free slot is reused, and the slot index is the client's number.
    while (number < m_clients.size() && m_clients[number].inUse)
        ++number;
    if (number == m_clients.size()) {
        try {
            m_clients.emplace_back();
        } catch (std::bad_alloc const&) {
            return SAP_NO_MEMORY;
        }
    }
    Client& client = m_clients[number];
    client.inUse = true;
    client.isNew = true;
    // While isNew is set, the first snapshot lists every session regardless of seen. With an empty
    // list that snapshot copies nothing, and seen = m_changes leaves every later change counting
    // as new.
    client.seen = m_sessions.empty() ? m_changes : m_sessions.front()->changedAt;
    return int(number);
}

int SapSessionList::unregisterClient(int client)
{
    std::unique_lock<std::shared_mutex> clients(m_clientLock);
    if (client < 0 || std::size_t(client) >= m_clients.size() || !m_clients[client].inUse)
        return SAP_BAD_ARGUMENT;
    // Resetting the slot frees it for reuse. A second unregister of the same number fails the
    // inUse check.
    m_clients[client] = Client{};
    return SAP_OK;
}

int SapSessionList::snapshot(int number, const sap_session_item_t** listOut, void* buffer,
                             std::size_t* sizeInOut, int mode)
{
    // A null buffer is accepted only with a size of zero.
    if (!listOut || !sizeInOut || (!buffer && *sizeInOut))
        return SAP_BAD_ARGUMENT;
    std::shared_lock<std::shared_mutex> list(m_listLock);
    // The client lock is exclusive because a snapshot moves the client's position.
    std::unique_lock<std::shared_mutex> clients(m_clientLock);
    if (number < 0 || std::size_t(number) >= m_clients.size() || !m_clients[number].inUse)
        return SAP_BAD_ARGUMENT;
    Client& client = m_clients[number];
    bool const every = (mode & SAP_SNAPSHOT_ALL) || client.isNew;
    bool const withAttributes = !(mode & SAP_SNAPSHOT_NO_ATTRIBUTES);

    std::size_t const size = *sizeInOut;
    // cursor writes. needed only measures every selected session from the same base, and its total
    // is the size reported when the call is refused.
    SnapshotCursor cursor(buffer, 0, true);
    SnapshotCursor needed(buffer, 0, false);
    const sap_session_item_t* first = nullptr;
    sap_session_item_t* last = nullptr;
    std::size_t copied = 0;
    bool ranOut = false;
    uint32_t newest = client.seen;
    // The oldest change among the sessions left out of an incomplete
    // snapshot: the client's position stays below it, so the next snapshot
    // brings them even when the list order is not the order of changes.
    uint32_t oldestLeftOut = UINT32_MAX;
    for (auto const& session : m_sessions) {
        if (!every && session->changedAt <= client.seen)
            continue;
        needed.session(*session, withAttributes);
        // Each session is measured from the current position before it is written, so a session is
        // copied whole or not at all. After the first one that does not fit, later ones are
        // skipped even if smaller, which keeps the list order.
        if (!ranOut) {
            SnapshotCursor measure(buffer, cursor.at(), false);
            measure.session(*session, withAttributes);
            ranOut = measure.at() > size;
        }
        if (ranOut) {
            oldestLeftOut = std::min(oldestLeftOut, session->changedAt);
            continue;
        }
        sap_session_item_t* item = cursor.session(*session, withAttributes);
        item->next = nullptr;
        if (last)
            last->next = item;
        else
            first = item;
        last = item;
        // The first copied session sets newest outright. With SAP_SNAPSHOT_ALL, the position
        // therefore becomes the highest change among the copied sessions, not the larger of that
        // and the old position.
        if (copied++ == 0 || session->changedAt > newest)
            newest = session->changedAt;
    }
    // When not all sessions fit and fewer than two did, the call is refused. Nothing is listed,
    // seen and isNew stay as they were, and *sizeInOut reports the bytes all selected sessions
    // need.
    if (ranOut && copied <= 1) {
        *sizeInOut = needed.at();
        return SAP_BUFFER_TOO_SMALL;
    }
    if (copied)
        client.seen = ranOut ? std::min(newest, oldestLeftOut - 1) : newest;
    client.isNew = false;
    *listOut = first;
    *sizeInOut = cursor.at();
    return ranOut ? SAP_INCOMPLETE : SAP_OK;
}
