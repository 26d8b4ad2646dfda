#include "IdleTimeout.h"

#include "EventTime.h"

#include <event2/buffer.h>
#include <event2/bufferevent.h>
#include <event2/bufferevent_struct.h>
#include <event2/http.h>

namespace bvhttp {

namespace {

void onOutput(evbuffer* output, evbuffer_cb_info const* info, void* connection)
{
    bool const started = info->orig_size == 0 && info->n_added > 0;
    bool const written = info->n_deleted > 0 && evbuffer_get_length(output) == 0;
    if (!started && !written)
        return;
    auto* socket = static_cast<bufferevent*>(connection);
    // The library gives a connection one time for both directions; the
    // write's is left alone, so it is the time to give reading back.
    timeval const time = socket->timeout_write;
    bufferevent_set_timeouts(socket, written ? &time : nullptr, &time);
}

}  // namespace

void closeIdleConnections(evhttp* http, std::chrono::milliseconds time)
{
    timeval const limit = timevalOf(time);
    evhttp_set_timeout_tv(http, &limit);
}

void timeAnswersByProgress(bufferevent* connection)
{
    evbuffer_add_cb(bufferevent_get_output(connection), onOutput, connection);
}

}  // namespace bvhttp
