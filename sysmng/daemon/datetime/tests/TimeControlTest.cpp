#include "ScriptedChronyd.h"
#include "SysMngProgramRunner.h"
#include "SysMngSettingsStore.h"
#include "SysMngTimeControl.h"

#include "bvtest/ScopedEnv.h"
#include "bvtest/ScopedRoot.h"
#include "bvtest/StandInPrograms.h"
#include "bvtest/TempDirectory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

namespace {

using Calls = std::vector<std::vector<std::string>>;

class TimeControlTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_programs.add("start-stop-daemon");
        m_programs.add("chronyd");
        m_programs.add("hwclock");
    }
    std::string file(const char* fixedPath) const { return m_root.path(fixedPath); }
    void write(const char* fixedPath, std::string const& content) const
    {
        // Creates the parent directories first, so any fixed path can be written.
        std::filesystem::create_directories(std::filesystem::path(file(fixedPath)).parent_path());
        std::ofstream(file(fixedPath), std::ios::binary | std::ios::trunc) << content;
    }
    // The instants the clock was set to, in order.
    std::vector<time_t> clockSettings() const
    {
        std::ifstream in(file(kSpClockRecord));
        std::vector<time_t> set;
        int clock = 0;
        long long seconds = 0;
        char rest[32];
        // Each line is the clock id, the whole seconds and the rest as one word; only the seconds
        // are kept, and the first line that does not parse ends the list.
        while (in >> clock >> seconds >> rest)
            set.push_back(time_t(seconds));
        return set;
    }
    std::string zoneText() const
    {
        char zone[255];
        // Only the zone text is wanted, so every other output is null.
        time_control_get_tz(m_control, zone, nullptr, nullptr, nullptr, nullptr, nullptr);
        return zone;
    }
    std::vector<std::string> stopCall() const
    {
        return {"start-stop-daemon", "-K", "-q", "-p", file(kChronydPidPath)};
    }

    // Each test starts with TZ at UTC0; the code under test sets TZ itself.
    ScopedEnv m_tz{"TZ", "UTC0"};
    ScopedRoot m_root{{"tmp", "mnt/conf", "etc", "var/run/chrony", "proc"}};
    StandInPrograms m_programs{m_root.path("")};
    // Default state; time_control_init fills its time part.
    DaemonControl m_control;
};

TEST_F(TimeControlTest, StartUpTakesNtpFromTheFilesAndTheZoneFromLocaltime)
{
    struct Case {
        const char* conf;
        const char* save;
        uint32_t useNtp;
        const char* server;
        int32_t period;
    } const cases[] = {
        {"server 10.0.0.1 maxpoll 9\n", "server 10.0.0.2 maxpoll 12\n", 1, "10.0.0.1", 512},
        {nullptr, "server 10.0.0.2 maxpoll 12\n", 0, "10.0.0.2", 4096},
        {"server ntp.example.com maxpoll 9\n", "server 10.0.0.2\n", 0, "10.0.0.2", 1024},
        {"server ntp.example.com\n", nullptr, 0, "0.0.0.0", 0},
        {nullptr, nullptr, 0, "0.0.0.0", 0},
    };
    for (Case const& c : cases) {
        std::filesystem::remove(file(kNtpConfPath));
        std::filesystem::remove(file(kNtpSavePath));
        if (c.conf)
            write(kNtpConfPath, c.conf);
        if (c.save)
            write(kNtpSavePath, c.save);
        // init runs again on the same control for each case and rereads both files.
        ASSERT_EQ(time_control_init(m_control), 0);
        uint32_t use = 9;
        char server[46];
        int32_t period = -1;
        time_control_check_ntp(m_control, &use, server, sizeof server, &period);
        EXPECT_EQ(use, c.useNtp) << c.server;
        EXPECT_STREQ(server, c.server);
        EXPECT_EQ(period, c.period) << c.server;
    }
    // chronyd is left as the system started it.
    EXPECT_TRUE(m_programs.calls().empty());
    // Without a readable zone file the zone is GMT.
    EXPECT_STREQ(m_control.time.zone.posix, "GMT0");
    // init also exports the zone as TZ.
    EXPECT_STREQ(std::getenv("TZ"), "GMT0");

    tz_info_t berlin{};
    // A zone file is made from a POSIX rule one hour east, with daylight time from the last Sunday
    // of March to the last Sunday of October, over the range of years given.
    ASSERT_EQ(parse_tz_posix("CET-1CEST,M3.5.0,M10.5.0/3", &berlin, 0), 0);
    ASSERT_EQ(generate_tz_file(file(kSystemTimeZonePath).c_str(), &berlin, 2015, 2035), 0);
    ASSERT_EQ(time_control_init(m_control), 0);
    // init takes the zone file's rule as TZ, while the zone text shows only the standard offset,
    // GMT+1.
    EXPECT_STREQ(std::getenv("TZ"), "CET-1CEST,M3.5.0,M10.5.0/3");
    EXPECT_EQ(zoneText(), "GMT+1");
}

TEST_F(TimeControlTest, ZonesFromTwelveHoursWestToFourteenEast)
{
    // The accepted names are GMT, GMT+1 to GMT+14 and GMT-1 to GMT-12, where + means east, written
    // as a negative POSIX offset.
    ASSERT_EQ(time_control_init(m_control), 0);
    std::vector<std::string> accepted = {"GMT"};
    for (int hours = 1; hours <= 14; ++hours)
        accepted.push_back("GMT+" + std::to_string(hours));
    for (int hours = 1; hours <= 12; ++hours)
        accepted.push_back("GMT-" + std::to_string(hours));
    for (std::string const& zone : accepted) {
        // Success is 0 here; daylight time is off, with empty dates.
        ASSERT_EQ(time_control_set_tz(m_control, zone.c_str(), 0, "", 0, "", 0), 0) << zone;
        EXPECT_EQ(zoneText(), zone);
        tz_info_t written{};
        // The zone file written under the root parses back to the POSIX string the control holds,
        // and TZ is set to that same string.
        ASSERT_EQ(parse_tz_file(file(kTimeZoneFilePath).c_str(), &written, 0), 0) << zone;
        EXPECT_STREQ(written.posix, m_control.time.zone.posix);
        EXPECT_STREQ(std::getenv("TZ"), m_control.time.zone.posix);
    }
    // Zero hours with either sign is GMT.
    for (const char* zone : {"GMT+0", "GMT-0"}) {
        ASSERT_EQ(time_control_set_tz(m_control, zone, 0, "", 0, "", 0), 0) << zone;
        EXPECT_EQ(zoneText(), "GMT");
    }

    // A known state, so each refusal below can be checked against its file.
    ASSERT_EQ(time_control_set_tz(m_control, "GMT-5", 0, "", 0, "", 0), 0);
    std::string const before = TempDirectory::read(file(kTimeZoneFilePath));
    // Out of range, another name, a missing or trailing non-digit, a space, lower case, three
    // digits, another sign, and empty text each return 1 and leave both the zone and the file as
    // they were.
    for (const char* zone : {"GMT+15", "GMT-13", "UTC", "GMT+", "GMT+1x", "GMT 1", "gmt+1",
                             "GMT+100", "GMT*1", ""}) {
        EXPECT_EQ(time_control_set_tz(m_control, zone, 0, "", 0, "", 0), 1) << zone;
        EXPECT_EQ(zoneText(), "GMT-5") << zone;
    }
    EXPECT_EQ(TempDirectory::read(file(kTimeZoneFilePath)), before);
}

TEST_F(TimeControlTest, DaylightTimeIsOneHourEast)
{
    ASSERT_EQ(time_control_init(m_control), 0);
    // The daylight zone is one hour east of the standard one, so GMT-1 moves to GMT, written GMT+0
    // in the rule, while GMT itself is written GMT-0. Names with a sign are put in angle brackets.
    struct Case {
        const char* zone;
        const char* dstName;
        const char* posix;
    } const cases[] = {
        {"GMT+1", "GMT+2", "<GMT+1>-1<GMT+2>-2,M3.5.0/2,M10.5.0/3"},
        {"GMT-1", "GMT", "<GMT-1>+1GMT+0,M3.5.0/2,M10.5.0/3"},
        {"GMT", "GMT+1", "GMT-0<GMT+1>-1,M3.5.0/2,M10.5.0/3"},
        {"GMT-5", "GMT-4", "<GMT-5>+5<GMT-4>+4,M3.5.0/2,M10.5.0/3"},
        {"GMT+14", "GMT+15", "<GMT+14>-14<GMT+15>-15,M3.5.0/2,M10.5.0/3"},
    };
    for (Case const& c : cases) {
        // Both dates lie in the last week of their months, so both rules use week 5; the hours
        // become /2 and /3.
        ASSERT_EQ(time_control_set_tz(m_control, c.zone, 1, "31.03.2024", 2, "27.10.2024", 3), 0)
            << c.zone;
        EXPECT_STREQ(m_control.time.zone.dst_name, c.dstName);
        EXPECT_STREQ(m_control.time.zone.posix, c.posix);
    }

    // The zone as it is then in force: the summer's noon in UTC.
    ASSERT_EQ(time_control_set_tz(m_control, "GMT+1", 1, "31.03", 2, "27.10", 3), 0);
    time_t const summerNoon = 1719835200;  // 1 July 2024 12:00 UTC
    struct tm local{};
    ASSERT_NE(localtime_r(&summerNoon, &local), nullptr);
    // GMT+1 plus an hour of daylight time: 12:00 UTC reads as 14:00 local and is flagged as
    // daylight time.
    EXPECT_EQ(local.tm_hour, 14);
    EXPECT_EQ(local.tm_isdst, 1);

    uint32_t dst = 0;
    char zone[255], start[255], end[255];
    int32_t startHour = -1, endHour = -1;
    // Every output of get_tz is filled here, unlike in zoneText().
    time_control_get_tz(m_control, zone, &dst, start, &startHour, end, &endHour);
    EXPECT_STREQ(zone, "GMT+1");
    EXPECT_EQ(dst, 1u);
    EXPECT_EQ(startHour, 2);
    EXPECT_EQ(endHour, 3);
    // Dates in the last week of their month come back as this year's same
    // dates: the last such weekday.
    std::string const year = std::to_string(get_current_year());
    EXPECT_EQ(std::string(start), "31.03." + year);
    EXPECT_EQ(std::string(end), "27.10." + year);
}

TEST_F(TimeControlTest, UnreadableDaylightDateFailsAndKeepsTheFile)
{
    ASSERT_EQ(time_control_init(m_control), 0);
    ASSERT_EQ(time_control_set_tz(m_control, "GMT+2", 0, "", 0, "", 0), 0);
    std::string const before = TempDirectory::read(file(kTimeZoneFilePath));
    // "31" has no month, so the call fails; the file and TZ keep GMT+2, which TZ writes as
    // <GMT+2>-2.
    EXPECT_EQ(time_control_set_tz(m_control, "GMT+3", 1, "31", 2, "27.10", 3), 1);
    EXPECT_EQ(TempDirectory::read(file(kTimeZoneFilePath)), before);
    EXPECT_STREQ(std::getenv("TZ"), "<GMT+2>-2");
    // Two Mondays of the last week of March: no file can be made of one rule.
    EXPECT_EQ(time_control_set_tz(m_control, "GMT+3", 1, "25.03.2024", 2, "31.03.2025", 3), 1);
    EXPECT_EQ(TempDirectory::read(file(kTimeZoneFilePath)), before);
}

TEST_F(TimeControlTest, ClockSetByHandKeepsWhatIsNotGiven)
{
    ASSERT_EQ(time_control_init(m_control), 0);
    ::setenv("TZ", "<GMT-5>+5", 1);
    // Overrides the GMT0 that init exported, so the code and local() both read times five hours
    // west.
    tzset();

    auto local = [](time_t t) {
        struct tm out{};
        localtime_r(&t, &out);
        return out;
    };
    // Today's date, to compare with a setting that gives only a time.
    struct tm const today = local(::time(nullptr));

    // An empty date keeps today's date and sets only the time.
    ASSERT_EQ(time_control_set_time(m_control, "", "12:34:56"), 0);
    ASSERT_EQ(clockSettings().size(), 1u);
    // clockSettings() returns every setting made so far, so back() is the latest.
    struct tm set = local(clockSettings().back());
    EXPECT_EQ(set.tm_year, today.tm_year);
    EXPECT_EQ(set.tm_yday, today.tm_yday);
    EXPECT_EQ(set.tm_hour, 12);
    EXPECT_EQ(set.tm_min, 34);
    EXPECT_EQ(set.tm_sec, 56);
    EXPECT_EQ(m_control.time.instance->source, uint32_t(TIME_SOURCE_MANUAL));

    // Date and time are read as local time five hours west, so 07:08:09 becomes 12:08:09 UTC.
    ASSERT_EQ(time_control_set_time(m_control, "24.12.2030", "07:08:09"), 0);
    EXPECT_EQ(clockSettings().back(), time_t(1924344489));  // 12:08:09 UTC

    // A time that does not parse still sets the date. The checks cover year 131 (2031 minus 1900),
    // month 1 (February, counting from 0) and day 1.
    ASSERT_EQ(time_control_set_time(m_control, "01.02.2031", "not a time"), 0);
    set = local(clockSettings().back());
    EXPECT_EQ(set.tm_year, 131);
    EXPECT_EQ(set.tm_mon, 1);
    EXPECT_EQ(set.tm_mday, 1);

    // Neither text usable: chronyd is stopped, the clock left alone.
    m_programs.clear();
    ASSERT_EQ(time_control_set_time(m_control, "", ""), 0);
    ASSERT_EQ(time_control_set_time(m_control, "1.2", "12:00"), 0);
    // Only three settings exist, so the last two calls set no clock, yet each still stopped
    // chronyd.
    EXPECT_EQ(clockSettings().size(), 3u);
    EXPECT_EQ(m_programs.calls(), (Calls{stopCall(), stopCall()}));
}

TEST_F(TimeControlTest, NtpOnAndOffMoveTheConfigurationBetweenItsFiles)
{
    ASSERT_EQ(time_control_init(m_control), 0);
    // Turning NTP on writes ntp.conf, removes the saved file and restarts chronyd; a period of
    // 1000 is stored as 512.
    ASSERT_EQ(time_control_use_ntp(m_control, "10.0.0.5", 1000), 0);
    EXPECT_TRUE(std::filesystem::exists(file(kNtpConfPath)));
    EXPECT_FALSE(std::filesystem::exists(file(kNtpSavePath)));
    EXPECT_EQ(m_programs.calls(), (Calls{stopCall(), {"chronyd", "-f", file(kNtpRunConfPath)}}));
    uint32_t use = 0;
    char server[46];
    int32_t period = 0;
    time_control_check_ntp(m_control, &use, server, sizeof server, &period);
    EXPECT_EQ(use, 1u);
    EXPECT_STREQ(server, "10.0.0.5");
    EXPECT_EQ(period, 512);

    m_programs.clear();
    // Saving with NTP off moves the configuration to the saved file and leaves chronyd alone; a
    // period of 0 comes back as 32, the floor of 2^5.
    ASSERT_EQ(time_control_save_ntp(m_control, "10.0.0.6", 0), 0);
    EXPECT_FALSE(std::filesystem::exists(file(kNtpConfPath)));
    EXPECT_TRUE(std::filesystem::exists(file(kNtpSavePath)));
    EXPECT_TRUE(m_programs.calls().empty());
    time_control_check_ntp(m_control, &use, server, sizeof server, &period);
    EXPECT_EQ(use, 0u);
    EXPECT_STREQ(server, "10.0.0.6");
    EXPECT_EQ(period, 32);

    // The next start finds the kept server with NTP off.
    DaemonControl restarted;
    // A second control reads the files afresh, so what it finds rests on the files alone.
    ASSERT_EQ(time_control_init(restarted), 0);
    time_control_check_ntp(restarted, &use, server, sizeof server, &period);
    EXPECT_EQ(use, 0u);
    EXPECT_STREQ(server, "10.0.0.6");

    // The time_control_ calls return 0 on success and 1 on failure, the reverse of the config
    // functions.
    ASSERT_EQ(time_control_try_ntp(m_control), 1);  // no ntp.conf any more
    m_programs.add("chronyd", "exit 1");
    // chronyd now exits 1, so use_ntp fails.
    EXPECT_EQ(time_control_use_ntp(m_control, "10.0.0.5", 64), 1);
    // chronyd did not start: NTP stays off with the kept server.
    time_control_check_ntp(m_control, &use, server, sizeof server, &period);
    EXPECT_EQ(use, 0u);
    EXPECT_STREQ(server, "10.0.0.6");
    EXPECT_EQ(period, 32);
    // The failed attempt leaves no ntp.conf behind.
    EXPECT_FALSE(std::filesystem::exists(file(kNtpConfPath)));
    DaemonControl afterFailure;
    ASSERT_EQ(time_control_init(afterFailure), 0);
    time_control_check_ntp(afterFailure, &use, server, sizeof server, &period);
    EXPECT_EQ(use, 0u);
    EXPECT_STREQ(server, "10.0.0.6");
}

// A new server that chronyd cannot start with leaves it running with the
// server it had.
TEST_F(TimeControlTest, NtpServerThatChronydCannotUseLeavesTheOldOne)
{
    ASSERT_EQ(time_control_init(m_control), 0);
    ASSERT_EQ(time_control_use_ntp(m_control, "10.0.0.5", 1000), 0);
    m_programs.clear();
    // This chronyd fails only when the file given after -f, its second argument, mentions
    // 10.0.0.7.
    m_programs.add("chronyd", "grep -q 10.0.0.7 \"$2\" && exit 1; exit 0");
    // The new server fails, so the old configuration is put back and chronyd started on it again.
    EXPECT_EQ(time_control_use_ntp(m_control, "10.0.0.7", 64), 1);
    uint32_t use = 0;
    char server[46];
    int32_t period = 0;
    time_control_check_ntp(m_control, &use, server, sizeof server, &period);
    EXPECT_EQ(use, 1u);
    EXPECT_STREQ(server, "10.0.0.5");
    EXPECT_EQ(period, 512);
    // The failed switch does not create the saved file.
    EXPECT_FALSE(std::filesystem::exists(file(kNtpSavePath)));
    Calls const chronyd{{"chronyd", "-f", file(kNtpRunConfPath)}};
    Calls started;
    for (auto const& call : m_programs.calls())
        if (call.front() == "chronyd")
            started.push_back(call);
    // Both starts use the same run path; only its content differs between them.
    EXPECT_EQ(started, (Calls{chronyd[0], chronyd[0]})) << "the new server, then the old one";
    std::ifstream running(file(kNtpRunConfPath));
    std::string first;
    std::getline(running, first);
    // After the fallback, the run copy holds the old server again.
    EXPECT_EQ(first, "server 10.0.0.5 iburst trust minpoll 7 maxpoll 9");
}

TEST_F(TimeControlTest, NtpStateFollowsChronydAndCountsChanges)
{
    ASSERT_EQ(time_control_init(m_control), 0);
    // Changes are counted relative to what init left.
    uint32_t const counted = m_control.changes.datetimeParameters;
    // Before NTP is in use, checking for updates leaves the state unused and counts no change.
    ASSERT_EQ(time_control_check_updates(m_control), 0);
    EXPECT_EQ(m_control.time.ntpState, uint32_t(NTP_STATE_UNUSED));
    EXPECT_EQ(m_control.changes.datetimeParameters, counted);

    ASSERT_EQ(time_control_use_ntp(m_control, "10.0.0.5", 64), 0);
    // Each step binds a peer answering with the given leap, or none, then checks for updates. The
    // count is taken from the start and rises only when the state differs from the step before, so
    // the repeated synchronised step stays at 1.
    struct Step {
        int leap;  // -1: no daemon
        uint32_t state;
        uint32_t changes;
    } const steps[] = {
        {0, NTP_STATE_SYNCHRONISED, 1}, {0, NTP_STATE_SYNCHRONISED, 1},
        {3, NTP_STATE_NOT_SYNCHRONISED, 2}, {-1, NTP_STATE_UNUSED, 3},
        {1, NTP_STATE_NOT_SYNCHRONISED, 4},
    };
    for (Step const& s : steps) {
        std::unique_ptr<chronytest::ScriptedChronyd> peer;
        if (s.leap >= 0) {
            chronytest::ReplyFields fields;
            fields.leap = uint16_t(s.leap);
            peer = std::make_unique<chronytest::ScriptedChronyd>(
                file(kChronydSocketPath),
                [fields](chronytest::ReceivedRequest const& r, int) {
                    return std::vector<std::string>{chronytest::reply(r, fields)};
                });
            ASSERT_TRUE(peer->ready());
        }
        ASSERT_EQ(time_control_check_updates(m_control), 0);
        EXPECT_EQ(m_control.time.ntpState, s.state) << s.leap;
        EXPECT_EQ(m_control.changes.datetimeParameters, counted + s.changes) << s.leap;
    }

    // Without the time part chronyd is not asked.
    time_control_close(m_control);
    ASSERT_EQ(time_control_check_updates(m_control), 0);
    EXPECT_EQ(m_control.time.ntpState, uint32_t(NTP_STATE_UNUSED));
}

TEST_F(TimeControlTest, RecordFilledFromTheRunningSystem)
{
    ASSERT_EQ(time_control_init(m_control), 0);
    ASSERT_EQ(time_control_set_tz(m_control, "GMT-5", 1, "10.03.2024", 2, "03.11.2024", 2), 0);
    // A period of 100000 is stored as 65536, the largest power of two not above it.
    ASSERT_EQ(time_control_use_ntp(m_control, "10.0.0.5", 100000), 0);
    datetime_params_t record;
    // Filled with 0x55, so any field the call left unset would show.
    std::memset(&record, 0x55, sizeof record);
    fill_datetime_params(m_control, record);
    EXPECT_EQ(record.useNtp, 1);
    EXPECT_STREQ(record.ntpServerAddress, "10.0.0.5");
    EXPECT_EQ(int32_t(record.ntpSyncPeriod), 65536);
    EXPECT_STREQ(record.timeZone, "GMT-5");
    EXPECT_EQ(record.isDaylightSavingEnabled, 1);
    EXPECT_EQ(int32_t(record.daylightSavingStartHour), 2);
    EXPECT_EQ(int32_t(record.daylightSavingStopHour), 2);
    // Second Sunday of March, first of November this year.
    int const year = get_current_year();
    // substr(2) skips the day, so only month and year are compared; the year is the current one.
    EXPECT_EQ(std::string(record.daylightSavingStartDate).substr(2), ".03." + std::to_string(year));
    EXPECT_EQ(std::string(record.daylightSavingStopDate).substr(2), ".11." + std::to_string(year));

    // Starting values outside the valid range, so a field sscanf did not fill would fail the
    // checks.
    unsigned day = 0, month = 0, yearRead = 0, hour = 99, minute = 99, second = 99;
    EXPECT_EQ(std::sscanf(record.date, "%2u.%2u.%4u", &day, &month, &yearRead), 3);
    // dd.mm.yyyy is ten characters, so the day and month must be zero-padded.
    EXPECT_EQ(std::strlen(record.date), 10u);
    EXPECT_EQ(int(yearRead), year);
    EXPECT_EQ(std::sscanf(record.time, "%2u:%2u:%2u", &hour, &minute, &second), 3);
    EXPECT_EQ(std::strlen(record.time), 8u);
    EXPECT_LT(hour, 24u);

    ASSERT_EQ(time_control_set_tz(m_control, "GMT", 0, "", 0, "", 0), 0);
    ASSERT_EQ(time_control_save_ntp(m_control, "0.0.0.0", 0), 0);
    fill_datetime_params(m_control, record);
    EXPECT_EQ(record.isDaylightSavingEnabled, 0);
    EXPECT_STREQ(record.daylightSavingStartDate, "");
    EXPECT_STREQ(record.daylightSavingStopDate, "");
    EXPECT_EQ(int32_t(record.daylightSavingStartHour), 0);
    EXPECT_EQ(record.useNtp, 0);
    EXPECT_STREQ(record.ntpServerAddress, "0.0.0.0");
}

datetime_params_t record(uint8_t useNtp, const char* date, const char* time)
{
    datetime_params_t r{};
    r.useNtp = useNtp;
    std::strcpy(r.ntpServerAddress, "10.0.0.8");
    r.ntpSyncPeriod = 300;
    std::strcpy(r.date, date);
    std::strcpy(r.time, time);
    std::strcpy(r.timeZone, "GMT+3");
    return r;
}

TEST_F(TimeControlTest, RecordAppliedByHandOrThroughNtp)
{
    ASSERT_EQ(time_control_init(m_control), 0);
    // Applying by hand sets the zone, stops chronyd, sets the clock, writes the hardware clock,
    // and keeps the NTP settings in the saved file, with 300 stored as 256.
    ASSERT_EQ(apply_datetime_params(m_control, record(0, "01.01.2030", "00:00:00")), 0);
    EXPECT_EQ(zoneText(), "GMT+3");
    EXPECT_EQ(m_programs.calls(), (Calls{stopCall(), {"hwclock", "-w", "-u"}}));
    EXPECT_EQ(clockSettings(), std::vector<time_t>{1893445200});  // 21:00 UTC the day before
    EXPECT_TRUE(std::filesystem::exists(file(kNtpSavePath)));
    EXPECT_EQ(m_control.time.period, 256);

    m_programs.clear();
    // With NTP on, the empty date and time set no clock; chronyd is restarted instead.
    ASSERT_EQ(apply_datetime_params(m_control, record(1, "", "")), 0);
    EXPECT_EQ(m_programs.calls(), (Calls{stopCall(), {"chronyd", "-f", file(kNtpRunConfPath)}}));
    EXPECT_EQ(m_control.time.useNtp, 1u);
    EXPECT_EQ(clockSettings().size(), 1u);

    datetime_params_t badZone = record(0, "", "");
    std::strcpy(badZone.timeZone, "UTC");
    m_programs.clear();
    // A bad zone fails before any program is run.
    EXPECT_EQ(apply_datetime_params(m_control, badZone), 1);
    EXPECT_TRUE(m_programs.calls().empty());

    m_programs.add("hwclock", "exit 1");
    // A failing hwclock makes the manual apply fail.
    EXPECT_EQ(apply_datetime_params(m_control, record(0, "", "")), 1);
}

// A factory reset closes the time part and starts it again; while it is
// closed the operations that need the time library fail.
TEST_F(TimeControlTest, ClosedTimePartRefusesAndStartsAgain)
{
    // The part runs init and close of the time part on m_control.
    SysMngTimePart part(m_control);
    ASSERT_EQ(part.init(), 0);
    // After close the instance is gone and the zone text is empty.
    part.close();
    EXPECT_FALSE(m_control.time.instance);
    EXPECT_EQ(m_control.time.zone.posix[0], '\0');
    EXPECT_EQ(time_control_set_time(m_control, "01.01.2030", "00:00:00"), 1);
    EXPECT_EQ(time_control_use_ntp(m_control, "10.0.0.5", 64), 1);
    EXPECT_EQ(time_control_save_ntp(m_control, "10.0.0.5", 64), 1);
    EXPECT_EQ(time_control_sync_rtc(m_control), 1);
    // None of the refused calls set the clock.
    EXPECT_TRUE(clockSettings().empty());
    ASSERT_EQ(part.init(), 0);
    // After init again, syncing the RTC succeeds.
    EXPECT_EQ(time_control_sync_rtc(m_control), 0);
}

// The factory reset closes the time part, removes every settings file with
// the NTP configuration and the zone file among them, and starts the part
// again on what is left: NTP off, no server, GMT.
TEST_F(TimeControlTest, FactoryResetStartsTheTimePartAfresh)
{
    m_programs.add("find", "exec /usr/bin/find \"$@\"");
    SysMngProgramRunner runner;
    SysMngTimePart part(m_control);
    // The reset reaches the runner and the time part through these pointers.
    m_control.commands = &runner;
    m_control.timePart = &part;
    ASSERT_EQ(part.init(), 0);
    ASSERT_EQ(time_control_use_ntp(m_control, "10.0.0.5", 64), 0);
    ASSERT_EQ(time_control_set_tz(m_control, "GMT+3", 0, "", 0, "", 0), 0);
    ASSERT_TRUE(std::filesystem::exists(file(kTimeZoneFilePath)));

    ASSERT_EQ(sysmng_params_reset(m_control), 0);
    // The configuration directory is left empty.
    EXPECT_TRUE(std::filesystem::is_empty(file("/mnt/conf")));
    // The part was started again, so the instance exists.
    ASSERT_TRUE(m_control.time.instance);
    EXPECT_EQ(m_control.time.useNtp, 0u);
    EXPECT_STREQ(m_control.time.server, "0.0.0.0");
    EXPECT_EQ(m_control.time.period, 0);
    EXPECT_EQ(zoneText(), "GMT");
    EXPECT_STREQ(std::getenv("TZ"), "GMT0");
}

TEST_F(TimeControlTest, UptimeIsTheFirstNumberOfProcUptime)
{
    // The uptime is the whole part of the first number. The first field needs a fraction and a
    // second field must follow; otherwise the result is 1 and the seconds stay 0.
    struct Case {
        const char* content;
        int result;
        uint32_t seconds;
    } const cases[] = {
        {"12345.67 54321.09\n", 0, 12345},
        {"0.00 0.00", 0, 0},
        {"12345 54321", 1, 0},
        {"12345.67", 1, 0},
        {"", 1, 0},
    };
    for (Case const& c : cases) {
        write(kUptimePath, c.content);
        uint32_t seconds = 0;
        EXPECT_EQ(time_control_get_uptime(&seconds), c.result) << c.content;
        EXPECT_EQ(seconds, c.seconds) << c.content;
    }
    std::filesystem::remove(file(kUptimePath));
    // A missing file with a null output gives 1.
    EXPECT_EQ(time_control_get_uptime(nullptr), 1);
}

TEST_F(TimeControlTest, DateAndTimeNowInTheLocalZone)
{
    ::setenv("TZ", "<GMT+14>-14", 1);
    // Fourteen hours east, the far end of the accepted zones.
    tzset();
    uint32_t year = 0, month = 0, day = 0, hour = 99, minute = 99, second = 99;
    ASSERT_EQ(time_control_get_date(&year, &month, &day), 0);
    ASSERT_EQ(time_control_get_time(&hour, &minute, &second), 0);
    // Local time worked out independently, as now plus 14 hours read as UTC; minutes and seconds
    // are not compared.
    time_t const ahead = ::time(nullptr) + 14 * 3600;
    struct tm utc{};
    gmtime_r(&ahead, &utc);
    EXPECT_EQ(year, uint32_t(utc.tm_year + 1900));
    EXPECT_EQ(month, uint32_t(utc.tm_mon + 1));
    EXPECT_EQ(day, uint32_t(utc.tm_mday));
    EXPECT_EQ(hour, uint32_t(utc.tm_hour));
}

}  // namespace
