/*
 * Builds and sends RTSP and HTTP response text for one connection, and reads the messages that
 * arrive on it. Output collects in m_output through append, add_header and the status and head
 * helpers. flush sends it with one socket write, base64-encoding it first when encode_output is
 * set. read_message first calls receive_head for four bytes to tell an interleaved '$' frame from
 * a text head. It then reads the frame payload, or continues receive_head up to the blank line.
 * m_fill, m_decoded and m_begun carry one message's read state between these calls, and
 * read_message resets them at its start.
 */
#include "RtspExchange.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "Base64.h"
#include "MetaMutex.h"
#include "MetaSocket.h"
#include "MetaTime.h"
#include "RtspDefs.h"

namespace {

struct StatusEntry {
    unsigned int code;
    char const* text;
};

// Searched linearly by rtsp_status_text. A code missing here, 409 for example, makes
// add_status_line write nothing and return 1.
constexpr StatusEntry kStatusTable[] = {
    {100, "Continue"}, {200, "OK"}, {201, "Created"}, {250, "Low on Storage Space"},
    {300, "Multiple Choices"}, {301, "Moved Permanently"}, {302, "Moved Temporarily"},
    {303, "See Other"}, {304, "Not Modified"}, {305, "Use Proxy"}, {400, "Bad Request"},
    {401, "Unauthorized"}, {402, "Payment Required"}, {403, "Forbidden"},
    {404, "Not Found"}, {405, "Method Not Allowed"}, {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"}, {408, "Request Time - out"}, {410, "Gone"},
    {411, "Length Required"}, {412, "Precondition Failed"},
    {413, "Request Entity Too Large"}, {414, "Request - URI Too Large"},
    {415, "Unsupported Media Type"}, {451, "Parameter Not Understood"},
    {452, "Conference Not Found"}, {453, "Not Enough Bandwidth"},
    {454, "Session Not Found"}, {455, "Method Not Valid in This State"},
    {456, "Header Field Not Valid for Resource"}, {457, "Invalid Range"},
    {458, "Parameter Is Read - Only"}, {459, "Aggregate operation not allowed"},
    {460, "Only aggregate operation allowed"}, {461, "Unsupported transport"},
    {462, "Destination unreachable"}, {500, "Internal Server Error"},
    {501, "Not Implemented"}, {502, "Bad Gateway"}, {503, "Service Unavailable"},
    {504, "Gateway Time - out"}, {505, "RTSP Version not supported"},
    {551, "Option not supported"},
};

// The blank line that ends a message head; receive_head stops once it appears among the decoded
// bytes.
constexpr char kHeadEnd[] = "\r\n\r\n";

}  // namespace

char const* rtsp_status_text(unsigned int code)
{
    for (StatusEntry const& entry : kStatusTable) {
        if (entry.code == code)
            return entry.text;
    }
    return nullptr;
}

int rtsp_connection_write(CMetaSocket& socket, CMetaMutex* mutex, char const* data, std::size_t length)
{
    // The mutex, when given, keeps this write whole against other writers that hold the same
    // mutex.
    CMetaAutoMutex hold(mutex);
    unsigned int sent = 0;
    int const result = socket.sendWithin(data, static_cast<unsigned int>(length), kRtspWriteTimeoutMs, &sent);
    // A timed-out send (6) may have left part of the data on the wire, so the socket is closed
    // rather than letting later writes follow a cut message.
    if (result == 6)
        socket.close();
    return result;
}

int rtsp_exchange::append(char const* text)
{
    return append(text, std::strlen(text));
}

int rtsp_exchange::append(char const* data, std::size_t length)
{
    int result = 0;
    // Text that would overrun kOutputLimit first flushes what is buffered. A longer piece then
    // goes out in full 4096-byte chunks, and only its tail stays buffered: 9000 bytes on an empty
    // buffer make two flushes and leave 808 bytes. The result is the last nonzero send result, or
    // 0.
    if (m_outputLength + length > kOutputLimit) {
        result = flush();
        while (length > kOutputLimit) {
            std::memcpy(m_output, data, kOutputLimit);
            m_outputLength = kOutputLimit;
            int const sent = flush();
            if (sent)
                result = sent;
            data += kOutputLimit;
            length -= kOutputLimit;
        }
    }
    std::memcpy(m_output + m_outputLength, data, length);
    m_outputLength += static_cast<unsigned int>(length);
    return result;
}

int rtsp_exchange::add_header(char const* name, char const* value)
{
    std::string const line = std::string(name) + ": " + value + "\r\n";
    return append(line.data(), line.size());
}

int rtsp_exchange::add_status_line(char const* protocol, unsigned int code)
{
    char const* const reason = rtsp_status_text(code);
    // An unknown code returns 1 before anything is buffered, so no partial status line is written.
    if (!reason)
        return 1;
    std::string const line = std::string(protocol) + ' ' + std::to_string(code) + ' ' + reason +
                             "\r\nServer: " + kRtspProduct + "\r\n";
    return append(line.data(), line.size());
}

int rtsp_exchange::flush()
{
    if (!m_outputLength)
        return 0;
    char const* data = m_output;
    std::size_t length = m_outputLength;
    // The base64 text goes into m_output behind kOutputLimit: 4096 plain bytes encode to 5464
    // characters, which end at 9560, inside the 10240-byte array.
    if (encode_output) {
        char* const encoded = m_output + kOutputLimit;
        length = base64_encode(m_output, m_outputLength, encoded);
        data = encoded;
    }
    // The buffer is emptied before the socket check, so with no output socket the text is dropped
    // and 3 returned.
    m_outputLength = 0;
    if (!output_socket)
        return 3;
    return rtsp_connection_write(*output_socket, output_mutex, data, length);
}

int rtsp_exchange::add_response_head(unsigned int code, response_head const& head)
{
    int result = add_status_line("RTSP/1.0", code);
    // Each optional line is added only when its field is set; the result keeps the first nonzero
    // error, so a later success cannot hide it.
    if (head.cseq) {
        int const r = add_header("CSeq", head.cseq);
        result = result ? result : r;
    }
    if (head.session_id) {
        // %.15s caps the session id and the timeout at 15 characters each, so the longest line is
        // 50 bytes and fits in 96.
        char line[96];
        if (head.timeout)
            std::snprintf(line, sizeof line, "Session: %.15s;timeout=%.15s\r\n", head.session_id,
                          head.timeout);
        else
            std::snprintf(line, sizeof line, "Session: %.15s\r\n", head.session_id);
        int const r = append(line);
        result = result ? result : r;
    }
    return result;
}

int rtsp_exchange::send_plain_response(unsigned int code, response_head const& head)
{
    int const result = add_response_head(code, head);
    int const end = append("\r\n");
    int const sent = flush();
    return result ? result : end ? end : sent;
}

bool rtsp_exchange::check_require(char const* value, response_head const& head)
{
    static char const kSeparators[] = ", \t";
    char const* cursor = value ? value : "";
    while (*cursor) {
        // Tokens are split on commas, spaces and tabs, and leading separators are skipped. An
        // empty remainder ends the scan, so "backchannel, " passes, and so does a null value.
        cursor += std::strspn(cursor, kSeparators);
        std::size_t const length = std::strcspn(cursor, kSeparators);
        if (!length)
            break;
        // Any token other than exactly "backchannel" gets a 551 answer with an Unsupported header
        // that echoes it, cut to 127 characters. That answer is flushed here; the caller sees only
        // false.
        if (length != 11 || std::strncmp(cursor, "backchannel", 11) != 0) {
            char token[128];
            std::snprintf(token, sizeof token, "%.*s",
                          static_cast<int>(length < 127 ? length : 127), cursor);
            add_response_head(551, head);
            add_header("Unsupported", token);
            append("\r\n");
            flush();
            return false;
        }
        cursor += length;
    }
    return true;
}

int rtsp_exchange::read_byte(char* byte)
{
    unsigned int got = 0;
    // One byte per call with a 10 ms wait, so stop and the deadline are checked between bytes. A
    // timeout (6) is passed up for a retry, any other error becomes 1, and a zero-byte read
    // becomes 3, the peer's close.
    int const result = input_socket->receive(byte, 1, kReadTimeoutMs, &got);
    if (result == 6)
        return 6;
    if (result != 0)
        return 1;
    return got ? 0 : 3;
}

bool rtsp_exchange::overdue() const
{
    // metaTick counts nanoseconds, so the millisecond deadline is scaled by 1000000. m_begun is
    // set only by a first byte, so an idle connection is never overdue.
    return message_deadline_ms && m_begun &&
           metaTick() - m_begun > static_cast<unsigned long long>(message_deadline_ms) * 1000000ull;
}

int rtsp_exchange::receive_head(char* buffer, unsigned int limit, std::atomic<bool> const& stop)
{
    if (!input_socket)
        return 1;
    // The cap keeps m_fill below 4092, so the NUL written at buffer[m_fill] stays inside the
    // 4096-byte buffer.
    if (limit > kMaxFramePayload)
        limit = kMaxFramePayload;
    for (;;) {
        if (stop.load() || m_fill >= limit)
            return 0;
        // Only decoded bytes are searched, so a blank line still in undecoded base64 does not end
        // the head.
        if (m_decoded >= 4 &&
            memmem(buffer, m_decoded, kHeadEnd, sizeof kHeadEnd - 1) != nullptr)
            return 0;
        if (overdue())
            return kDeadlinePassed;
        char byte = 0;
        int const result = read_byte(&byte);
        if (result == 6)
            continue;
        if (result)
            return result;
        // The deadline clock starts at the message's first byte, not when reading began.
        if (!m_begun)
            m_begun = metaTick();
        buffer[m_fill++] = byte;
        if (!decode_input) {
            m_decoded = m_fill;
        } else if (m_fill - m_decoded == 4) {
            std::size_t produced = 0;
            base64_decode(buffer + m_decoded, 4, reinterpret_cast<std::uint8_t*>(buffer + m_decoded),
                          nullptr, &produced);
            m_decoded += static_cast<unsigned int>(produced);
            m_fill = m_decoded;
        }
        // The head is NUL-terminated after every byte, so it reads as a C string wherever reading
        // stops.
        buffer[m_fill] = '\0';
    }
}

int rtsp_exchange::read_payload(char* out, unsigned int length, std::atomic<bool> const& stop)
{
    unsigned int done = 0;
    // A stop leaves the payload short but still returns 0; read_message then sees stop and returns
    // without a message.
    while (done < length && !stop.load()) {
        if (overdue())
            return kDeadlinePassed;
        unsigned int got = 0;
        int const result = input_socket->receive(out + done, length - done, kReadTimeoutMs, &got);
        if (result == 6)
            continue;
        if (result != 0)
            return 1;
        if (!got)
            return 3;
        done += got;
    }
    return 0;
}

int rtsp_exchange::read_message(char* buffer, std::atomic<bool> const& stop,
                                rtsp_message& message)
{
    // Everything is cleared up front, so a message never inherits bytes or state from the previous
    // one.
    message = rtsp_message{};
    std::memset(buffer, 0, kMessageBufferSize);
    m_fill = m_decoded = 0;
    m_begun = 0;
    // Only four bytes at first: enough to see the '$' marker and the two-byte length of an
    // interleaved frame before choosing a form.
    int result = receive_head(buffer, 4, stop);
    if (result || stop.load())
        return result;
    // Tunnelled input carries base64 requests only; frames arrive in the clear.
    if (!decode_input && buffer[0] == '$') {
        auto* const header = reinterpret_cast<std::uint8_t*>(buffer);
        // The length is big-endian in bytes 2 and 3. Example: announced 5000 is cut to 4092 and
        // the field rewritten to 4092. The other 908 bytes are read in 16-byte pieces and dropped,
        // so the next message starts on its own first byte.
        unsigned int const announced = static_cast<unsigned int>(header[2]) << 8 | header[3];
        unsigned int const kept = announced < kMaxFramePayload ? announced : kMaxFramePayload;
        if (kept < announced) {
            header[2] = static_cast<std::uint8_t>(kMaxFramePayload >> 8);
            header[3] = static_cast<std::uint8_t>(kMaxFramePayload & 0xFF);
        }
        result = read_payload(buffer + 4, kept, stop);
        char surplus[16];
        for (unsigned int left = announced - kept; !result && left && !stop.load();) {
            unsigned int const piece = left < sizeof surplus ? left : sizeof surplus;
            result = read_payload(surplus, piece, stop);
            left -= piece;
        }
        if (result || stop.load())
            return result;
        message.kind = rtsp_message::FRAME;
        message.length = 4 + kept;
        return 0;
    }
    // The four bytes already read stay in place, and reading continues behind them up to the blank
    // line or 4092 bytes.
    result = receive_head(buffer, kMaxFramePayload, stop);
    if (result || stop.load())
        return result;
    message.kind = rtsp_message::HEAD;
    message.length = m_decoded;
    return 0;
}
