// Any bytes as a received RTSP or HTTP message head, through every parser a
// session runs on one: request and response lines, header fields, the
// "Transport", "Authorization", "WWW-Authenticate", "Require" and
// "backchannel" values, and base64 as a tunnelled leg carries it.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Backchannel.h"
#include "Base64.h"
#include "Digest.h"
#include "FieldsParser.h"
#include "RtspExchange.h"
#include "TransportHeader.h"

namespace {

void check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

// A NUL-terminated copy cut to the message buffer, as the exchange reads it.
std::vector<char> head(uint8_t const* data, size_t size)
{
    size_t const length = size < rtsp_exchange::kMaxFramePayload ? size : rtsp_exchange::kMaxFramePayload;
    std::vector<char> text(data, data + length);
    text.push_back('\0');
    return text;
}

bool inside(std::vector<char> const& text, char const* p)
{
    return p >= text.data() && p < text.data() + text.size();
}

void fields(FieldsParser const& p)
{
    transport_spec transportFields;
    if (char const* value = p.find_field("transport")) {
        int const valid = parse_transport(transportFields, value);
        check(valid == 0 || valid == 1);
        check(!valid || !transportFields.protocol.empty());
        check(!valid || !transportFields.multicast || !transportFields.interleaved);
    }
    char const* authorization = p.find_field("authorization");
    check(!check_digest(authorization, "admin", "0123456789abcdef0123456789abcdef",
                        "00000000000000000000000000000000", "DESCRIBE", "rtsp://h/live") ||
          authorization);
    std::string realm, nonce;
    if (getAuthorizationDirectives(p.find_field("www-authenticate"), realm, nonce, nullptr))
        check(realm.size() <= 63 && nonce.size() <= 63);
    std::uint8_t record[kBackchannelRecordSize];
    read_backchannel(p.find_field("backchannel"), record);
    rtsp_exchange exchange;  // no socket: the 551 answer is built and dropped
    exchange.check_require(p.find_field("require"), response_head{});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    std::vector<char> request = head(data, size);
    RequestParser r;
    if (r.parse(request.data())) {
        check(r.method() == nullptr || inside(request, r.method()));
        check(r.version() == nullptr || inside(request, r.version()));
        check(r.uri().empty() == (r.session() == nullptr));
        check(r.track() == nullptr || inside(request, r.track()));
        for (char const* line : r.lines())
            check(inside(request, line));
        fields(r);
    }

    std::vector<char> response = head(data, size);
    ResponseParser s;
    check(s.parse(response.data()) == 1);
    fields(s);

    std::vector<uint8_t> decoded(size + 1);
    size_t consumed = 0, produced = 0;
    base64_decode(reinterpret_cast<char const*>(data), size, decoded.data(), &consumed, &produced);
    check(consumed <= size && consumed % 4 == 0 && produced <= consumed / 4 * 3);
    return 0;
}
