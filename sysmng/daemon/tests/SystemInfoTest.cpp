// The readers of the system information on fixture files under a scratch
// root, and the sensors on the simulated board; the process scan on a
// "/proc" made of fixtures.

#include "SysMngProcesses.h"
#include "SysMngSystemInfo.h"

#include "bvtest/ScopedRoot.h"
#include "simboard/SimBoard.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// Fixture with a scratch root holding tmp, etc and proc. write creates any parent folders and
// truncates the file, so each case replaces the previous case's fixture.
class SystemInfoTest : public ::testing::Test
{
protected:
    void write(std::string const& file, std::string const& text) const
    {
        std::filesystem::create_directories(std::filesystem::path(m_root.path(file)).parent_path());
        std::ofstream(m_root.path(file), std::ios::binary | std::ios::trunc) << text;
    }

    ScopedRoot m_root{"tmp", "etc", "proc"};
};

TEST_F(SystemInfoTest, VersionTextFromTheVersionsFile)
{
    struct Case {
        const char* file;
        int factory;
        const char* version;
    };
    // The version is MAJOR.MIDDLE.MINOR, with missing parts as 0, the last duplicate key winning,
    // CR tolerated and values copied literally. A value is cut to 15 characters. TAG is used only
    // when no number key has a value. factory appends (Factory), and with neither key the result
    // is empty or Factory alone.
    Case const cases[] = {
        {"SW_VERSION_MAJOR=3\n", 0, "3.0.0"},
        {"SW_VERSION_MAJOR=3\r\nSW_VERSION_MIDDLE=12\r\nSW_VERSION_MINOR=7\r\n", 0, "3.12.7"},
        {"SW_VERSION_MINOR=4\nSW_VERSION_MINOR=5\nTAG=build-7\n", 1, "0.0.5 (Factory)"},
        {"TAG=build-7\n", 0, "build-7"},
        {"TAG=build-7\n", 1, "build-7 (Factory)"},
        {"OTHER=1\n", 0, ""},
        {"", 1, "Factory"},
        {"SW_VERSION_MAJOR=%s%n\n", 0, "%s%n.0.0"},
        // A key without a value is no key.
        {"SW_VERSION_MAJOR=\nSW_VERSION_MIDDLE=\nTAG=x\n", 0, "x"},
        {"SW_VERSION_MAJOR=1234567890123456789\n", 0, "123456789012345.0.0"},
    };
    for (Case const& c : cases) {
        write("etc/versions", c.file);
        // "stale" shows the output is overwritten on every success, including the empty result.
        char version[255] = "stale";
        EXPECT_EQ(get_version_info(version, sizeof version, c.factory), 0) << c.file;
        EXPECT_STREQ(version, c.version) << c.file;
    }
    // A 4-byte buffer too small for build-7 still succeeds but yields an empty string, not a cut
    // one. A missing file or a null buffer returns 1.
    char small[4] = "";
    write("etc/versions", "TAG=build-7\n");
    EXPECT_EQ(get_version_info(small, sizeof small, 0), 0);
    EXPECT_STREQ(small, "");
    std::filesystem::remove(m_root.path("etc/versions"));
    EXPECT_EQ(get_version_info(small, sizeof small, 0), 1);
    EXPECT_EQ(get_version_info(nullptr, 4, 0), 1);
}

TEST_F(SystemInfoTest, HostNameIsTheFirstLineCutToTheBuffer)
{
    // With no hostname file the call returns 1. Otherwise the first line, without its CR, is cut
    // to the buffer, so decoder-1 into 8 bytes leaves decoder.
    char name[8] = "";
    EXPECT_EQ(get_hostname_info(name, sizeof name), 1);
    write("etc/hostname", "decoder-1\nsecond\n");
    EXPECT_EQ(get_hostname_info(name, sizeof name), 0);
    EXPECT_STREQ(name, "decoder");
    write("etc/hostname", "dec\r\n");
    EXPECT_EQ(get_hostname_info(name, sizeof name), 0);
    EXPECT_STREQ(name, "dec");
}

TEST_F(SystemInfoTest, BootModeAndPartitionFromTheKernelCommandLine)
{
    struct Case {
        const char* cmdline;
        int result;
        int mode;
        int partition;
    };
    // For a UBI root, ubi.mtd selects mode and partition: rootfs_a gives 0/3, rootfs_b 1/4,
    // rootfs_factory 2/2. A RAM root takes its mode from ubi_part or nfs_root with partition 7,
    // and an NFS root gives 3/8. Other roots, unknown mtd names, missing keys and keys merely
    // ending in root fail.
    Case const cases[] = {
        {"console=ttyS0 root=ubi0:rootfs ubi.mtd=rootfs_b rw", 0, 1, 4},
        {"root=ubi0:rootfs ubi.mtd=rootfs_a", 0, 0, 3},
        {"root=ubi0:rootfs ubi.mtd=rootfs_factory quiet", 0, 2, 2},
        {"root=/dev/ram0 ubi_part=rootfs_b", 0, 1, 7},
        {"root=/dev/ram0 nfs_root=10.0.0.1:/srv", 0, 3, 7},
        {"root=/dev/nfs nfsroot=10.0.0.1:/srv", 0, 3, 8},
        {"root=/dev/mmcblk0p2 rootwait", 1, -1, -1},
        {"root=ubi0:rootfs ubi.mtd=conf", 1, -1, -1},
        {"root=ubi0:rootfs", 1, -1, -1},
        {"root=/dev/ram0", 1, -1, -1},
        {"console=ttyS0 myroot=/dev/nfs", 1, -1, -1},
        {"", 1, -1, -1},
    };
    for (Case const& c : cases) {
        int mode = -1, partition = -1;
        EXPECT_EQ(sysmng_parse_cmdline(c.cmdline, &mode, &partition), c.result) << c.cmdline;
        if (c.result == 0) {
            EXPECT_EQ(mode, c.mode) << c.cmdline;
            EXPECT_EQ(partition, c.partition) << c.cmdline;
        }
    }
    // get_boot_mode reads proc/cmdline under the root, and a missing or empty file gives 1.
    // print_boot_mode names the mode and falls back to Unknown for 4.
    int mode = -1;
    EXPECT_EQ(get_boot_mode(&mode), 1);
    write("proc/cmdline", "");
    EXPECT_EQ(get_boot_mode(&mode), 1);
    write("proc/cmdline", "root=ubi0:rootfs ubi.mtd=rootfs_b\n");
    EXPECT_EQ(get_boot_mode(&mode), 0);
    EXPECT_EQ(mode, 1);
    EXPECT_STREQ(print_boot_mode(mode), "NAND B");
    EXPECT_STREQ(print_boot_mode(3), "Network");
    EXPECT_STREQ(print_boot_mode(4), "Unknown");
    EXPECT_STREQ(print_part_name(8), "nfs");
    EXPECT_STREQ(print_part_name(-1), "Unknown");
}

TEST_F(SystemInfoTest, RootPartitionFromTheMountedFileSystem)
{
    struct Case {
        const char* cmdline;
        const char* mounts;
        int result;
        int root;
    };
    // The root partition comes from the proc/mounts line mounted on /, and that line must agree
    // with how the cmdline booted. A RAM root with ubi_part=rootfs_a gives 3, and one with
    // nfs_root gives 8. A mismatched device, a foreign device, or a malformed line anywhere gives
    // 1.
    Case const cases[] = {
        {"root=ubi0:rootfs ubi.mtd=rootfs_b", "proc /proc proc rw 0 0\nubi0:rootfs / ubifs rw 0 0\n",
         0, 4},
        {"root=/dev/ram0 ubi_part=rootfs_a", "rootfs / rootfs rw 0 0\n", 0, 3},
        {"root=/dev/ram0 nfs_root=x", "rootfs / rootfs rw 0 0\n", 0, 8},
        {"root=/dev/nfs", "10.0.0.1:/srv / nfs rw 0 0\n", 0, 8},
        {"root=/dev/nfs", "ubi0:rootfs / ubifs rw 0 0\n", 1, -1},
        {"root=ubi0:rootfs ubi.mtd=rootfs_a", "/dev/sda1 / ext4 rw 0 0\n", 1, -1},
        {"root=ubi0:rootfs ubi.mtd=rootfs_a", "broken line\nubi0:rootfs / ubifs rw 0 0\n", 1, -1},
    };
    for (Case const& c : cases) {
        write("proc/cmdline", c.cmdline);
        write("proc/mounts", c.mounts);
        int mode = -1, partition = -1, root = -1;
        EXPECT_EQ(get_boot_info(&mode, &partition, &root), c.result) << c.mounts;
        if (c.result == 0) {
            EXPECT_EQ(root, c.root) << c.mounts;
        }
    }
}

TEST_F(SystemInfoTest, FreeSpaceOfTheFolder)
{
    // A missing folder or a null path yields 0 free bytes rather than a separate error code.
    EXPECT_GT(get_free_space("/tmp"), 0u);
    EXPECT_EQ(get_free_space("/missing"), 0u);
    EXPECT_EQ(get_free_space(nullptr), 0u);
}

TEST(FreeSpace, LargeFileSystemsSaturateInsteadOfWrapping)
{
    struct Case {
        unsigned long long blockSize, blocks;
        uint32_t bytes;
    };
    // Bytes are blockSize times blocks, capped at 0xFFFFFFFF; for example, 4096 × 1048575 =
    // 4294963200 still fits.
    Case const cases[] = {
        {4096, 1000, 4096000u},
        {4096, 1048575, 4294963200u},
        {4096, 1048576, 0xFFFFFFFFu},           // 4 GiB would wrap to 0
        {4096, 1048577, 0xFFFFFFFFu},           // and this to 4096
        {1ull << 32, 1ull << 32, 0xFFFFFFFFu},  // beyond 64 bits
        {4096, 0, 0u},
    };
    for (Case const& c : cases)
        EXPECT_EQ(sysmng_saturated_bytes(c.blockSize, c.blocks), c.bytes) << c.blocks;
}

class SensorTest : public ::testing::Test
{
protected:
    // ASSERT in SetUp skips the test body when the simulated board can't be installed.
    void SetUp() override { ASSERT_TRUE(m_board.install()); }
    simboard::SimBoard m_board;
};

TEST_F(SensorTest, TemperaturesFromTheI2cSensorAndTheThermalZone)
{
    // Sensors 0 and 1 read registers 1 and 0 of the I2C sensor in whole degrees. Sensor 2 reads
    // the SoC temperature in millidegrees, truncated so 47999 gives 47. Index 3 is refused.
    m_board.setI2cRegister(simboard::kTemperatureSensor, 1, 61);
    m_board.setI2cRegister(simboard::kTemperatureSensor, 0, 39);
    m_board.setSocTemperature(47999);
    int value = 0;
    EXPECT_EQ(get_board_temp(0, &value), 0);
    EXPECT_EQ(value, 61);
    EXPECT_EQ(get_board_temp(1, &value), 0);
    EXPECT_EQ(value, 39);
    EXPECT_EQ(get_board_temp(2, &value), 0);
    EXPECT_EQ(value, 47);
    EXPECT_EQ(get_board_temp(3, &value), 1);

    // Empty, newline-only, trailing-garbage and non-numeric thermal text each give 1.
    for (const char* text : {"", "\n", "47x\n", "abc"}) {
        m_board.setThermalText(text);
        EXPECT_EQ(get_board_temp(2, &value), 1) << text;
    }
    // A NACK from the I2C sensor makes the read fail with 1.
    m_board.setI2cNack(simboard::kTemperatureSensor, true);
    EXPECT_EQ(get_board_temp(0, &value), 1);
}

TEST_F(SensorTest, FanSpeedFromCountAndPeriod)
{
    struct Case {
        uint8_t count;
        uint8_t period;
        int result;
        int speed;
    };
    Case const cases[] = {
        {0x40, 0x40, 0, 2900},  // 59 * 64 / 128 = 29
        {200, 1, 0, 5900},      // capped at 59
        {0, 10, 0, 0},
        {10, 0, 1, 0},          // no division by a zero period
    };
    for (Case const& c : cases) {
        // Registers 0x4C and 0x4D carry the count and period. The result is reported times 100, so
        // 29 comes back as 2900.
        m_board.setI2cRegister(simboard::kTemperatureSensor, 0x4C, c.count);
        m_board.setI2cRegister(simboard::kTemperatureSensor, 0x4D, c.period);
        int speed = -1;
        EXPECT_EQ(get_fan_speed(&speed), c.result) << int(c.count) << "/" << int(c.period);
        if (c.result == 0) {
            EXPECT_EQ(speed, c.speed);
        }
    }
}

// Builds a fake /proc under the scratch root. Each process gets a cmdline, a status whose NSpid is
// its pid alone, and an ns/pid symlink to a real namespace link of this process.
class ProcessScanTest : public SystemInfoTest
{
protected:
    // A process of this test's own PID namespace, numbered as this
    // namespace numbers it, unless `space` names another namespace's link
    // (empty: none).
    void addProcess(pid_t pid, std::string const& cmdline,
                    std::string const& space = "/proc/self/ns/pid")
    {
        std::string const folder = "proc/" + std::to_string(pid);
        write(folder + "/cmdline", cmdline);
        write(folder + "/status", "Name:\tx\nNSpid:\t" + std::to_string(pid) + "\n");
        std::filesystem::create_directories(m_root.path(folder + "/ns"));
        if (!space.empty())
            std::filesystem::create_symlink(space, m_root.path(folder + "/ns/pid"));
    }
    std::vector<pid_t> find(const char* name, const char* argument = nullptr)
    {
        // Sorted so the expectations don't depend on the order the scan returns matches.
        std::vector<pid_t> found = sysmng_find_processes(name, argument);
        std::sort(found.begin(), found.end());
        return found;
    }
};

TEST_F(ProcessScanTest, ProcessesMatchByProgramNameAndArgument)
{
    using namespace std::string_literals;
    // cmdline holds NUL-separated arguments, which the s literal keeps. The base name of the first
    // argument must equal the name, so DecoderHostX misses and an empty cmdline never matches. The
    // test's own pid and folders written with a cmdline only (007, 0, 12a, self) are not reported.
    addProcess(100, "/usr/bin/DecoderHost\0/etc/decoder.xml\0/etc/scanner.xml\0"s);
    addProcess(101, "DecoderHost\0"s);
    addProcess(102, "/usr/bin/DecoderHostX\0"s);
    addProcess(103, "/usr/sbin/sysmngd\0-e\0"s);
    addProcess(104, "udhcpc\0-i\0\0eth1\0"s);
    addProcess(105, "");
    addProcess(::getpid(), "/usr/bin/DecoderHost\0"s);
    write("proc/007/cmdline", "DecoderHost");
    write("proc/0/cmdline", "DecoderHost");
    write("proc/12a/cmdline", "DecoderHost");
    write("proc/self/cmdline", "DecoderHost");

    EXPECT_EQ(find("DecoderHost"), (std::vector<pid_t>{100, 101}));
    EXPECT_EQ(find("DecoderHost", "/etc/scanner.xml"), (std::vector<pid_t>{100}));
    EXPECT_EQ(find("DecoderHost", "/etc/none.xml"), (std::vector<pid_t>{}));
    EXPECT_EQ(find("sysmngd", "-e"), (std::vector<pid_t>{103}));
    // The argument scan ends at the first empty argument.
    EXPECT_EQ(find("udhcpc", "eth1"), (std::vector<pid_t>{}));
    EXPECT_EQ(find("udhcpc", "-i"), (std::vector<pid_t>{104}));
    // check_process_by_name returns 1 when any process matches and 0 otherwise.
    EXPECT_EQ(check_process_by_name("sysmngd", nullptr), 1);
    EXPECT_EQ(check_process_by_name("lighttpd", nullptr), 0);
}

// Only the caller's own PID namespace is its to find and stop, by the
// numbers kill() knows: a "/proc" shows the processes of namespaces below
// too, and one of a namespace above numbers them differently.
TEST_F(ProcessScanTest, OnlyProcessesOfTheOwnPidNamespaceUnderItsNumbersMatch)
{
    using namespace std::string_literals;
    struct Case {
        const char* what;
        const char* space;   // the ns/pid link; empty: none
        const char* status;  // null: no status file
        bool found;
    } const cases[] = {
        {"own namespace", "/proc/self/ns/pid", "Name:\tudhcpc\nNSpid:\t57\nNSsid:\t57\n", true},
        {"own namespace, a kernel without NSpid", "/proc/self/ns/pid", "Name:\tudhcpc\nPid:\t57\n",
         true},
        {"another namespace", "/proc/self/ns/net", "Name:\tudhcpc\nNSpid:\t57\n", false},
        {"numbered from a namespace above", "/proc/self/ns/pid",
         "Name:\tudhcpc\nNSpid:\t57\t3\n", false},
        {"namespace unreadable", "", "Name:\tudhcpc\nNSpid:\t57\n", false},
        {"status unreadable", "/proc/self/ns/pid", nullptr, false},
    };
    for (Case const& c : cases) {
        // The folder is removed first because create_symlink fails when the link already exists.
        std::filesystem::remove_all(m_root.path("proc/57"));
        addProcess(57, "udhcpc\0-i\0eth1\0"s, c.space);
        if (c.status)
            write("proc/57/status", c.status);
        else
            std::filesystem::remove(m_root.path("proc/57/status"));
        EXPECT_EQ(find("udhcpc", "eth1"), c.found ? std::vector<pid_t>{57} : std::vector<pid_t>{})
            << c.what;
    }
}

TEST_F(ProcessScanTest, TheScanningProcessNeverFindsItself)
{
    // Names a fake process after this test binary under the test's own pid, so only the exclusion
    // of the scanning process keeps it from matching.
    std::string const self = std::filesystem::read_symlink("/proc/self/exe").filename();
    addProcess(::getpid(), "/usr/sbin/" + self + std::string("\0-e\0", 4));
    EXPECT_EQ(check_process_by_name(self.c_str(), nullptr), 0);
    EXPECT_EQ(check_process_by_name(self.c_str(), "-e"), 0);
}

TEST_F(ProcessScanTest, StopSendsTerminateToEveryMatch)
{
    // The child blocks in pause until a signal arrives. The scan reads the scratch proc, so the
    // child needs its own fake entry to be found.
    pid_t const child = ::fork();
    if (child == 0) {
        ::pause();
        ::_exit(0);
    }
    ASSERT_GT(child, 0);
    addProcess(child, std::string("/usr/bin/DecoderHost\0a.xml\0", 27));
    // No process has the argument b.xml, so nothing is signalled and 0 comes back. Without an
    // argument the child matches, receives SIGTERM, and the call returns 1.
    EXPECT_EQ(kill_process_by_name("DecoderHost", "b.xml"), 0);
    EXPECT_EQ(kill_process_by_name("DecoderHost", nullptr), 1);
    int status = 0;
    // waitpid reaps the child and shows that SIGTERM ended it.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
}

TEST_F(ProcessScanTest, NoProcessFolderFindsNothing)
{
    // A missing proc folder is no error: nothing is found and the result is 0.
    std::filesystem::remove_all(m_root.path("proc"));
    EXPECT_EQ(check_process_by_name("DecoderHost", nullptr), 0);
}

}  // namespace
