// The service's commands as the appliance's programs receive them: stand-ins
// under a scratch root record every argument vector.

#include "DaemonControl.h"
#include "RecordingCommandRunner.h"
#include "SysMngLeds.h"
#include "SysMngSettingsStore.h"
#include "SysMngProgramRunner.h"
#include "SysMngSystemCommands.h"
#include "SysMngUpgradeTool.h"

#include "bvtest/ScopedRoot.h"
#include "bvtest/StandInPrograms.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

using Calls = std::vector<std::vector<std::string>>;

class SystemCommandsTest : public ::testing::Test
{
protected:
    SystemCommandsTest()
    {
        // Programs are added by bare name or by absolute path, and both resolve under the root. A
        // test that needs other behaviour re-adds one with a script body.
        for (const char* program : {"mkdir", "cp", "find", "reboot", "pic_tool", "firmware_update",
                                    "/etc/init.d/S99brevanta"})
            m_programs.add(program);
        // Writes package.bin into mnt/data, the upload folder that the package checks accept.
        std::ofstream(m_root.path("mnt/data/package.bin")) << "package";
    }

    std::string upload(std::string const& name) const { return m_root.path("mnt/data/" + name); }

    ScopedRoot m_root{"tmp", "mnt/data", "mnt/conf"};
    StandInPrograms m_programs{m_root.path("")};
};

TEST_F(SystemCommandsTest, EveryCommandReachesItsProgramAsThisArgumentVector)
{
    std::string const conf = m_root.path("mnt/conf");
    struct Case {
        const char* what;
        std::function<int()> run;
        std::vector<std::string> expected;
    };
    // Paths are built from the scratch root so the expected vectors match exactly what the runner
    // passed. This includes the source "/tmp/a b", which must stay one argument despite its space.
    std::string const package = upload("package.bin");
    Case const cases[] = {
        {"create dir", [&] { return system_create_dir((conf + "/certs").c_str()); },
         {"mkdir", "-p", conf + "/certs"}},
        {"copy", [&] { return system_copy_file("/tmp/a b", (conf + "/x").c_str()); },
         {"cp", "-f", "/tmp/a b", conf + "/x"}},
        {"reboot", [] { return system_reboot(); }, {"reboot"}},
        {"power off", [] { return system_power_off(); }, {"pic_tool", "stop"}},
        {"restart decoder", [] { return system_restart_bvapp(); },
         {"/etc/init.d/S99brevanta", "restart"}},
        {"delete settings", [] { return system_del_configs(); },
         {"find", "-H", conf, "-mindepth", "1", "-delete"}},
        {"led on", [] { return power_led_control_by_pic(1); }, {"pic_tool", "led_on"}},
        {"led off", [] { return power_led_control_by_pic(0); }, {"pic_tool", "led_off"}},
        {"fast check", [&] { return check_package_fast(package.c_str()); },
         {"firmware_update", "--fast-check", package}},
        {"full check", [&] { return check_package_full(package.c_str()); },
         {"firmware_update", "--full-check", package}},
        {"boot flag", [] { return check_boot_flag(); }, {"firmware_update", "--reset-flag"}},
    };
    for (Case const& c : cases) {
        // Clearing before each case makes the recorded calls hold that one command's argument
        // vector alone.
        m_programs.clear();
        EXPECT_EQ(c.run(), 0) << c.what;
        EXPECT_EQ(m_programs.calls(), Calls{c.expected}) << c.what;
    }
}

TEST_F(SystemCommandsTest, ExitStatusDecidesTheResult)
{
    m_programs.add("reboot", "exit 3");
    EXPECT_EQ(system_reboot(), 1);
    SysMngProgramRunner runner;
    EXPECT_EQ(runner.run({"reboot", "now"}), 3);
    m_programs.add("reboot", "kill -TERM $$");
    EXPECT_EQ(runner.run({"reboot"}), -1);
}

TEST_F(SystemCommandsTest, ProgramsResolveOnlyUnderTheRoot)
{
    SysMngProgramRunner runner;
    // The host has these; the scratch root does not.
    EXPECT_EQ(SysMngProgramRunner::resolve("hwclock"), "");
    EXPECT_EQ(runner.run({"hwclock", "--systohc"}), -1);
    EXPECT_EQ(runner.run({"/bin/sh", "-c", "exit 0"}), -1);
    EXPECT_EQ(runner.run({"bin/reboot"}), -1);
    EXPECT_EQ(runner.run({}), -1);
    EXPECT_EQ(SysMngProgramRunner::resolve("reboot"), m_root.path("usr/bin/reboot"));
    EXPECT_EQ(SysMngProgramRunner::resolve("/etc/init.d/S99brevanta"),
              m_root.path("etc/init.d/S99brevanta"));
    // A file that is not executable is no program.
    std::ofstream(m_root.path("usr/bin/notes")) << "#!/bin/sh\n";
    EXPECT_EQ(SysMngProgramRunner::resolve("notes"), "");
    EXPECT_TRUE(m_programs.calls().empty());
}

TEST_F(SystemCommandsTest, FileOperationsChangeTheFilesThemselves)
{
    std::string const a = m_root.path("mnt/conf/a");
    std::string const b = m_root.path("mnt/conf/b");
    std::ofstream(a) << "a";
    std::ofstream(b) << "b";
    EXPECT_EQ(system_move_file(a.c_str(), b.c_str()), 0);
    EXPECT_FALSE(std::filesystem::exists(a));
    EXPECT_EQ(TempDirectory::read(b), "a");
    EXPECT_EQ(system_move_file(a.c_str(), b.c_str()), 1);
    EXPECT_EQ(system_delete_file(b.c_str()), 0);
    EXPECT_EQ(system_delete_file(b.c_str()), 1);
    EXPECT_EQ(system_create_dir(""), 1);
    EXPECT_TRUE(m_programs.calls().empty());
}

TEST_F(SystemCommandsTest, OnlyRegularFilesInsideTheUploadFolderAreUploads)
{
    // An upload must resolve to a regular file inside mnt/data, and a .. that stays inside is
    // accepted. Missing files, directories, a symlink to a file, a path through a linked
    // directory, a .. escape, and relative or empty paths are not.
    std::filesystem::create_directories(m_root.path("mnt/data/sub"));
    std::ofstream(upload("sub/inner.pem")) << "x";
    std::ofstream(upload("other.bin")) << "x";
    std::ofstream(m_root.path("mnt/conf/settings")) << "keep";
    std::filesystem::create_symlink(m_root.path("mnt/conf/settings"), upload("link"));
    std::filesystem::create_directory_symlink(m_root.path("mnt/conf"), upload("conflink"));
    struct Case {
        std::string path;
        bool upload;
    };
    Case const cases[] = {
        {upload("package.bin"), true},
        {upload("sub/inner.pem"), true},
        {upload("sub/../other.bin"), true},
        {upload("missing.bin"), false},
        {upload("sub"), false},
        {upload("link"), false},
        {upload("conflink/settings"), false},
        {upload("../conf/settings"), false},
        {m_root.path("mnt/conf/settings"), false},
        {"package.bin", false},
        {"", false},
    };
    for (Case const& c : cases) {
        std::string canonical;
        EXPECT_EQ(sysmng_upload_file(c.path.c_str(), canonical), c.upload) << c.path;
        // system_delete_upload returns 0 for exactly the accepted paths. By the end, package.bin,
        // sub/inner.pem and other.bin are gone while the link and settings remain.
        EXPECT_EQ(system_delete_upload(c.path.c_str()), c.upload ? 0 : 1) << c.path;
    }
    EXPECT_EQ(TempDirectory::read(m_root.path("mnt/conf/settings")), "keep");
    EXPECT_TRUE(std::filesystem::is_symlink(upload("link")));
    EXPECT_FALSE(std::filesystem::exists(upload("package.bin")));
}

TEST_F(SystemCommandsTest, PackageOutsideTheUploadFolderNeverReachesTheTool)
{
    std::string const outside = m_root.path("mnt/conf/settings");
    std::ofstream(outside) << "keep";
    // The package checks and the upgrade start refuse a path outside the upload folder before
    // running anything, and the tool pointer stays empty.
    EXPECT_EQ(check_package_fast(outside.c_str()), 1);
    EXPECT_EQ(check_package_full(outside.c_str()), 1);
    std::unique_ptr<SysMngToolPipe> tool;
    EXPECT_EQ(system_upgrade_start(outside.c_str(), tool), 1);
    EXPECT_FALSE(tool);
    EXPECT_TRUE(m_programs.calls().empty());
    EXPECT_TRUE(std::filesystem::exists(outside));
}

TEST_F(SystemCommandsTest, PackageNameWithShellCharactersIsOneArgument)
{
    // The name mixes quotes, substitutions, separators and redirections. The recorded vectors show
    // it passed verbatim as one argument, and no file named pwned appears in either folder.
    std::string const name = "p k'g;$(touch pwned)`id`|&>x\"\\*.bin";
    std::ofstream(upload(name)) << "package";
    EXPECT_EQ(check_package_fast(upload(name).c_str()), 0);
    std::unique_ptr<SysMngToolPipe> tool;
    // system_upgrade_start runs the tool with --run-update and hands back the pipe, which
    // system_upgrade_close takes by move. Both calls are recorded in order.
    ASSERT_EQ(system_upgrade_start(upload(name).c_str(), tool), 0);
    EXPECT_EQ(system_upgrade_close(std::move(tool)), 0);
    EXPECT_EQ(m_programs.calls(), (Calls{{"firmware_update", "--fast-check", upload(name)},
                                         {"firmware_update", "--run-update", upload(name)}}));
    EXPECT_FALSE(std::filesystem::exists("pwned"));
    EXPECT_FALSE(std::filesystem::exists(m_root.path("mnt/data/pwned")));
}

TEST_F(SystemCommandsTest, FactoryResetOfTheSettingsStoreRunsThroughTheProgramRunner)
{
    // This stand-in does what the appliance's find does.
    m_programs.add("find", "exec /usr/bin/find \"$@\"");
    std::filesystem::create_directories(m_root.path("mnt/conf/network"));
    std::ofstream(m_root.path("mnt/conf/sysmng_system.conf")) << "x";
    std::ofstream(m_root.path("mnt/conf/network/eth0")) << "x";
    DaemonControl control;
    sysmng_params_init(control);
    control.commands = &sysmng_command_runner();

    EXPECT_EQ(sysmng_params_reset(control), 0);
    EXPECT_EQ(m_programs.calls(),
              (Calls{{"find", "-H", m_root.path("mnt/conf"), "-mindepth", "1", "-delete"}}));
    EXPECT_TRUE(std::filesystem::is_empty(m_root.path("mnt/conf")));
}

TEST_F(SystemCommandsTest, AnInstalledRunnerTakesEveryCommand)
{
    RecordingCommandRunner recording;
    recording.exitStatus = 2;
    sysmng_set_command_runner(&recording);
    EXPECT_EQ(system_reboot(), 1);
    EXPECT_EQ(power_led_control_by_pic(1), 1);
    sysmng_set_command_runner(nullptr);
    EXPECT_EQ(recording.commands, (Calls{{"reboot"}, {"pic_tool", "led_on"}}));
    EXPECT_TRUE(m_programs.calls().empty());
    EXPECT_EQ(system_reboot(), 0);
}

}  // namespace
