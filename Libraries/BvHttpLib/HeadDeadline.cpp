#include "HeadDeadline.h"

#include "EventTime.h"

#include <event2/buffer.h>
#include <event2/bufferevent.h>
#include <event2/event.h>
#include <event2/http.h>

#include <cstring>
#include <vector>

namespace bvhttp {

namespace {

// A connection's buffers name their connection but not the object that
// times it: that is the one of the loop's thread.
thread_local HeadDeadline* t_deadline = nullptr;

// Where the bytes read so far stand within a line of the head. A line ends
// with a line feed, a carriage return before it being no part of the line,
// as the library reads its lines.
enum class Line { Empty, Return, Text };

// Whether the bytes the output gained at `offset` begin an interim answer
// (100 Continue), which goes out before the body: only a final answer ends
// the request.
bool interimAnswer(evbuffer* output, size_t offset)
{
    evbuffer_ptr at;
    char status[10];
    if (evbuffer_ptr_set(output, &at, offset, EVBUFFER_PTR_SET) != 0 ||
        evbuffer_copyout_from(output, &at, status, sizeof status) != sizeof status)
        return false;
    return std::memcmp(status, "HTTP/1.", 7) == 0 && status[8] == ' ' && status[9] == '1';
}

}  // namespace

struct HeadDeadline::Head
{
    enum class Phase { Awaited, Reading, Answering };

    HeadDeadline& owner;
    bufferevent* connection;
    event* deadline = nullptr;
    Phase phase = Phase::Awaited;
    Line line = Line::Empty;
    // The final answer has begun to go out.
    bool answered = false;

    Head(HeadDeadline& timer, bufferevent* followed) : owner(timer), connection(followed) {}
    ~Head()
    {
        if (deadline)
            event_free(deadline);
    }
    Head(Head const&) = delete;
    Head& operator=(Head const&) = delete;
};

HeadDeadline::HeadDeadline(event_base* base, std::chrono::milliseconds time)
    : m_base(base), m_time(time), m_outer(t_deadline)
{
    t_deadline = this;
}

HeadDeadline::~HeadDeadline()
{
    t_deadline = m_outer;
}

void HeadDeadline::follow(bufferevent* connection)
{
    evbuffer_add_cb(bufferevent_get_input(connection), onInput, connection);
    evbuffer_add_cb(bufferevent_get_output(connection), onOutput, connection);
}

void HeadDeadline::onInput(evbuffer* input, evbuffer_cb_info const* info, void* connection)
{
    if (info->n_added == 0 || !t_deadline)
        return;
    t_deadline->received(static_cast<bufferevent*>(connection), input, info->n_added);
}

void HeadDeadline::onOutput(evbuffer* output, evbuffer_cb_info const* info, void* connection)
{
    if (t_deadline)
        t_deadline->sent(static_cast<bufferevent*>(connection), output, *info);
}

HeadDeadline::Head* HeadDeadline::headOf(bufferevent* connection)
{
    auto const found = m_heads.find(connection);
    if (found != m_heads.end())
        return found->second.get();
    // Taken on the first byte a client sends, not at the accept: only then
    // has the library set its callbacks, whose argument is its connection,
    // and only a connection that is told of its close is followed, so that
    // one closed without a word leaves nothing behind.
    bufferevent_data_cb reading = nullptr;
    bufferevent_data_cb writing = nullptr;
    bufferevent_event_cb events = nullptr;
    void* argument = nullptr;
    bufferevent_getcb(connection, &reading, &writing, &events, &argument);
    if (!argument)
        return nullptr;
    auto head = std::make_unique<Head>(*this, connection);
    head->deadline = evtimer_new(m_base, onDeadline, head.get());
    if (!head->deadline)
        return nullptr;
    evhttp_connection_set_closecb(static_cast<evhttp_connection*>(argument), onClose, head.get());
    return m_heads.emplace(connection, std::move(head)).first->second.get();
}

void HeadDeadline::received(bufferevent* connection, evbuffer* input, size_t added)
{
    Head* head = headOf(connection);
    if (!head)
        return;
    size_t const offset = evbuffer_get_length(input) - added;
    if (head->phase == Head::Phase::Awaited)
        begin(*head, input, offset);
    else if (head->phase == Head::Phase::Reading)
        read(*head, input, offset);
}

void HeadDeadline::sent(bufferevent* connection, evbuffer* output, evbuffer_cb_info const& info)
{
    auto const found = m_heads.find(connection);
    if (found == m_heads.end() || found->second->phase != Head::Phase::Answering)
        return;
    Head& head = *found->second;
    size_t const length = evbuffer_get_length(output);
    if (info.n_added > 0 && !interimAnswer(output, length - info.n_added))
        head.answered = true;
    if (info.n_deleted == 0 || length != 0 || !head.answered)
        return;
    head.phase = Head::Phase::Awaited;
    head.answered = false;
    // What the client sent while the answer went out waits unread: the next
    // head began with it.
    evbuffer* input = bufferevent_get_input(connection);
    if (evbuffer_get_length(input) > 0)
        begin(head, input, 0);
}

void HeadDeadline::begin(Head& head, evbuffer* input, size_t offset)
{
    timeval const time = timevalOf(m_time);
    head.phase = Head::Phase::Reading;
    head.line = Line::Empty;
    evtimer_add(head.deadline, &time);
    read(head, input, offset);
}

void HeadDeadline::read(Head& head, evbuffer* input, size_t offset)
{
    evbuffer_ptr start;
    if (evbuffer_ptr_set(input, &start, offset, EVBUFFER_PTR_SET) != 0)
        return;
    int const count = evbuffer_peek(input, -1, &start, nullptr, 0);
    std::vector<evbuffer_iovec> pieces(count > 0 ? static_cast<size_t>(count) : 0);
    evbuffer_peek(input, -1, &start, pieces.data(), count);
    for (evbuffer_iovec const& piece : pieces) {
        auto const* bytes = static_cast<char const*>(piece.iov_base);
        for (size_t i = 0; i < piece.iov_len; ++i) {
            char const byte = bytes[i];
            if (byte != '\n') {
                head.line = byte == '\r' && head.line == Line::Empty ? Line::Return : Line::Text;
                continue;
            }
            if (head.line == Line::Text) {
                head.line = Line::Empty;
                continue;
            }
            // The empty line: the head is whole, and what follows is its
            // body or, once it has been answered, the next request.
            head.phase = Head::Phase::Answering;
            evtimer_del(head.deadline);
            return;
        }
    }
}

void HeadDeadline::onDeadline(evutil_socket_t, short, void* head)
{
    // The library closes the connection as when its idle time runs out,
    // without an answer; with it goes the head.
    bufferevent_trigger_event(static_cast<Head*>(head)->connection,
                              BEV_EVENT_READING | BEV_EVENT_TIMEOUT, 0);
}

void HeadDeadline::onClose(evhttp_connection*, void* head)
{
    auto* closing = static_cast<Head*>(head);
    closing->owner.m_heads.erase(closing->connection);
}

}  // namespace bvhttp
