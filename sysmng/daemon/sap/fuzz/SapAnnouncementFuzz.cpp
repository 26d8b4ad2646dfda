// Feeds arbitrary bytes as a received datagram to the session list, twice,
// and takes snapshots into buffers of several sizes. Beyond not crashing: a
// datagram never makes more than one session, its repeat none; a snapshot
// that asks for more room fits into the room it asked for; every string of
// a snapshot lies inside the caller's buffer and ends there.

#include "SapSessionList.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

void require(bool condition)
{
    if (!condition)
        __builtin_trap();
}

void inside(const char* text, std::vector<char> const& buffer, std::size_t used)
{
    require(text >= buffer.data() && text < buffer.data() + used);
    require(std::memchr(text, '\0', std::size_t(buffer.data() + used - text)) != nullptr);
}

void checkSnapshot(SapSessionList& list, int client, std::size_t size)
{
    std::vector<char> buffer(size + 1);
    const sap_session_item_t* item = nullptr;
    std::size_t used = size;
    int result = list.snapshot(client, &item, buffer.data(), &used, SAP_SNAPSHOT_ALL);
    if (result == SAP_BUFFER_TOO_SMALL) {
        require(used > size);
        buffer.assign(used + 1, 0);
        result = list.snapshot(client, &item, buffer.data(), &used, SAP_SNAPSHOT_ALL);
        require(result == SAP_OK);
    }
    require(result == SAP_OK || result == SAP_INCOMPLETE);
    for (; item; item = item->next) {
        inside(item->name, buffer, used);
        for (unsigned a = 0; a < item->attribute_count; ++a) {
            inside(item->attributes[a].name, buffer, used);
            inside(item->attributes[a].value, buffer, used);
        }
        for (unsigned m = 0; m < item->media_count; ++m) {
            inside(item->media[m].address, buffer, used);
            inside(item->media[m].protocol, buffer, used);
            inside(item->media[m].formats, buffer, used);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    SapSessionList list;
    list.restart(4, 0);
    int const client = list.registerClient();
    list.receive(data, size, 2, 1000);
    std::size_t const sessions = list.size();
    require(sessions <= 1);
    list.receive(data, size, 2, 2000);
    require(list.size() == sessions);
    for (std::size_t room : {0, 16, 128, 4096})
        checkSnapshot(list, client, room);
    return 0;
}
