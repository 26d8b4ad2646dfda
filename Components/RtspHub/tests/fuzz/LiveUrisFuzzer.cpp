// Any bytes as the "Live URIs" text, as the track part of a SETUP and as a
// talkback record value: the reads stay within their bounds.
#include <cstdint>
#include <string>

#include "LiveSessions.h"
#include "ServerRules.h"

namespace {

void check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    std::string const text(reinterpret_cast<char const*>(data), size);
    std::vector<live_session> const sessions = parse_live_uris(text.c_str(), nullptr);
    check(sessions.size() <= kMaxLiveSessions);
    for (live_session const& session : sessions) {
        check(!session.name.empty() && session.inputs.size() <= kMaxSessionInputs);
        for (unsigned int input : session.inputs)
            check(input >= 1 && input <= kRtspServerInputs);
        check(session.address.empty() || is_ip_address(session.address));
        setup_track const track = classify_setup_track(text.c_str(),
                                                       static_cast<unsigned int>(session.inputs.size()),
                                                       false);
        check(track.status != 0 || track.position < session.inputs.size());
    }
    std::uint8_t record[kBackchannelRecordSize];
    decode_backchannel_record(text.c_str(), record, nullptr);
    vod_name_acceptable(text.data(), text.size());
    return 0;
}
