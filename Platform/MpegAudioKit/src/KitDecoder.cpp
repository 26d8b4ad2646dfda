// The kit's Layer I/II decoder over libmpg123, fed as a stream.

#include <mpg123.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <vector>

#include "MpegAudioKit.h"

struct CDK_MP2DEC
{
    mpg123_handle* mh = nullptr;
    bool feeding = false;  // the feed is opened at the first fill, once the parameters are set
    // Set only by setParam and read only by openFeed, so it takes effect only when set before the
    // first fill; 0 adds no flag and the output follows the stream.
    int outputChannels = 0;
    CDK_MP2DEC_STREAMINFO info{};
    std::vector<std::int32_t> held;  // the rest of a frame that did not fit the last output
    // Index into held of the next word to hand out; handOut resets it together with held once
    // every word is out, so a non-empty held always means words remain.
    std::size_t heldAt = 0;
};

namespace {

// The number of CDKprolog calls not yet matched by CDKepilog; libmpg123's global initialisation
// runs only when the count goes from 0 to 1.
std::atomic<int> g_Users{0};

struct ErrorText
{
    CDK_RESULT code;
    char const* text;
};

// Searched in order by CDK_mp2dec_getErrorText; a code missing from the table gets "unknown
// error".
ErrorText const kErrorTexts[] = {
    {CDK_OK, "no error"},
    {CDK_MP2DEC_SYNC_SEARCHED, "searching for the frame sync"},
    {CDK_MP2DEC_SYNC_NEEDS_DATA, "more data needed for a whole frame"},
    {CDK_MP2DEC_DECODE_ERROR, "the frame could not be decoded"},
    {CDK_WRONG_PARAMETER, "wrong parameter"},
    {CDK_OUT_OF_MEMORY, "out of memory"},
    {CDK_INVALID_HANDLE, "invalid handle"},
};

// Every rate of MPEG-1, MPEG-2 LSF and MPEG-2.5, as 32-bit samples and
// without resampling.
bool acceptAllRates(mpg123_handle* mh)
{
    // Every format is cleared first so that only the ones added below are allowed, which keeps
    // libmpg123 to signed 32-bit output at the stream's own rate.
    if (mpg123_format_none(mh) != MPG123_OK)
        return false;
    long const* rates = nullptr;
    std::size_t count = 0;
    // Each rate libmpg123 lists is allowed in mono and stereo; one refusal fails the whole set-up.
    mpg123_rates(&rates, &count);
    for (std::size_t i = 0; i < count; ++i)
        if (mpg123_format(mh, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_32) !=
            MPG123_OK)
            return false;
    return true;
}

bool openFeed(CDK_MP2DEC* decoder)
{
    // No read-ahead: a frame decodes as soon as it is whole, not when the
    // next header has confirmed it, so each frame comes out with the data
    // (and the time stamp) it arrived with.
    long flags = MPG123_QUIET | MPG123_NO_READAHEAD | MPG123_IGNORE_INFOFRAME;
    // This is the only path by which the output-channel parameter reaches libmpg123.
    if (decoder->outputChannels == 1)
        flags |= MPG123_FORCE_MONO;
    else if (decoder->outputChannels == 2)
        flags |= MPG123_FORCE_STEREO;
    // If any step fails, feeding stays false, so the next fill runs the whole set-up again.
    if (mpg123_param(decoder->mh, MPG123_FLAGS, flags, 0) != MPG123_OK ||
        !acceptAllRates(decoder->mh) || mpg123_open_feed(decoder->mh) != MPG123_OK)
        return false;
    decoder->feeding = true;
    return true;
}

// Copies the last decoded frame's header data and the output format into the record; if either
// query fails, the record keeps its previous values. frame.bitrate is in kbit/s, so 192 becomes
// 192000, and every mode but mono counts as two channels.
void noteFrame(CDK_MP2DEC* decoder)
{
    mpg123_frameinfo2 frame{};
    long rate = 0;
    int channels = 0;
    int encoding = 0;
    if (mpg123_info2(decoder->mh, &frame) != MPG123_OK ||
        mpg123_getformat(decoder->mh, &rate, &channels, &encoding) != MPG123_OK)
        return;
    CDK_MP2DEC_STREAMINFO& info = decoder->info;
    info.layer = frame.layer;
    info.version = static_cast<std::int32_t>(frame.version);
    info.bitrate = frame.bitrate * 1000;
    info.channels = frame.mode == MPG123_M_MONO ? 1 : 2;
    info.sampleRate = static_cast<std::int32_t>(frame.rate);
    info.outputChannels = channels;
    info.outputSampleRate = static_cast<std::int32_t>(rate);
}

// Copies as many held words as capacity allows and drops held once it is drained. For a 2304-word
// stereo frame and a capacity of 1000, successive calls return 1000, 1000 and 304.
unsigned int handOut(CDK_MP2DEC* decoder, std::int32_t* out, unsigned int capacity)
{
    std::size_t const n = std::min<std::size_t>(capacity, decoder->held.size() - decoder->heldAt);
    std::memcpy(out, decoder->held.data() + decoder->heldAt, n * sizeof(std::int32_t));
    decoder->heldAt += n;
    if (decoder->heldAt == decoder->held.size()) {
        decoder->held.clear();
        decoder->heldAt = 0;
    }
    return static_cast<unsigned int>(n);
}

} // namespace

CDK_RESULT CDKprolog()
{
    // fetch_add returns the previous count, so only the first user initialises the library.
    if (g_Users.fetch_add(1) == 0)
        mpg123_init();
    return CDK_OK;
}

void CDKepilog()
{
    // Nothing to tear down: libmpg123 needs no global clean-up since 1.27.
    g_Users.fetch_sub(1);
}

CDK_RESULT CDK_mp2dec_getLibInfo(CDK_LIB_INFO* info, unsigned int count)
{
    if (!info)
        return CDK_WRONG_PARAMETER;
    // Both entries carry zero flags, so no DAB, surround or DRC capability bit is ever reported.
    CDK_LIB_INFO const modules[] = {
        {CDK_MODULE_MP2DEC, 0, "MPEG Layer I/II decoder", "mpg123"},
        {CDK_MODULE_MP2ENC, 0, "MPEG Layer II encoder", "twolame"},
    };
    unsigned int next = 0;
    for (CDK_LIB_INFO const& module : modules) {
        // Skips entries already in use, so each module lands in the next free slot after the
        // previous one. With count 1 and slot 0 taken, next reaches 1 and the call is refused.
        while (next < count && info[next].moduleId != 0)
            ++next;
        if (next == count)
            return CDK_WRONG_PARAMETER;
        info[next++] = module;
    }
    return CDK_OK;
}

// The handle is nulled before the DAB check, so a refused open leaves it null; the feed is opened
// later, by the first fill.
CDK_RESULT CDK_mp2dec_open(CDK_MP2DEC_HANDLE* handle, int dabScfCrc, int)
{
    if (!handle)
        return CDK_INVALID_HANDLE;
    *handle = nullptr;
    if (dabScfCrc != 0)
        return CDK_WRONG_PARAMETER;
    auto* decoder = new (std::nothrow) CDK_MP2DEC;
    if (!decoder)
        return CDK_OUT_OF_MEMORY;
    int error = MPG123_OK;
    decoder->mh = mpg123_new(nullptr, &error);
    if (!decoder->mh) {
        delete decoder;
        return CDK_OUT_OF_MEMORY;
    }
    *handle = decoder;
    return CDK_OK;
}

CDK_RESULT CDK_mp2dec_setParam(CDK_MP2DEC_HANDLE handle, int parameter, int value)
{
    if (!handle)
        return CDK_INVALID_HANDLE;
    // Refused once the feed is open, because openFeed reads outputChannels only once.
    if (parameter != CDK_MP2DEC_OUTPUT_CHANNELS || value < 0 || value > 2 || handle->feeding)
        return CDK_WRONG_PARAMETER;
    handle->outputChannels = value;
    return CDK_OK;
}

CDK_MP2DEC_STREAMINFO* CDK_mp2dec_getStreamInfo(CDK_MP2DEC_HANDLE handle)
{
    return handle ? &handle->info : nullptr;
}

CDK_RESULT CDK_mp2dec_fill(CDK_MP2DEC_HANDLE handle, std::uint8_t const* data,
                           unsigned int length, unsigned int* left)
{
    if (!handle)
        return CDK_INVALID_HANDLE;
    if (!left || (!data && length))
        return CDK_WRONG_PARAMETER;
    // The first fill opens the feed with the parameters in force at that moment. A zero length
    // still opens it but feeds nothing.
    if (!handle->feeding && !openFeed(handle))
        return CDK_MP2DEC_DECODE_ERROR;
    if (length && mpg123_feed(handle->mh, data, length) != MPG123_OK)
        return CDK_OUT_OF_MEMORY;
    *left = 0;
    return CDK_OK;
}

CDK_RESULT CDK_mp2dec_decode(CDK_MP2DEC_HANDLE handle, std::int32_t* out, unsigned int capacity,
                             unsigned int* samples, int, int, int, int)
{
    if (!handle)
        return CDK_INVALID_HANDLE;
    if (!out || !samples)
        return CDK_WRONG_PARAMETER;
    *samples = 0;
    // Leftovers of the last frame go out before anything new is decoded, so one call never mixes
    // two frames.
    if (!handle->held.empty()) {
        *samples = handOut(handle, out, capacity);
        return CDK_OK;
    }
    // Before the first fill there is no feed, so nothing can be decoded yet.
    if (!handle->feeding)
        return CDK_MP2DEC_SYNC_NEEDS_DATA;
    for (;;) {
        off_t number = 0;
        unsigned char* audio = nullptr;
        std::size_t bytes = 0;
        // audio points into libmpg123's own buffer, which the next call may reuse, so the samples
        // are copied into held below.
        int const result = mpg123_decode_frame(handle->mh, &number, &audio, &bytes);
        if (result == MPG123_NEW_FORMAT)
            continue;  // the frame itself comes with the next call
        // Both results mean no whole frame is held; the caller should fill and call again.
        if (result == MPG123_NEED_MORE || result == MPG123_DONE)
            return CDK_MP2DEC_SYNC_NEEDS_DATA;
        if (result != MPG123_OK)
            return CDK_MP2DEC_DECODE_ERROR;
        // The record is updated before any samples leave, so after a call that returned samples it
        // describes that frame.
        noteFrame(handle);
        auto const* words = reinterpret_cast<std::int32_t const*>(audio);
        // Four bytes per word: a stereo Layer II frame of 9216 bytes becomes 2304 words.
        handle->held.assign(words, words + bytes / sizeof(std::int32_t));
        handle->heldAt = 0;
        *samples = handle->held.empty() ? 0 : handOut(handle, out, capacity);
        return CDK_OK;
    }
}

char const* CDK_mp2dec_getErrorText(CDK_RESULT code)
{
    for (ErrorText const& entry : kErrorTexts)
        if (entry.code == code)
            return entry.text;
    return "unknown error";
}

CDK_RESULT CDK_mp2dec_close(CDK_MP2DEC_HANDLE handle)
{
    if (!handle)
        return CDK_INVALID_HANDLE;
    // The record from getStreamInfo is freed along with the handle and must not be used
    // afterwards.
    mpg123_delete(handle->mh);
    delete handle;
    return CDK_OK;
}
