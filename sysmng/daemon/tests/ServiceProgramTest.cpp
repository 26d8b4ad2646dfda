// The service as a process: one instance, stopped by "-s", settings kept
// across a restart and a kill in the middle of its saves, the factory reset,
// the firmware upgrade to its reboot, a fatal signal, the decoder
// application's restart request, and what the decoder application reports.

#include "ServiceTestSupport.h"

#include "sysmng/SysMngCommands.h"
#include "sysmng/SysMngProtocol.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace servicetest;

// Any kind of file counts, because the tests check both socket files and settings files: the stat
// call only has to succeed.
bool exists(std::string const& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

// The recorded calls are read again on each use, so polling through eventuallyTrue sees calls made
// later. Whole argument vectors are compared, so a call with extra arguments does not match.
bool called(ApplianceService const& service, std::vector<std::string> const& call)
{
    auto const calls = service.programs().calls();
    return std::find(calls.begin(), calls.end(), call) != calls.end();
}

// The record count comes from dividing the reply size by the record size. For example, a 3-record
// payload gives three names, and integer division drops any partial tail.
std::vector<std::string> streamNames(Client& client)
{
    Reply const listed = client.request(CMD_STREAM_GET);
    std::vector<std::string> names;
    for (std::size_t i = 0; i < listed.data.size() / sizeof(stream_params_t); ++i)
        names.push_back(recordOf<stream_params_t>(listed, i).name);
    return names;
}

// While the service runs, "-e" is refused with exit code 1 and the running pid is kept. Both
// "--stop" and "-s" print the same text and exit with 0, even when the service has already
// stopped.
TEST(ServiceProgram, ASecondStartIsRefusedAndStopEndsTheServiceAndItsSockets)
{
    withService({}, [](ApplianceService& service) {
        std::string output;
        EXPECT_EQ(service.run({"-e"}, &output), 1);
        EXPECT_EQ(output, "Starting service ...\nService is already working\n");
        pid_t const running = service.pid();
        EXPECT_GT(running, 0);

        EXPECT_EQ(service.run({"--stop"}, &output), 0);
        EXPECT_EQ(output, "Stopping service ...\nDone\n");
        // A pid of -1 means that no service process is left.
        EXPECT_EQ(service.pid(), -1);
        EXPECT_FALSE(exists(service.path("/tmp/sysmng_decoder.socket")));
        EXPECT_TRUE(called(service, {"pic_tool", "led_on"}));
        // A second stop, with nothing running, still reports "Done" and exits with 0.
        EXPECT_EQ(service.run({"-s"}, &output), 0);
        EXPECT_EQ(output, "Stopping service ...\nDone\n");

        EXPECT_EQ(service.run({"-h"}, &output), 0);
        EXPECT_NE(output.find("Usage: sysmngd [command]"), std::string::npos);
    });
}

TEST(ServiceProgram, SettingsSurviveARestart)
{
    withService({}, [](ApplianceService& service) {
        {
            Client client;
            ASSERT_EQ(client.request(CMD_STREAM_NEW, udpStream("kept")).ack.result, 1u);
            config_params_t config{};
            std::strcpy(config.name, "night");
            ASSERT_EQ(client.request(CMD_CONFIGURATION_NEW, config).ack.result, 1u);
            // The current block is read first so that every audio field other than volumeBalanced
            // is sent back unchanged.
            decoder_block_t block = recordOf<decoder_block_t>(client.request(CMD_DECODER_GET));
            block.audio.volumeBalanced = 3;
            ASSERT_EQ(client.request(CMD_DECODER_AUDIO_SET, block.audio).ack.result, 1u);
        }
        // The restarted process must rebuild the stream, the configuration and the volume from the
        // saved files alone.
        ASSERT_TRUE(service.stop());
        ASSERT_TRUE(service.start());
        Client client;
        EXPECT_EQ(streamNames(client), std::vector<std::string>{"kept"});
        // One record of this size means exactly one configuration was kept.
        EXPECT_EQ(client.request(CMD_CONFIGURATION_GET).data.size(), sizeof(config_params_t));
        decoder_block_t const block = recordOf<decoder_block_t>(client.request(CMD_DECODER_GET));
        EXPECT_EQ(int32_t(block.audio.volumeBalanced), 3);
    });
}

// Each change is saved in the pass after its answer; a kill at any moment
// leaves the files of the last whole save.
TEST(ServiceProgram, AKillDuringSavesLeavesTheLastWholeSettings)
{
    // The delays of 0, 2000 and 60000 microseconds between the last answer and the kill probe
    // different moments of the save pass. The confirmed count carries over from one round to the
    // next.
    withService({}, [](ApplianceService& service) {
        int confirmed = 0;
        for (int delayUs : {0, 2000, 60000}) {
            {
                Client client;
                for (int i = 0; i < 8; ++i) {
                    Reply const added = client.request(
                        CMD_STREAM_NEW, udpStream("s" + std::to_string(confirmed)));
                    ASSERT_EQ(added.ack.result, 1u);
                    ++confirmed;
                }
                std::this_thread::sleep_for(std::chrono::microseconds(delayUs));
                // SIGKILL cannot be handled, so no save happens at shutdown. Only the saves
                // already finished can survive.
                ASSERT_EQ(::kill(service.pid(), SIGKILL), 0);
            }
            ASSERT_TRUE(ApplianceService::eventuallyTrue([&] { return service.pid() == -1; }));
            ASSERT_TRUE(service.start());
            Client client;
            std::vector<std::string> const names = streamNames(client);
            // The last acknowledged change may still be waiting for its save pass. For example,
            // after 8 adds in the first round, 7 or 8 streams may load.
            ASSERT_GE(int(names.size()), confirmed - 1) << "delay " << delayUs;
            ASSERT_LE(int(names.size()), confirmed);
            for (std::size_t i = 0; i < names.size(); ++i)
                EXPECT_EQ(names[i], "s" + std::to_string(i));
            // The next round continues from what survived. If 15 streams loaded, the next adds are
            // s15 to s22.
            confirmed = int(names.size());
        }
    });
}

TEST(ServiceProgram, AFactoryResetRemovesTheSettingsAndReboots)
{
    withService({}, [](ApplianceService& service) {
        Client client;
        ASSERT_EQ(client.request(CMD_STREAM_NEW, udpStream("gone")).ack.result, 1u);
        // The check waits until the streams file exists, so that its absence after the reset
        // proves the reset removed it.
        ASSERT_TRUE(ApplianceService::eventuallyTrue(
            [&] { return exists(service.path("/mnt/conf/sysmng_streams.conf")); }));
        EXPECT_EQ(client.request(CMD_GENERAL_FACTORY_RESET).ack.result, 1u);
        EXPECT_TRUE(ApplianceService::eventuallyTrue([&] { return called(service, {"reboot"}); }));
        EXPECT_FALSE(exists(service.path("/mnt/conf/sysmng_streams.conf")));
        // The same connection still answers after the reset, and the list it returns is empty.
        EXPECT_TRUE(streamNames(client).empty());
    });
}

// Each case gives the shell text run as firmware_update, whether the request is accepted at once,
// and the status and stage expected when it ends.
struct UpgradeCase {
    const char* name;
    const char* tool;  // the stand-in's shell text
    bool accepted;
    int32_t finalStatus;
    const char* finalStage;
};

class ServiceUpgrade : public ::testing::TestWithParam<UpgradeCase>
{
};

TEST_P(ServiceUpgrade, RunsToItsEndAndAlwaysRemovesThePackage)
{
    UpgradeCase const c = GetParam();
    withService({}, [&](ApplianceService& service) {
        // The firmware_update program is replaced before the request, so the service runs this
        // case's shell text.
        service.programs().add("firmware_update", c.tool);
        std::string const package = service.path("/mnt/data/firmware.pkg");
        ::mkdir(service.path("/mnt/data").c_str(), 0755);
        std::ofstream(package) << "package";
        Client client;
        file_request_t request{};
        // The web module hands over the real path it stored the upload at.
        std::snprintf(request.path, sizeof request.path, "%s", package.c_str());
        Reply const reply = client.request(CMD_GENERAL_FIRMWARE_UPGRADE, request);
        // A file_reply_t comes back whether the upgrade is accepted or refused.
        ASSERT_EQ(reply.data.size(), sizeof(file_reply_t));
        EXPECT_EQ(reply.ack.result, c.accepted ? 1u : 0u);
        EXPECT_STREQ(recordOf<file_reply_t>(reply).status, c.accepted ? "server" : "error");
        EXPECT_STREQ(recordOf<file_reply_t>(reply).message, c.accepted ? "OK" : "ERROR");
        if (c.accepted) {
            // An accepted upgrade first sends the decoder application a close message.
            EXPECT_TRUE(service.waitForDecoderLog(typeOf(CMD_DECODER_CLOSE)));
            EXPECT_TRUE(isErrorReply(client.request(CMD_NETWORK_GET)))
                << "other requests wait for the upgrade";
        }
        // The status is polled until both its code and its stage match. The last status read is
        // printed if they never do.
        upgrade_status_t status{};
        EXPECT_TRUE(ApplianceService::eventuallyTrue(
            [&] {
                status = recordOf<upgrade_status_t>(client.request(CMD_GENERAL_UPGRADE_STATUS_GET));
                return status.status == c.finalStatus &&
                       std::string(status.stage) == c.finalStage;
            },
            8000))
            << status.status << " " << status.stage;
        // The package must go in every case, including a refused fast check.
        EXPECT_TRUE(ApplianceService::eventuallyTrue([&] { return !exists(package); }));
        // A final status of 1 happens only in the Finished case, which must reach 100 percent and
        // then call reboot.
        if (c.finalStatus == 1) {
            EXPECT_EQ(int32_t(status.percent), 100);
            EXPECT_TRUE(ApplianceService::eventuallyTrue(
                [&] { return called(service, {"reboot"}); }, 6000));
        }
    });
}

// Finished exits with 0 and ends at status 1 with stage "Rebooting ...". ToolFails exits with 3
// and keeps its last stage, "Writing", at status 2. FastCheckFails is refused at the request and
// ends at status 2 with an empty stage.
INSTANTIATE_TEST_SUITE_P(
    Cases, ServiceUpgrade,
    ::testing::Values(
        UpgradeCase{"Finished",
                    "case \"$1\" in --run-update) echo '%% 40 %% Writing'; "
                    "echo '%% 100 %% Written';; esac; exit 0",
                    true, 1, "Rebooting ..."},
        UpgradeCase{"ToolFails",
                    "case \"$1\" in --run-update) echo '%% 30 %% Writing'; exit 3;; esac; exit 0",
                    true, 2, "Writing"},
        UpgradeCase{"FastCheckFails", "case \"$1\" in --fast-check) exit 1;; esac; exit 0", false,
                    2, ""}),
    [](auto const& info) { return std::string(info.param.name); });

TEST(ServiceProgram, AFatalSignalRemovesTheSocketsAndHandsThePowerLedBack)
{
    withService({}, [](ApplianceService& service) {
        // The recorded calls are cleared so that the later led_on check can only come from
        // handling the signal, not from the start.
        service.programs().clear();
        // SIGSEGV is sent from outside the service, so the service's handler runs without any real
        // fault.
        ASSERT_EQ(::kill(service.pid(), SIGSEGV), 0);
        EXPECT_TRUE(ApplianceService::eventuallyTrue([&] { return service.pid() == -1; }));
        for (char const* socket : {"/tmp/sysmng_decoder.socket", "/tmp/sysmng_web_plugin.socket",
                                   "/tmp/sysmng_cmd_client.socket"})
            EXPECT_FALSE(exists(service.path(socket))) << socket;
        EXPECT_TRUE(called(service, {"pic_tool", "led_on"}));
    });
}

TEST(ServiceProgram, ARestartRequestRestartsTheDecoderAndStartsItsChannelAgain)
{
    withService({}, [](ApplianceService& service) {
        Client client;
        ASSERT_EQ(client.request(CMD_STREAM_NEW, udpStream("running")).ack.result, 1u);
        // The selection's own channel stop goes out before the start.
        ASSERT_TRUE(service.waitForDecoderLog(typeOf(CMD_STREAM_SET) + " -1 "));
        ASSERT_EQ(client.request(CMD_CHANNEL_START).ack.result, 1u);
        // The log is cleared so that the order check below sees only messages sent after the
        // restart.
        service.clearDecoderLog();
        service.decoderControl("restart");
        EXPECT_TRUE(ApplianceService::eventuallyTrue(
            [&] { return called(service, {"/etc/init.d/S99brevanta", "restart"}); }));
        ASSERT_TRUE(service.waitForDecoderLog(typeOf(CMD_CHANNEL_START), 8000))
            << ::testing::PrintToString(service.decoderLog());
        // If either type is missing, find returns end, and the order check fails unless both are
        // missing.
        std::vector<std::string> const types = loggedTypes(service);
        auto const stream = std::find(types.begin(), types.end(), typeOf(CMD_STREAM_SET));
        auto const start = std::find(types.begin(), types.end(), typeOf(CMD_CHANNEL_START));
        EXPECT_LT(stream, start) << "the channel starts after the stream is pushed";
    });
}

TEST(ServiceProgram, APowerOffRequestOfTheDecoderPowersTheApplianceOff)
{
    withService({}, [](ApplianceService& service) {
        // The check that stop has not been called yet shows that the later call comes from the
        // poweroff request.
        EXPECT_FALSE(called(service, {"pic_tool", "stop"}));
        service.decoderControl("poweroff");
        EXPECT_TRUE(
            ApplianceService::eventuallyTrue([&] { return called(service, {"pic_tool", "stop"}); }));
    });
}

TEST(ServiceProgram, WhatTheDecoderReportsReachesPortsLedsAndChannelStatus)
{
    withService({}, [](ApplianceService& service) {
        Client client;
        ASSERT_EQ(client.request(CMD_STREAM_NEW, udpStream("watched")).ack.result, 1u);
        service.decoderControl("ports 5");             // SDI 1 and HDMI in use
        service.decoderControl("status 1001 0 0 2");   // playing, talkback 0, genlock 2
        service.decoderControl("status 1001 9 1 1");   // out of range: dropped whole
        // A genlock value of 2 shows that the first status report was taken.
        ASSERT_TRUE(ApplianceService::eventuallyTrue([&] {
            return recordOf<leds_params_t>(client.request(CMD_LEDS_GET)).genlock == 2;
        }));
        // The wait gives the out-of-range report time to be handled. Unchanged talkback and
        // genlock then show it was dropped whole.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        leds_params_t const leds = recordOf<leds_params_t>(client.request(CMD_LEDS_GET));
        EXPECT_EQ(int32_t(leds.talkback), 0);
        EXPECT_EQ(int32_t(leds.genlock), 2);
        ports_params_t const ports = recordOf<ports_params_t>(client.request(CMD_PORTS_GET));
        // The ports reported as in use read 0 here, and the unused ones read 1.
        EXPECT_EQ(int32_t(ports.sdi1), 0);
        EXPECT_EQ(int32_t(ports.hdmi), 0);
        EXPECT_EQ(int32_t(ports.sdi2), 1);
        EXPECT_EQ(int32_t(ports.power), 0);
        // With one stream stored, the stream reply's first record is that stream.
        stream_params_t const stream = recordOf<stream_params_t>(client.request(CMD_STREAM_GET));
        EXPECT_EQ(uint32_t(stream.status), uint32_t(CHANNEL_STATUS_NOT_SELECTED))
            << "the list entry is not the current stream";
        EXPECT_EQ(recordOf<channel_params_t>(client.request(CMD_CHANNEL_GET)).stream.id, 0)
            << "relayed while a stream is current";
    });
}

// Which stream is current is the service's choice: the decoder application
// reporting its channel as not selected (it has no decoding branch for the
// stream) leaves the stream current, so the channel is still read from the
// application and a change of the stream still reaches it.
TEST(ServiceProgram, ANotSelectedReportKeepsTheCurrentStreamHandedOn)
{
    withService({}, [](ApplianceService& service) {
        Client client;
        Reply const added = client.request(CMD_STREAM_NEW, udpStream("kept"));
        ASSERT_EQ(added.ack.result, 1u);
        // The stored record carries the id the service assigned, which both the report and the
        // later change need.
        stream_params_t stored = recordOf<stream_params_t>(added);
        ASSERT_TRUE(service.waitForDecoderLog(typeOf(CMD_STREAM_SET) + " -1 "));
        // The status report is built from the id the service assigned to the stored stream.
        service.decoderControl("status " + std::to_string(stored.id) + " 3 1 2");
        ASSERT_TRUE(ApplianceService::eventuallyTrue([&] {
            return recordOf<leds_params_t>(client.request(CMD_LEDS_GET)).genlock == 2;
        })) << "the report was not taken";
        EXPECT_EQ(recordOf<channel_params_t>(client.request(CMD_CHANNEL_GET)).stream.id, 0)
            << "answered by the service as without a stream";

        service.clearDecoderLog();
        // The port is changed so that the set is a real change that must reach the decoder
        // application.
        stored.port = 5002;
        ASSERT_EQ(client.request(CMD_STREAM_SET, stored).ack.result, 1u);
        // The trailing space matches any stream-set message, not only the channel stop logged
        // earlier with " -1 ".
        EXPECT_TRUE(service.waitForDecoderLog(typeOf(CMD_STREAM_SET) + " "))
            << ::testing::PrintToString(service.decoderLog());
    });
}

}  // namespace
