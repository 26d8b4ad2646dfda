#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

class CMetaMutex;
class CMetaSocket;

// The reason text of an RTSP/HTTP status code, null for a code that is not
// sent.
char const* rtsp_status_text(unsigned int code);

// Every write on an RTSP connection, a message or an interleaved frame,
// waits at most this long for a peer that stopped reading. Its sender may be
// an input's streaming thread, which must not hang on one client.
inline constexpr unsigned int kRtspWriteTimeoutMs = 1500;

// Writes data on the connection's socket holding mutex (when given). A write
// that timed out leaves a message cut on the wire, so it closes the socket:
// nothing more goes out behind it, and the connection's own thread sees the
// close and ends the connection. The socket's send result (6: timed out).
int rtsp_connection_write(CMetaSocket& socket, CMetaMutex* mutex, char const* data, std::size_t length);

// What read_message() found.
struct rtsp_message {
    enum Kind { NONE = 0, FRAME = 1, HEAD = 2 };
    Kind kind = NONE;
    unsigned int length = 0;   // bytes in the buffer (frame: header and payload)
};

// What a server's response head carries besides the status line.
struct response_head {
    char const* cseq = nullptr;       // the request's "cseq", copied as received
    char const* session_id = nullptr; // the connection's RTSP session, if any
    char const* timeout = nullptr;    // its timeout in seconds, as text (null: not named)
};

// The message exchange of one RTSP conversation: an output buffer sent with
// one send per flush (as base64 for the client's tunnelled POST leg), and the
// reading of message heads and interleaved frames (base64 in, for a server
// session whose input is a tunnelled POST leg). Read by its owner's message
// thread only; writers of the output hold the owner's session mutex.
class rtsp_exchange
{
public:
    static constexpr unsigned int kOutputLimit = 4096;
    static constexpr unsigned int kMessageBufferSize = 4096;
    static constexpr unsigned int kMaxFramePayload = kMessageBufferSize - 4;
    static constexpr unsigned int kReadTimeoutMs = 10;

    CMetaSocket* output_socket = nullptr;
    CMetaSocket* input_socket = nullptr;
    std::uint32_t encode_output = 0;
    std::uint32_t decode_input = 0;
    // Milliseconds a message may take from its first byte to its last; 0
    // waits without limit.
    unsigned int message_deadline_ms = 0;
    // Held while a flush sends, when others write on the output socket too.
    CMetaMutex* output_mutex = nullptr;
    static constexpr int kDeadlinePassed = 4;

    // Results of the output side: the socket's send result (0 success).
    int append(char const* text);
    int append(char const* data, std::size_t length);
    int add_header(char const* name, char const* value);
    // protocol is "RTSP/1.0" or "HTTP/1.0"; a code outside the status table
    // writes nothing and gives 1.
    int add_status_line(char const* protocol, unsigned int code);
    int flush();
    unsigned int output_length() const { return m_outputLength; }

    // The server's response head: status line, "Server", the "CSeq" echo and
    // the "Session" line, without the empty line that ends it.
    int add_response_head(unsigned int code, response_head const& head);
    // The head, an empty line and a flush.
    int send_plain_response(unsigned int code, response_head const& head);
    // Every token of a "Require" value must be "backchannel"; the first other
    // one is answered at once with 551 and "Unsupported" and false returned.
    bool check_require(char const* value, response_head const& head);

    // Reads one message into buffer (kMessageBufferSize bytes, cleared first):
    // an interleaved frame, its payload cut to kMaxFramePayload with its
    // length field rewritten and the surplus dropped, or a message head,
    // always NUL-terminated. 0 when a message was read or stop was seen
    // (kind NONE), 1 on a socket error, 3 when the peer closed,
    // kDeadlinePassed when a begun message did not end in time.
    int read_message(char* buffer, std::atomic<bool> const& stop, rtsp_message& message);
    // Continues reading a head into buffer up to limit bytes (1 to 4092),
    // behind what this message already holds; stops at "\r\n\r\n" or stop.
    // 0, 1 (socket error), 3 (peer closed) or kDeadlinePassed.
    int receive_head(char* buffer, unsigned int limit, std::atomic<bool> const& stop);

private:
    int read_byte(char* byte);
    int read_payload(char* out, unsigned int length, std::atomic<bool> const& stop);
    bool overdue() const;

    unsigned int m_outputLength = 0;
    // The outgoing text, then room for its base64 form.
    char m_output[10240] = {};
    unsigned int m_fill = 0;     // bytes of this message in the buffer
    unsigned int m_decoded = 0;  // of which decoded (all of them unless decoding)
    unsigned long long m_begun = 0;  // monotonic nanoseconds of the message's first byte
};
