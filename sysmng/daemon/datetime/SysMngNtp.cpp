// chronyd's configuration, its start and stop, and the clocks.

#include "SysMngNtp.h"

#include "SysMngProgramRunner.h"
#include "atomicfile/AtomicFile.h"
#include "sysport/SysPort.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

namespace {

// Poll exponents are powers of two in seconds. 10 gives 1024 s, the period reported when no valid
// maxpoll is read, and read_ntp_config accepts only exponents from 5 to 17.
constexpr uint32_t kDefaultMaxpoll = 10;
constexpr uint32_t kLowestMaxpoll = 5;
constexpr uint32_t kHighestMaxpoll = 17;

struct FileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};

// Four decimal numbers below 256 separated by dots, nothing else.
bool parseDottedIpv4(const char* text, unsigned (&parts)[4])
{
    const char* at = text;
    for (int i = 0; i < 4; ++i) {
        if (i > 0 && *at++ != '.')
            return false;
        if (*at < '0' || *at > '9')
            return false;
        unsigned value = 0;
        for (; *at >= '0' && *at <= '9'; ++at) {
            value = value * 10 + unsigned(*at - '0');
            if (value > 255)
                return false;
        }
        parts[i] = value;
    }
    return *at == '\0';
}

std::string configPath(int save) { return sp_path(save ? kNtpSavePath : kNtpConfPath); }

void setText(char* out, std::size_t size, const char* text)
{
    if (out && size)
        std::snprintf(out, size, "%s", text);
}

// The copy chronyd runs with lies in a folder every user can write to: a
// file planted there under that name is removed, never reused with its
// owner, and the copy is made only as a new file of this process.
bool writeRunCopy(std::string const& content)
{
    std::string const path = sp_path(kNtpRunConfPath);
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        return false;
    int const fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          0644);
    if (fd < 0)
        return false;
    bool ok = ::fchown(fd, ::geteuid(), ::getegid()) == 0 && ::fchmod(fd, 0644) == 0;
    // write may take less than asked, so the loop goes on from where it stopped. A result of 0 or
    // -1 ends it as a failure.
    for (std::size_t done = 0; ok && done < content.size();) {
        ssize_t const wrote = ::write(fd, content.data() + done, content.size() - done);
        ok = wrote > 0;
        done += ok ? std::size_t(wrote) : 0;
    }
    // fsync and close are called whatever happened before, so the descriptor is closed on every
    // path. Either of them failing makes the result false, and the half-written copy is then
    // removed.
    ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    if (!ok)
        ::unlink(path.c_str());
    return ok;
}

bool readWhole(std::string const& path, std::string& content)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // Reaching the end of the file is not an error here; only a bad stream, which means a read
    // error, fails.
    return !in.bad();
}

}  // namespace

// Worked example: a period of 3600 s first meets 2^11 = 2048. That gives minpoll 9 and maxpoll 11,
// and the period kept is 2048.
ntp_poll_t ntp_poll_for_period(int32_t period)
{
    // 2^17 s and more poll at 2^15 to 2^17; each halving of the period
    // lowers both by one, down to 2^6 s; shorter periods poll at 2^4 to 2^5.
    for (uint32_t maxpoll = kHighestMaxpoll; maxpoll >= 6; --maxpoll)
        if (period >= (int32_t(1) << maxpoll))
            return {maxpoll - 2, maxpoll};
    // Periods under 64 s end here, including zero and negative ones. They give minpoll 4 and
    // maxpoll 5, a period of 32 s.
    return {4, kLowestMaxpoll};
}

int save_ntp_config(time_instance_t* instance, int save, const char* server,
                    int32_t* period_in_out)
{
    unsigned parts[4];
    // The server must be a bare dotted IPv4 address. Host names are refused before anything is
    // written, and the caller's period is then left as it was.
    if (!instance || !server || !period_in_out || !parseDottedIpv4(server, parts))
        return 0;
    // The caller's period is rounded down to a power of two here. The caller gets the rounded
    // value even when the write below fails.
    ntp_poll_t const poll = ntp_poll_for_period(*period_in_out);
    *period_in_out = int32_t(1) << poll.maxpoll;
    char text[512];
    std::snprintf(text, sizeof text,
                  "server %s iburst trust minpoll %u maxpoll %u\n"
                  "driftfile %s/ntp.drift\n"
                  "makestep 0.05 -1\n"
                  "maxupdateskew 10\n"
                  "maxdistance 60\n"
                  "rtcsync\n"
                  "rtconutc\n",
                  server, poll.minpoll, poll.maxpoll, "/tmp");
    // The file is replaced as a whole. sync then flushes the file systems before the result is
    // returned.
    bool const written = ReplaceFileAtomically(configPath(save), text, 0644);
    ::sync();
    return written ? 1 : 0;
}

int read_ntp_config(time_instance_t* instance, int save, char* server_out,
                    std::size_t server_size, int32_t* period_out)
{
    setText(server_out, server_size, "0.0.0.0");
    if (period_out)
        *period_out = int32_t(1) << kDefaultMaxpoll;
    if (!instance)
        return 0;
    std::unique_ptr<FILE, FileCloser> const file(std::fopen(configPath(save).c_str(), "r"));
    if (!file)
        return 0;
    char line[256];
    const char* serverAt = nullptr;
    // The first line that contains "server" anywhere is taken. A line longer than the buffer is
    // read in pieces, and each piece counts as a line.
    while (!serverAt && std::fgets(line, sizeof line, file.get()))
        serverAt = std::strstr(line, "server");
    if (!serverAt)
        return 0;

    char word[129] = "";
    unsigned parts[4];
    bool const validServer = std::sscanf(serverAt, "server %128s", word) == 1 &&
                             parseDottedIpv4(word, parts);
    uint32_t maxpoll = kDefaultMaxpoll;
    bool validPoll = true;
    // maxpoll is looked for only on that same line. If it is absent, the default stays and the
    // poll counts as valid. If it is outside 5 to 17, the period 1024 is reported and the result
    // becomes 0.
    if (const char* pollAt = std::strstr(line, "maxpoll")) {
        unsigned value = 0;
        validPoll = std::sscanf(pollAt, "maxpoll %u", &value) == 1 && value >= kLowestMaxpoll &&
                    value <= kHighestMaxpoll;
        maxpoll = validPoll ? value : kDefaultMaxpoll;
    }
    if (period_out)
        *period_out = int32_t(1) << maxpoll;
    // The period has already been reported, even when the server turns out to be invalid.
    if (!validServer)
        return 0;
    char dotted[16];
    std::snprintf(dotted, sizeof dotted, "%u.%u.%u.%u", parts[0], parts[1], parts[2], parts[3]);
    setText(server_out, server_size, dotted);
    return validPoll ? 1 : 0;
}

int delete_ntp_config(time_instance_t* instance, int save)
{
    if (!instance)
        return 0;
    // A file that is already gone counts as deleted.
    return ::unlink(configPath(save).c_str()) == 0 || errno == ENOENT ? 1 : 0;
}

void stop_chronyd()
{
    // Nothing to stop is the usual case after a manual setting.
    sysmng_run({"start-stop-daemon", "-K", "-q", "-p", sp_path(kChronydPidPath)});
}

int try_ntp_time()
{
    // Any chronyd named by the pid file is stopped before a new one starts.
    stop_chronyd();
    std::string content;
    // Only "/mnt/conf/ntp.conf" is copied, never the save file. chronyd reads the copy that
    // writeRunCopy makes.
    if (!readWhole(configPath(0), content) || !writeRunCopy(content))
        return 0;
    // Success means sysmng_run reported 0 for the chronyd command.
    return sysmng_run({"chronyd", "-f", sp_path(kNtpRunConfPath)}) == 0 ? 1 : 0;
}

int use_ntp_time(time_instance_t* instance, const char* server)
{
    if (!instance || !server || !try_ntp_time())
        return 0;
    // The instance changes only after chronyd has started. The server text is cut to fit the
    // 64-byte field.
    instance->source = TIME_SOURCE_NTP;
    setText(instance->server, sizeof instance->server, server);
    return 1;
}

int use_manual_time(time_instance_t* instance, time_t time)
{
    if (!instance)
        return 0;
    // chronyd is stopped before the clock is set. The instance is marked manual only if setting
    // the clock succeeds.
    stop_chronyd();
    struct timespec const value{time, 0};
    if (sp_clock_settime(CLOCK_REALTIME, &value) != 0)
        return 0;
    instance->source = TIME_SOURCE_MANUAL;
    return 1;
}

int update_hwclock() { return sysmng_run({"hwclock", "-w", "-u"}) == 0 ? 1 : 0; }

int get_ntp_state(time_instance_t const* instance, int* state_out)
{
    // Without an instance chronyd is not asked at all. The state is still written, so the caller
    // always gets a value.
    int const state = instance ? chrony_get_state() : CHRONY_NO_ANSWER;
    if (state_out)
        *state_out = state;
    return instance ? 1 : 0;
}
