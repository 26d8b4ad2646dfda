/*
 * Tests the system-call port. The default table is libc, and an installed table takes the calls it
 * fills in while its null entries fall through to libc. Fixed paths resolve under the root prefix,
 * open passes a mode only for flags that take one, and a clock setting under a scratch root is
 * written to a record instead of applied. The fake entries store their arguments in file-scope
 * globals that the tests read back. TearDown restores libc and the "/" root, so no test leaves its
 * table or root to the next.
 */
#include "sysport/SysPort.h"

#include "bvtest/TempDirectory.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace {

// Written by the fakes and read back by the tests. SetUp resets only the open record; the ioctl
// and clock globals keep whatever the last test wrote.
int gOpenCalls;
std::string gOpenedPath;
mode_t gOpenedMode;
unsigned long gIoctlRequest;
void* gIoctlArgument;

// Records every call and answers 1000 without touching any file, so a test can tell the fake's
// answer from a real descriptor.
int fakeOpen(const char* path, int, mode_t mode)
{
    ++gOpenCalls;
    gOpenedPath = path;
    gOpenedMode = mode;
    return 1000;
}

// Keeps the request and the pointer so a test can check that the variadic argument of sp_ioctl
// reaches the table as the same void*.
int fakeIoctl(int, unsigned long request, void* argument)
{
    gIoctlRequest = request;
    gIoctlArgument = argument;
    return 7;
}

clockid_t gSetClock;
time_t gSetSeconds;

// Dereferences value, so only tests that pass a non-null timespec may install it.
int fakeClockSettime(clockid_t clock, const struct timespec* value)
{
    gSetClock = clock;
    gSetSeconds = value->tv_sec;
    return 0;
}

// Marks each entry readable whenever it asked for POLLIN, without looking at the descriptor, so
// even -5 comes back ready. It answers count for a zero timeout and -1 otherwise.
int fakePoll(struct pollfd* fds, nfds_t count, int timeoutMs)
{
    for (nfds_t i = 0; i < count; ++i)
        fds[i].revents = short(fds[i].events & POLLIN);
    return timeoutMs == 0 ? int(count) : -1;
}

class SysPortTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        gOpenCalls = 0;
        gOpenedPath.clear();
        gOpenedMode = 0;
        sp_set_root("/");
    }
    void TearDown() override
    {
        // Null restores libc; without this an installed table pointing at a finished test's locals
        // would stay installed.
        sp_install(nullptr);
        sp_set_root("/");
    }
};

TEST_F(SysPortTest, DefaultIsLibc)
{
    // sp_install answers the table it replaces, so with nothing installed it answers the libc
    // table.
    EXPECT_EQ(sp_install(nullptr), sp_libc_table());
    int fd = sp_open("/dev/null", O_RDONLY);
    ASSERT_GE(fd, 0);
    char byte;
    EXPECT_EQ(sp_read(fd, &byte, 1), 0);
    EXPECT_EQ(sp_close(fd), 0);
    // The second close reaching real libc shows up as -1 with EBADF.
    EXPECT_EQ(sp_close(fd), -1);
    EXPECT_EQ(errno, EBADF);
}

TEST_F(SysPortTest, InstalledTableTakesCallsAndMissingEntriesFallThrough)
{
    // Value-initialised, so every entry is null except the two set below.
    SysPortTable table{};
    table.open = fakeOpen;
    table.ioctl = fakeIoctl;
    EXPECT_EQ(sp_install(&table), sp_libc_table());

    // The device path need not exist: the fake answers 1000 regardless.
    EXPECT_EQ(sp_open("/dev/yarolumo_dec-0", O_RDWR), 1000);
    EXPECT_EQ(gOpenCalls, 1);
    int value = 0;
    EXPECT_EQ(sp_ioctl(3, 0xC0047E01ul, &value), 7);
    EXPECT_EQ(gIoctlRequest, 0xC0047E01ul);
    EXPECT_EQ(gIoctlArgument, &value);

    // No write entry in the table: libc's write reaches the pipe.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    EXPECT_EQ(sp_write(fds[1], "x", 1), 1);
    ::close(fds[0]);
    ::close(fds[1]);

    // The first restore hands back the test's table; the second hands back libc, because null had
    // already put libc in place.
    EXPECT_EQ(sp_install(nullptr), &table);
    EXPECT_EQ(sp_install(nullptr), sp_libc_table());
}

TEST_F(SysPortTest, PollGoesThroughTheInstalledTable)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pollfd entry{fds[0], POLLIN, 0};
    // libc: an empty pipe is not readable, a written one is.
    EXPECT_EQ(sp_poll(&entry, 1, 0), 0);
    EXPECT_EQ(sp_write(fds[1], "x", 1), 1);
    EXPECT_EQ(sp_poll(&entry, 1, 0), 1);
    EXPECT_EQ(entry.revents, POLLIN);

    SysPortTable table{};
    table.poll = fakePoll;
    sp_install(&table);
    // fds[1] is the write end and -5 is no descriptor at all; the fake still marks both readable,
    // which libc would not.
    pollfd entries[2] = {{fds[1], POLLIN, 0}, {-5, POLLIN, 0}};
    EXPECT_EQ(sp_poll(entries, 2, 0), 2);
    EXPECT_EQ(entries[1].revents, POLLIN);
    ::close(fds[0]);
    ::close(fds[1]);
}

TEST_F(SysPortTest, FixedPathsResolveUnderTheRoot)
{
    struct Case {
        const char* root;
        const char* path;
        const char* expected;
    } const cases[] = {
        {"/", "/mnt/conf", "/mnt/conf"},
        {"/tmp/scratch", "/mnt/conf", "/tmp/scratch/mnt/conf"},
        {"/tmp/scratch/", "/etc/versions", "/tmp/scratch/etc/versions"},
        {"/tmp/scratch//", "dev/i2c-0", "/tmp/scratch/dev/i2c-0"},
        {"", "/proc/uptime", "/proc/uptime"},
    };
    // For example, root "/tmp/scratch//" with "dev/i2c-0" gives "/tmp/scratch/dev/i2c-0": trailing
    // slashes are dropped and one slash is put between. An empty root acts like "/".
    for (const Case& c : cases) {
        sp_set_root(c.root);
        EXPECT_EQ(sp_path(c.path), c.expected) << "root " << c.root << " path " << c.path;
    }
}

TEST_F(SysPortTest, OpenFixedPassesTheResolvedPath)
{
    SysPortTable table{};
    table.open = fakeOpen;
    sp_install(&table);
    sp_set_root("/srv/board");
    EXPECT_EQ(sp_open_fixed("/dev/i2c-1", O_RDWR), 1000);
    // The fake sees the path already joined to the root, not the one sp_open_fixed was given.
    EXPECT_EQ(gOpenedPath, "/srv/board/dev/i2c-1");
}

// The mode is read only when the flags call for one; O_DIRECTORY shares bits
// with O_TMPFILE and must not make the port read an argument nobody passed.
TEST_F(SysPortTest, ModeIsPassedOnlyWhenTheFlagsTakeOne)
{
    SysPortTable table{};
    table.open = fakeOpen;
    sp_install(&table);

    EXPECT_EQ(sp_open("/created", O_WRONLY | O_CREAT, 0640), 1000);
    EXPECT_EQ(gOpenedMode, mode_t(0640));
    EXPECT_EQ(sp_open("/scratch", O_RDWR | O_TMPFILE, 0600), 1000);
    EXPECT_EQ(gOpenedMode, mode_t(0600));
    EXPECT_EQ(sp_open_fixed("/fixed", O_WRONLY | O_CREAT, 0644), 1000);
    EXPECT_EQ(gOpenedMode, mode_t(0644));

    EXPECT_EQ(sp_open("/dir", O_RDONLY | O_DIRECTORY), 1000);
    EXPECT_EQ(gOpenedMode, mode_t(0));
    // fakeOpen overwrites gOpenedMode on every call, so the preset 0777 turning into 0 shows that
    // sp_open_fixed passed a zero mode.
    gOpenedMode = 0777;
    EXPECT_EQ(sp_open_fixed("/dir", O_RDONLY | O_DIRECTORY), 1000);
    EXPECT_EQ(gOpenedMode, mode_t(0));
}

// A program in a scratch root must never move the host's clock: the plain
// entry writes the request down there instead, one line per call.
TEST_F(SysPortTest, ClockSettingUnderARootPrefixIsRecordedNotApplied)
{
    TempDirectory scratch;
    ASSERT_TRUE(scratch.valid());
    // The scratch folder is the root, so the clock record lands inside it rather than in the
    // host's /var/lib.
    sp_set_root(scratch.path().c_str());
    // Nanoseconds are written as 9 digits, so 5 becomes "000000005" in the expected text.
    timespec const first{1700000000, 5};
    timespec const second{86400, 999999999};
    EXPECT_EQ(sp_clock_settime(CLOCK_REALTIME, &first), 0);
    EXPECT_EQ(sp_clock_settime(CLOCK_REALTIME, &second), 0);
    // A null value fails with -1 and adds no line; the expected text below has exactly two.
    EXPECT_EQ(sp_clock_settime(CLOCK_REALTIME, nullptr), -1);

    // kSpClockRecord starts with "/", so plain concatenation yields a path under the scratch
    // folder.
    std::ifstream in(scratch.path() + kSpClockRecord);
    std::string const text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::string const realtime = std::to_string(CLOCK_REALTIME);
    EXPECT_EQ(text, realtime + " 1700000000.000000005\n" + realtime + " 86400.999999999\n");
}

TEST_F(SysPortTest, ClockSettingGoesThroughTheInstalledTable)
{
    SysPortTable table{};
    table.clock_settime = fakeClockSettime;
    sp_install(&table);
    timespec const value{1234, 0};
    // CLOCK_TAI goes to the installed entry; that entry takes the call instead of libc's recording
    // fallback.
    EXPECT_EQ(sp_clock_settime(CLOCK_TAI, &value), 0);
    EXPECT_EQ(gSetClock, CLOCK_TAI);
    EXPECT_EQ(gSetSeconds, 1234);
}

}  // namespace
