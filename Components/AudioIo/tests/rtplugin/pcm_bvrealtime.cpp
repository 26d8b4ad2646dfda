// A test PCM that plays and captures in real time without a sound card, so
// that underruns and overruns happen as on a card: the device consumes (or
// produces) frames at its rate from the moment it starts. Played data is
// discarded, captured data is silence. As the kernel does, it refuses to
// start a playback stream with nothing in it (-EPIPE). Its one poll
// descriptor is a timer that becomes readable when a period of room (or of
// data) is there, so poll wakes as it would on a card.
//
// ALSA loads it through a "pcm_type.bvrealtime" entry naming this library.

#include <alsa/asoundlib.h>
#include <alsa/pcm_external.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <new>
#include <string_view>

namespace {

struct RealTime
{
    snd_pcm_ioplug_t io{};
    int timer = -1;
    bool running = false;
    std::int64_t startNs = 0;
    std::uint64_t moved = 0;  // frames written (playback) or read (capture)
};

std::int64_t nowNs()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000000000ll + now.tv_nsec;
}

RealTime* self(snd_pcm_ioplug_t* io) { return static_cast<RealTime*>(io->private_data); }

// Frames the device has played or captured since it started.
std::uint64_t elapsedFrames(RealTime const* rt)
{
    if (!rt->running || rt->io.rate == 0)
        return 0;
    return static_cast<std::uint64_t>(nowNs() - rt->startNs) * rt->io.rate / 1000000000ull;
}

bool playback(RealTime const* rt) { return rt->io.stream == SND_PCM_STREAM_PLAYBACK; }

std::uint64_t avail(RealTime const* rt)
{
    std::uint64_t const elapsed = elapsedFrames(rt);
    if (playback(rt)) {
        std::uint64_t const queued = rt->moved > elapsed ? rt->moved - elapsed : 0;
        return rt->io.buffer_size > queued ? rt->io.buffer_size - queued : 0;
    }
    return elapsed > rt->moved ? elapsed - rt->moved : 0;
}

// Sets the timer to the moment a period is available (at once when it is).
void arm(RealTime* rt)
{
    std::int64_t when = nowNs();
    std::uint64_t const needed = rt->io.period_size;
    if (avail(rt) < needed && rt->running && rt->io.rate) {
        // The frame count at which a period is available.
        std::uint64_t const target = playback(rt) ? rt->moved + needed - rt->io.buffer_size
                                                  : rt->moved + needed;
        when = rt->startNs + static_cast<std::int64_t>(target * 1000000000ull / rt->io.rate) + 1;
    } else if (avail(rt) < needed) {
        itimerspec off{};
        timerfd_settime(rt->timer, 0, &off, nullptr);
        return;
    }
    itimerspec at{};
    at.it_value.tv_sec = when / 1000000000ll;
    at.it_value.tv_nsec = when % 1000000000ll;
    timerfd_settime(rt->timer, TFD_TIMER_ABSTIME, &at, nullptr);
}

int start(snd_pcm_ioplug_t* io)
{
    RealTime* const rt = self(io);
    if (playback(rt) && rt->moved == 0)
        return -EPIPE;
    rt->running = true;
    rt->startNs = nowNs();
    arm(rt);
    return 0;
}

int stop(snd_pcm_ioplug_t* io)
{
    self(io)->running = false;
    return 0;
}

snd_pcm_sframes_t pointer(snd_pcm_ioplug_t* io)
{
    RealTime* const rt = self(io);
    std::uint64_t const elapsed = elapsedFrames(rt);
    if (playback(rt) ? elapsed > rt->moved : elapsed > rt->moved + io->buffer_size)
        return -EPIPE;
    return static_cast<snd_pcm_sframes_t>(elapsed % io->buffer_size);
}

snd_pcm_sframes_t transfer(snd_pcm_ioplug_t* io, snd_pcm_channel_area_t const* areas,
                           snd_pcm_uframes_t offset, snd_pcm_uframes_t size)
{
    RealTime* const rt = self(io);
    if (!playback(rt))
        snd_pcm_areas_silence(areas, offset, io->channels, size, io->format);
    rt->moved += size;
    arm(rt);
    return static_cast<snd_pcm_sframes_t>(size);
}

int prepare(snd_pcm_ioplug_t* io)
{
    RealTime* const rt = self(io);
    rt->running = false;
    rt->moved = 0;
    arm(rt);
    return 0;
}

int drain(snd_pcm_ioplug_t* io)
{
    RealTime* const rt = self(io);
    if (rt->running && playback(rt)) {
        std::int64_t const end = rt->startNs + static_cast<std::int64_t>(rt->moved * 1000000000ull / io->rate);
        std::int64_t const left = end - nowNs();
        if (left > 0)
            usleep(static_cast<useconds_t>(left / 1000));
    }
    return 0;
}

int revents(snd_pcm_ioplug_t* io, pollfd* pfd, unsigned int nfds, unsigned short* events)
{
    RealTime* const rt = self(io);
    if (nfds != 1 || pfd[0].fd != rt->timer)
        return -EINVAL;
    *events = 0;
    std::uint64_t const elapsed = elapsedFrames(rt);
    bool const xrun = rt->running && (playback(rt) ? elapsed > rt->moved
                                                   : elapsed > rt->moved + io->buffer_size);
    if (xrun || io->state == SND_PCM_STATE_XRUN) {
        // As a card's driver, the device stops and reports the xrun itself.
        rt->running = false;
        snd_pcm_ioplug_set_state(io, SND_PCM_STATE_XRUN);
        *events = POLLERR;
    } else if (avail(rt) >= io->period_size) {
        *events = playback(rt) ? POLLOUT : POLLIN;
    } else {
        arm(rt);
    }
    return 0;
}

int closePcm(snd_pcm_ioplug_t* io)
{
    RealTime* const rt = self(io);
    close(rt->timer);
    delete rt;
    return 0;
}

snd_pcm_ioplug_callback_t const kCallbacks = [] {
    snd_pcm_ioplug_callback_t c{};
    c.start = start;
    c.stop = stop;
    c.pointer = pointer;
    c.transfer = transfer;
    c.prepare = prepare;
    c.drain = drain;
    c.poll_revents = revents;
    c.close = closePcm;
    return c;
}();

int constrain(snd_pcm_ioplug_t* io)
{
    static unsigned int const kAccess[] = {SND_PCM_ACCESS_RW_INTERLEAVED};
    static unsigned int const kFormats[] = {SND_PCM_FORMAT_S8, SND_PCM_FORMAT_S16_LE,
                                            SND_PCM_FORMAT_S24_3LE, SND_PCM_FORMAT_S20_3LE,
                                            SND_PCM_FORMAT_S32_LE};
    int error = snd_pcm_ioplug_set_param_list(io, SND_PCM_IOPLUG_HW_ACCESS, 1, kAccess);
    if (error >= 0)
        error = snd_pcm_ioplug_set_param_list(io, SND_PCM_IOPLUG_HW_FORMAT, 5, kFormats);
    if (error >= 0)
        error = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_CHANNELS, 1, 8);
    if (error >= 0)
        error = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_RATE, 8000, 192000);
    if (error >= 0)
        error = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_PERIOD_BYTES, 64, 1 << 20);
    if (error >= 0)
        error = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_PERIODS, 2, 64);
    return error;
}

} // namespace

extern "C" SND_PCM_PLUGIN_DEFINE_FUNC(bvrealtime)
{
    (void)root;
    snd_config_iterator_t i, next;
    snd_config_for_each(i, next, conf)
    {
        char const* id = nullptr;
        if (snd_config_get_id(snd_config_iterator_entry(i), &id) < 0)
            continue;
        std::string_view const key(id);
        if (key != "comment" && key != "type" && key != "hint")
            return -EINVAL;
    }
    auto* rt = new (std::nothrow) RealTime;
    if (!rt)
        return -ENOMEM;
    rt->timer = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (rt->timer < 0) {
        delete rt;
        return -errno;
    }
    rt->io.version = SND_PCM_IOPLUG_VERSION;
    rt->io.name = "real-time test PCM";
    rt->io.callback = &kCallbacks;
    rt->io.private_data = rt;
    rt->io.poll_fd = rt->timer;
    rt->io.poll_events = POLLIN;
    int error = snd_pcm_ioplug_create(&rt->io, name, stream, mode);
    if (error < 0) {
        close(rt->timer);
        delete rt;
        return error;
    }
    error = constrain(&rt->io);
    if (error < 0) {
        snd_pcm_ioplug_delete(&rt->io);
        return error;
    }
    *pcmp = rt->io.pcm;
    return 0;
}

extern "C" {
SND_PCM_PLUGIN_SYMBOL(bvrealtime);
}
