/*
 * Exercises the functions that write, read and delete chronyd's configuration, restart chronyd on
 * it, stop it for manual time and write the hardware clock. Files live under a ScopedRoot, and
 * StandInPrograms replaces start-stop-daemon, chronyd and hwclock with scripts that record their
 * arguments, so calls() shows what was run and in what order. save_ntp_config writes a server line
 * followed by fixed lines, and read_ntp_config parses that line back. use_ntp_time needs a saved
 * ntp.conf, and chronyd runs on a copy of it at the run path.
 */
#include "SysMngNtp.h"

#include "bvtest/ScopedRoot.h"
#include "bvtest/StandInPrograms.h"
#include "bvtest/TempDirectory.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>

namespace {

using Calls = std::vector<std::vector<std::string>>;

class NtpConfigTest : public ::testing::Test {
protected:
    // Maps a fixed absolute path onto the temporary root.
    std::string file(const char* fixedPath) const { return m_root.path(fixedPath); }
    std::string read(const char* fixedPath) const { return TempDirectory::read(file(fixedPath)); }
    void write(const char* fixedPath, std::string const& content) const
    {
        // Truncates, so a shorter content does not keep the tail of the previous case.
        std::ofstream(file(fixedPath), std::ios::binary | std::ios::trunc) << content;
    }
    std::vector<std::string> stopCall() const
    {
        // The stop command expected for chronyd, keyed by its pid file under the root.
        return {"start-stop-daemon", "-K", "-q", "-p", file(kChronydPidPath)};
    }

    ScopedRoot m_root{{"tmp", "mnt/conf", "var/run/chrony"}};
    StandInPrograms m_programs{m_root.path("")};
    // A default-constructed instance passed to each call; the calls made with nullptr instead are
    // expected to return 0.
    time_instance_t m_instance;
};

TEST_F(NtpConfigTest, PeriodChoosesThePollExponents)
{
    // maxpoll is the largest exponent with 2^maxpoll not above the period, kept within 5 to 17,
    // and minpoll is maxpoll minus 2 but never below 4. The period is written back as 2^maxpoll.
    // For example, 1000 lies between 512 and 1024, giving maxpoll 9, minpoll 7 and period 512; 63,
    // 0 and -1 all give 4 and 5.
    struct Case {
        int32_t period;
        uint32_t minpoll, maxpoll;
    } const cases[] = {
        {INT_MAX, 15, 17}, {131072, 15, 17}, {131071, 14, 16}, {65536, 14, 16},
        {65535, 13, 15},   {32768, 13, 15},  {16384, 12, 14},  {8192, 11, 13},
        {4096, 10, 12},    {2048, 9, 11},    {1024, 8, 10},    {1023, 7, 9},
        {1000, 7, 9},      {512, 7, 9},      {256, 6, 8},      {128, 5, 7},
        {127, 4, 6},       {64, 4, 6},       {63, 4, 5},       {0, 4, 5},
        {-1, 4, 5},
    };
    for (Case const& c : cases) {
        int32_t period = c.period;
        // The second argument 0 selects ntp.conf; the period goes in and comes back changed.
        ASSERT_EQ(save_ntp_config(&m_instance, 0, "10.1.2.3", &period), 1);
        EXPECT_EQ(period, int32_t(1) << c.maxpoll) << c.period;
        // Only the first line, the server line, varies with the period.
        std::string const firstLine = read(kNtpConfPath).substr(0, read(kNtpConfPath).find('\n'));
        EXPECT_EQ(firstLine, "server 10.1.2.3 iburst trust minpoll " + std::to_string(c.minpoll) +
                                 " maxpoll " + std::to_string(c.maxpoll))
            << c.period;
    }
}

TEST_F(NtpConfigTest, ConfigurationLinesAndWhichFile)
{
    int32_t period = 1000;
    // With 1 the text goes to the saved file, and ntp.conf is not created.
    ASSERT_EQ(save_ntp_config(&m_instance, 1, "192.168.1.10", &period), 1);
    EXPECT_EQ(period, 512);
    // The server line is followed by fixed lines that do not depend on the server or the period.
    EXPECT_EQ(read(kNtpSavePath),
              "server 192.168.1.10 iburst trust minpoll 7 maxpoll 9\n"
              "driftfile /tmp/ntp.drift\n"
              "makestep 0.05 -1\n"
              "maxupdateskew 10\n"
              "maxdistance 60\n"
              "rtcsync\n"
              "rtconutc\n");
    EXPECT_FALSE(std::filesystem::exists(file(kNtpConfPath)));
    ASSERT_EQ(delete_ntp_config(&m_instance, 1), 1);
    EXPECT_FALSE(std::filesystem::exists(file(kNtpSavePath)));
    // Deleting a file that is already gone still returns 1; only a null instance gives 0.
    EXPECT_EQ(delete_ntp_config(&m_instance, 1), 1);  // already gone
    EXPECT_EQ(delete_ntp_config(nullptr, 1), 0);
}

// Only a dotted IPv4 server reaches chronyd's configuration: anything else
// would be read back as no server, or add lines of its own.
TEST_F(NtpConfigTest, ServerThatIsNotADottedAddressIsRefusedAndTheOldFileStays)
{
    int32_t period = 64;
    ASSERT_EQ(save_ntp_config(&m_instance, 0, "10.0.0.1", &period), 1);
    std::string const before = read(kNtpConfPath);
    // A hostname, an address followed by a newline and a second server line, three parts, an octet
    // over 255, empty text, and a leading space. Each is refused, and ntp.conf keeps its earlier
    // content.
    for (const char* server :
         {"ntp.example.com", "10.0.0.1\nserver 10.6.6.6", "10.0.0", "10.0.0.256", "", " 10.0.0.1"}) {
        EXPECT_EQ(save_ntp_config(&m_instance, 0, server, &period), 0) << server;
        EXPECT_EQ(read(kNtpConfPath), before);
    }
    EXPECT_EQ(save_ntp_config(nullptr, 0, "10.0.0.2", &period), 0);
}

TEST_F(NtpConfigTest, ReadingTakesTheServerLineAndItsMaxpoll)
{
    struct Case {
        const char* content;
        int result;
        const char* server;
        int32_t period;
    } const cases[] = {
        {"server 10.0.0.1 iburst trust minpoll 7 maxpoll 9\ndriftfile /tmp/ntp.drift\n", 1,
         "10.0.0.1", 512},
        {"server 10.0.0.1\n", 1, "10.0.0.1", 1024},
        {"# chrony\npool 10.9.9.9\nserver 010.000.000.001 maxpoll 6\n", 1, "10.0.0.1", 64},
        {"server 10.0.0.1 maxpoll 5", 1, "10.0.0.1", 32},
        {"server 10.0.0.1 maxpoll 17", 1, "10.0.0.1", 131072},
        {"server 10.0.0.1 maxpoll 4", 0, "10.0.0.1", 1024},
        {"server 10.0.0.1 maxpoll 18", 0, "10.0.0.1", 1024},
        {"server 10.0.0.1 maxpoll x", 0, "10.0.0.1", 1024},
        {"server ntp.example.com iburst maxpoll 8\n", 0, "0.0.0.0", 256},
        {"server 10.0.0.256\n", 0, "0.0.0.0", 1024},
        {"server 10.0.0\n", 0, "0.0.0.0", 1024},
        {"server\n", 0, "0.0.0.0", 1024},
        {"driftfile /tmp/ntp.drift\n", 0, "0.0.0.0", 1024},
        {"", 0, "0.0.0.0", 1024},
    };
    for (Case const& c : cases) {
        write(kNtpConfPath, c.content);
        // Prefilled, so a case that left the buffer untouched would show.
        char server[46] = "unchanged";
        int32_t period = -1;
        EXPECT_EQ(read_ntp_config(&m_instance, 0, server, sizeof server, &period), c.result)
            << c.content;
        EXPECT_STREQ(server, c.server) << c.content;
        EXPECT_EQ(period, c.period) << c.content;
    }

    char server[46] = "unchanged";
    int32_t period = -1;
    // With 1 the saved file is read; it does not exist yet, so the result is 0 and 0.0.0.0.
    EXPECT_EQ(read_ntp_config(&m_instance, 1, server, sizeof server, &period), 0);
    EXPECT_STREQ(server, "0.0.0.0");
    write(kNtpSavePath, "server 10.0.0.9 maxpoll 12\n");
    EXPECT_EQ(read_ntp_config(&m_instance, 1, server, sizeof server, &period), 1);
    EXPECT_STREQ(server, "10.0.0.9");
    EXPECT_EQ(period, 4096);
    EXPECT_EQ(read_ntp_config(nullptr, 1, server, sizeof server, &period), 0);
}

TEST_F(NtpConfigTest, NtpRestartsChronydOnAFreshCopy)
{
    m_programs.add("start-stop-daemon");
    m_programs.add("chronyd");
    int32_t period = 16;
    ASSERT_EQ(save_ntp_config(&m_instance, 0, "10.0.0.7", &period), 1);

    ASSERT_EQ(use_ntp_time(&m_instance, "10.0.0.7"), 1);
    EXPECT_EQ(m_programs.calls(),
              (Calls{stopCall(), {"chronyd", "-f", file(kNtpRunConfPath)}}));
    // The run copy is byte for byte the saved ntp.conf.
    EXPECT_EQ(read(kNtpRunConfPath), read(kNtpConfPath));
    EXPECT_EQ(m_instance.source, uint32_t(TIME_SOURCE_NTP));
    EXPECT_STREQ(m_instance.server, "10.0.0.7");
}

TEST_F(NtpConfigTest, NtpFailsWhenChronydCannotStartOrHasNoConfiguration)
{
    // The stop failing, as when nothing was running, does not by itself end the sequence.
    m_programs.add("start-stop-daemon", "exit 1");  // nothing was running
    m_programs.add("chronyd", "exit 1");
    // Without ntp.conf chronyd is not started at all; only the stop is recorded.
    ASSERT_EQ(use_ntp_time(&m_instance, "10.0.0.7"), 0);  // no ntp.conf
    EXPECT_EQ(m_programs.calls(), Calls{stopCall()});

    int32_t period = 16;
    ASSERT_EQ(save_ntp_config(&m_instance, 0, "10.0.0.7", &period), 1);
    m_programs.clear();
    EXPECT_EQ(use_ntp_time(&m_instance, "10.0.0.7"), 0);
    // With ntp.conf present both the stop and the start run, and chronyd's failure leaves the
    // source at TIME_SOURCE_NOT_SET.
    EXPECT_EQ(m_programs.calls().size(), 2u);
    EXPECT_EQ(m_instance.source, uint32_t(TIME_SOURCE_NOT_SET));
    EXPECT_EQ(use_ntp_time(nullptr, "10.0.0.7"), 0);
}

// "/tmp" is everyone's: whatever another user left under the copy's name is
// replaced by a new file of the service, not written through or kept with
// its owner.
TEST_F(NtpConfigTest, CopyInTmpIsANewFileOfTheService)
{
    m_programs.add("start-stop-daemon");
    m_programs.add("chronyd");
    int32_t period = 16;
    ASSERT_EQ(save_ntp_config(&m_instance, 0, "10.0.0.7", &period), 1);
    std::string const expected = read(kNtpConfPath);
    std::string const copy = file(kNtpRunConfPath);
    std::string const elsewhere = m_root.path("elsewhere");

    // Each plant puts something at the copy's path before try_ntp_time runs.
    struct Plant {
        const char* what;
        std::function<void()> plant;
    } const plants[] = {
        {"someone else's writable file",
         [&] {
             write(kNtpRunConfPath, "server 10.6.6.6\n");
             // Hands the file to a different uid and gid and makes it writable by all, so it is
             // not the service's file.
             ASSERT_EQ(::chown(copy.c_str(), 65534, 65534), 0);
             ASSERT_EQ(::chmod(copy.c_str(), 0666), 0);
         }},
        {"a link to another file",
         [&] {
             std::ofstream(elsewhere) << "kept\n";
             // A link at the copy's path would pass a write through to elsewhere.
             std::filesystem::create_symlink(elsewhere, copy);
         }},
    };
    for (Plant const& p : plants) {
        SCOPED_TRACE(p.what);
        std::filesystem::remove(copy);
        p.plant();
        ASSERT_EQ(try_ntp_time(), 1);
        struct stat st{};
        // lstat rather than stat, so a link still at the path would show as a link and not as its
        // target.
        ASSERT_EQ(::lstat(copy.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_uid, ::geteuid());
        EXPECT_EQ(st.st_gid, ::getegid());
        // The copy ends up a regular file owned by the effective user and group, with mode 0644
        // and the saved configuration as content.
        EXPECT_EQ(st.st_mode & 07777, 0644u);
        EXPECT_EQ(read(kNtpRunConfPath), expected);
    }
    // The link's target was not written through.
    EXPECT_EQ(TempDirectory::read(elsewhere), "kept\n");
}

TEST_F(NtpConfigTest, ManualTimeStopsChronydAndSetsTheClock)
{
    m_programs.add("start-stop-daemon");
    // Manual time stops chronyd and sets CLOCK_REALTIME; the record under the root shows the clock
    // id and the seconds with a nine-digit fraction.
    ASSERT_EQ(use_manual_time(&m_instance, 1700000000), 1);
    EXPECT_EQ(m_programs.calls(), Calls{stopCall()});
    EXPECT_EQ(TempDirectory::read(m_root.path(kSpClockRecord)),
              std::to_string(CLOCK_REALTIME) + " 1700000000.000000000\n");
    EXPECT_EQ(m_instance.source, uint32_t(TIME_SOURCE_MANUAL));
    EXPECT_EQ(use_manual_time(nullptr, 1700000000), 0);
}

TEST_F(NtpConfigTest, HardwareClockIsWrittenInUtc)
{
    m_programs.add("hwclock");
    EXPECT_EQ(update_hwclock(), 1);
    // hwclock -w writes the system time to the hardware clock, and -u treats it as UTC.
    EXPECT_EQ(m_programs.calls(), (Calls{{"hwclock", "-w", "-u"}}));
    m_programs.add("hwclock", "exit 1");
    EXPECT_EQ(update_hwclock(), 0);
}

}  // namespace
