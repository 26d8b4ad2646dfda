// Feeds arbitrary bytes as any record a peer can send, or as a text to the
// text checks. Beyond not crashing, a record that passes its check must come
// out normalised: texts ended, flags 0 or 1, addresses in a canonical form
// that passes its own check again unchanged.

#include "../tests/FakeRecordStore.h"
#include "sysmng/SysMngTextChecks.h"

#include <cstdint>
#include <cstring>
#include <string>

namespace {

// Traps so the fuzzer reports a broken expectation as a crash, together with its input.
void require(bool condition)
{
    if (!condition)
        __builtin_trap();
}

// Bytes past a short input stay zero: 10 input bytes into a 100-byte record leave bytes 10 to 99
// as 0, and bytes beyond the record are ignored.
template <typename Record>
Record recordFrom(const uint8_t* data, size_t size)
{
    Record record;
    std::memset(&record, 0, sizeof record);
    std::memcpy(&record, data, size < sizeof record ? size : sizeof record);
    return record;
}

template <std::size_t N>
bool ended(const char (&field)[N])
{
    return std::memchr(field, '\0', N) != nullptr;
}

// A field the check accepted must pass again from a copy and come out as the same text, so its
// first result is already canonical.
template <std::size_t N, typename Check>
void requireCanonical(const char (&field)[N], Check check)
{
    char copy[N];
    std::memcpy(copy, field, N);
    require(check(copy, N) == 0 && std::strcmp(copy, field) == 0);
}

void fuzzText(const uint8_t* data, size_t size)
{
    // At most 45 input bytes go into the 46-byte buffer, so the last byte stays zero and the text
    // always ends.
    char text[46] = {};
    std::memcpy(text, data, size < sizeof text - 1 ? size : sizeof text - 1);
    char v4[46];
    std::memcpy(v4, text, sizeof v4);
    if (sysmng_check_ipv4(v4) == 0)
        requireCanonical(v4, [](char* t, std::size_t n) { return sysmng_check_ipv4(t, n); });
    char v6[46];
    std::memcpy(v6, text, sizeof v6);
    if (sysmng_check_ipv6(v6) == 0) {
        // An accepted IPv6 text must be fully expanded: eight groups of four hex digits plus seven
        // colons give 39 characters.
        require(std::strlen(v6) == 39);
        requireCanonical(v6, [](char* t, std::size_t n) { return sysmng_check_ipv6(t, n); });
    }
    // The date and time checks only have to survive the text; their results are not examined.
    sysmng_check_date(text);
    sysmng_check_day_month(text);
    sysmng_check_time(text);
}

// Mode 0, 1 or 2 comes from the selector; mode 2 passes both flags as false.
void fuzzStream(const uint8_t* data, size_t size, int mode, FakeRecordStore const& store)
{
    stream_params_t r = recordFrom<stream_params_t>(data, size);
    if (check_stream_params(r, mode == 0, mode == 1, store) != 0)
        return;
    require(ended(r.name) && ended(r.channelPassword) && ended(r.rtmpServerUrl));
    require(r.isSap <= 1 && r.isUll <= 1 && r.isStreamForwarding <= 1 &&
            r.zixiUseBroadcaster <= 1);
    require(r.channelInput <= 2 && r.protocol <= 8 && r.status <= 4);
    requireCanonical(r.ipAddress, [](char* t, std::size_t n) { return sysmng_check_ip(t, n); });
}

void fuzzDecoderBlock(const uint8_t* data, size_t size, FakeRecordStore const& store)
{
    decoder_block_t b = recordFrom<decoder_block_t>(data, size);
    // The ULL flag is the low bit of the record's own first byte, so it varies with the input
    // without taking a byte of its own.
    int const ull = size > 0 ? data[0] & 1 : 0;
    if (check_video_out_params(b.video, ull, store) == 0)
        require(b.video.isHdmi <= 1 && !(b.video.isPrimarySdi2 && b.video.isSecondarySdi2));
    check_audio_out_params(b.audio);
    if (check_decoder_params(b.decoder, ull) == 0)
        require(b.decoder.endToEndLatency >= 500 && b.decoder.endToEndLatency <= 2000);
    check_ancdata_params(b.ancdata);
    check_talkback_params(b.talkback);
}

void fuzzSystem(const uint8_t* data, size_t size)
{
    network_params_t n = recordFrom<network_params_t>(data, size);
    if (check_network_params(n) == 0) {
        require(ended(n.hardwareAddress));
        requireCanonical(n.ipAddress, [](char* t, std::size_t l) { return sysmng_check_ipv4(t, l); });
        network_params_t const copy = n;
        // An accepted record must compare equal to an unchanged copy of itself.
        require(compare_network_params(copy, n, 1) == 0);
    }
    sap_params_t s = recordFrom<sap_params_t>(data, size);
    check_sap_params(s);
    datetime_params_t d = recordFrom<datetime_params_t>(data, size);
    if (check_datetime_params(d) == 0)
        require(ended(d.timeZone) && d.useNtp <= 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    // Streams 1001 and 1002 and configuration 2001 give the checks that look up identifiers
    // something to find.
    FakeRecordStore store;
    store.addStream(1001);
    store.addStream(1002);
    store.addConfig(2001, "Morning");
    // The first byte only picks the target and is removed before the rest is read as a record or
    // text.
    uint8_t const selector = data[0];
    ++data;
    --size;
    switch (selector % 6) {
    case 0:
        fuzzText(data, size);
        break;
    case 1:
    case 2:
    case 3:
        fuzzStream(data, size, selector % 6 - 1, store);
        break;
    case 4:
        fuzzDecoderBlock(data, size, store);
        break;
    default:
        fuzzSystem(data, size);
        if (size >= sizeof(config_params_t)) {
            config_params_t c = recordFrom<config_params_t>(data, size);
            check_config_params(c, data[0] & 1, store);
        }
        break;
    }
    return 0;
}
