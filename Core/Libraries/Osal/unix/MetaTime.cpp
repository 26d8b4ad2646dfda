/*
 * POSIX sleep and clock wrappers: millisecond and microsecond sleeps, wall-clock readings, a
 * monotonic nanosecond tick with an exact conversion to other units, and date formatting through
 * the reentrant time functions. A failed sleep is reported on standard output and otherwise
 * ignored.
 */
#include "MetaTime.h"

#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>

namespace {

constexpr unsigned long long kNanosecondsPerSecond = 1000000000ULL;

void reportFailure(char const* function)
{
    printf("Debug: a call of %s failed\n", function);
}

}  // namespace

void metaSleep(unsigned int ms)
{
    // usleep may refuse a whole second or more.
    int result;
    // Example: 2500 ms sleeps 2 seconds, then 500000 microseconds; a nonzero return from sleep
    // means it was cut short, and the remainder is then skipped.
    if (ms < 1000) {
        result = usleep(ms * 1000);
    } else {
        result = static_cast<int>(sleep(ms / 1000));
        if (result == 0)
            result = usleep((ms % 1000) * 1000);
    }
    if (result != 0)
        reportFailure("metaSleepPrivate");
}

void metaMicroSleep(unsigned int us)
{
    if (usleep(us) != 0)
        reportFailure("metaMicroSleepPrivate");
}

unsigned int metaTime()
{
    timeval now{};
    gettimeofday(&now, nullptr);
    // Milliseconds since the epoch narrowed to 32 bits, so the reading wraps; compare readings
    // with metaTimeDiff.
    return static_cast<unsigned int>(static_cast<unsigned long long>(now.tv_sec) * 1000 +
                                     static_cast<unsigned long long>(now.tv_usec) / 1000);
}

unsigned long long metaTimeMicroseconds()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<unsigned long long>(now.tv_sec) * 1000000ULL +
           static_cast<unsigned long long>(now.tv_nsec) / 1000;
}

unsigned long long metaTick()
{
    timespec now{};
    // CLOCK_MONOTONIC is not moved by changes to the wall clock, unlike the readings above.
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<unsigned long long>(now.tv_sec) * kNanosecondsPerSecond +
           static_cast<unsigned long long>(now.tv_nsec);
}

// Computes floor(ticks x base / 1e9). Example: ticks 2500000000 with base 1000 gives high 0 and
// low 2.5e12, so the result is 2500 milliseconds.
unsigned long long metaTickToTimeBase(unsigned long long ticks, unsigned int base)
{
    // ticks = high x 2^32 + low. Each partial product fits 64 bits, and the
    // remainders are carried so that the result is the exact floor.
    unsigned long long const high = (ticks >> 32) * base;
    unsigned long long const low = (ticks & 0xFFFFFFFFULL) * base;
    unsigned long long const highCarry = (high % kNanosecondsPerSecond) << 32;
    unsigned long long const remainders =
        highCarry % kNanosecondsPerSecond + low % kNanosecondsPerSecond;
    return ((high / kNanosecondsPerSecond) << 32) + highCarry / kNanosecondsPerSecond +
           low / kNanosecondsPerSecond + remainders / kNanosecondsPerSecond;
}

long long metaNow()
{
    return static_cast<long long>(time(nullptr));
}

CMetaString metaFormattedDate(CMetaString format, long long time, unsigned long utc)
{
    time_t const seconds = static_cast<time_t>(time);
    tm parts{};
    bool const broken = utc ? gmtime_r(&seconds, &parts) != nullptr
                            : localtime_r(&seconds, &parts) != nullptr;
    char text[128];
    // strftime answers 0 both when 128 bytes are too few and when the result is empty; either way,
    // as with a failed conversion, the format itself is returned.
    if (!broken || strftime(text, sizeof text, format.charArray(), &parts) == 0)
        return format;
    return CMetaString(text);
}

CMetaString metaDate()
{
    time_t const now = time(nullptr);
    tm parts{};
    char text[32] = {};
    if (!localtime_r(&now, &parts) || !asctime_r(&parts, text))
        return CMetaString();
    return CMetaString(text);
}

unsigned int metaTimeDiff(unsigned int first, unsigned int second)
{
    // Unsigned subtraction wraps, so a span across a rollover still comes out right: from
    // 0xFFFFFFF0 to 0x10 is 32.
    return second - first;
}
