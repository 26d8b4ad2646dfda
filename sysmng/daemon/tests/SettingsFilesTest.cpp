/*
 * These tests check saving and loading of the settings files under a temporary root. A test fills
 * an InitialisedControl, sets its save marks and calls sysmng_params_save. A new Started control
 * then runs sysmng_params_load on whatever files exist, and its fields are compared. Other tests
 * write raw bytes through RawSettingsFile to build damaged files, or use FIFOs, a file size limit
 * or a killed writer process. The reset test checks which command is run and the order in which
 * restartable parts are restarted.
 */
#include "RecordingCommandRunner.h"
#include "SettingsTestSupport.h"

#include "bvtest/ScopedFileSizeLimit.h"
#include "bvtest/ScopedRoot.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <thread>
#include <vector>

namespace {

class SettingsFilesTest : public ::testing::Test
{
protected:
    // A fresh root with mnt/conf is made for each test, and the settings paths resolve inside it,
    // as the directory listings in later tests show.
    ScopedRoot m_root{{"mnt/conf"}};

    static std::string path(SysMngSettingsFile file) { return sysmng_settings_path(file); }
    // Both a missing file and one that cannot be read count as absent.
    static bool exists(SysMngSettingsFile file) { return std::ifstream(path(file)).good(); }
    static void write(SysMngSettingsFile file, std::string const& bytes)
    {
        // Binary mode writes the crafted bytes unchanged.
        std::ofstream(path(file), std::ios::binary) << bytes;
    }
    // All six save marks are set. A failed ASSERT here only leaves this helper, and the test goes
    // on.
    static void saveAll(DaemonControl& control)
    {
        control.save = SysMngSaveMarks{1, 1, 1, 1, 1, 1};
        ASSERT_EQ(sysmng_params_save(control), 0);
    }
    // What the service holds after a start on the current files.
    struct Started : InitialisedControl {
        // Loading happens in the constructor, so each instance reflects the files as they are at
        // that moment.
        Started() { sysmng_params_load(*this); }
    };
};

std::vector<int32_t> streamIds(DaemonControl const& control)
{
    std::vector<int32_t> ids;
    for (stream_params_t const& s : control.streams.entries)
        ids.push_back(+s.id);
    return ids;
}

// The count is passed apart from the records so that a test can claim more records than the file
// holds. The version is 4, followed by the count, the selected id, the records and finally the
// CRC.
std::string streamsFile(std::vector<stream_params_t> const& streams, int32_t selected,
                        uint32_t count)
{
    RawSettingsFile file(4);
    file.add(count).add(selected);
    for (stream_params_t const& s : streams)
        file.add(s);
    return file.withCrc();
}

// Only the permission bits are kept. A failed stat gives 0, so a missing file fails any permission
// check.
mode_t permissionsOf(std::string const& path)
{
    struct stat status;
    return ::stat(path.c_str(), &status) == 0 ? status.st_mode & 0777 : 0;
}

}  // namespace

TEST_F(SettingsFilesTest, MissingFilesLeaveTheDefaults)
{
    Started control;
    InitialisedControl defaults;
    EXPECT_EQ(std::memcmp(&control.decoder, &defaults.decoder, sizeof defaults.decoder), 0);
    EXPECT_EQ(+control.systemSettings.managementAccessEth0, 1u);
    EXPECT_EQ(+control.systemSettings.sap.useDefaultAddressPort, 1);
    EXPECT_STREQ(control.systemSettings.sap.ipAddress, "0.0.0.0");
    EXPECT_EQ(+control.leds.ntp, 1);
    EXPECT_TRUE(control.streams.entries.empty());
    // An id of -1 means that no stream is current.
    EXPECT_EQ(+control.currentStream.id, -1);
    EXPECT_EQ(+control.configs.channelShouldRun, 0u);
    EXPECT_EQ(+control.marks.channelStart, 0u);
}

TEST_F(SettingsFilesTest, EachFileSavesAndLoadsBack)
{
    InitialisedControl saved;
    saved.systemSettings.managementAccessEth1 = 0;
    saved.systemSettings.sap.port = 9875;
    saved.decoder.decoder.endToEndLatency = 1450;
    saved.decoder.talkback.serverPort = 8554;
    ASSERT_EQ(stream_list_expand(saved, validStream("one")), 0);
    stream_params_t secret = validStream("two", 6000);
    sysmng_set_text(secret.aesKey, "0123456789abcdef");
    ASSERT_EQ(stream_list_expand(saved, secret), 0);
    // Selecting 1002 makes "two" current, together with its AES key.
    ASSERT_EQ(stream_list_select(saved, SysMngIdRecord{1002, 1002}), 0);
    // The running flag is saved through the state file and loads back as channelShouldRun.
    saved.channelRunning = 1;
    ASSERT_EQ(config_list_expand(saved, configRequest("cfg")), 0);
    saveAll(saved);

    for (SysMngSettingsFile file : {SETTINGS_SYSTEM, SETTINGS_DECODER, SETTINGS_STATE})
        EXPECT_EQ(permissionsOf(path(file)), 0644u) << file;
    // The streams and configurations files are readable by their owner only. The other files use
    // 0644.
    for (SysMngSettingsFile file : {SETTINGS_STREAMS, SETTINGS_CONFIGS})
        EXPECT_EQ(permissionsOf(path(file)), 0600u) << "holds passwords and keys: " << file;

    Started loaded;
    EXPECT_EQ(std::memcmp(&loaded.systemSettings, &saved.systemSettings,
                          sizeof saved.systemSettings),
              0);
    EXPECT_EQ(+loaded.decoder.decoder.endToEndLatency, 1450);
    EXPECT_EQ(+loaded.decoder.talkback.serverPort, 8554);
    EXPECT_EQ(streamIds(loaded), (std::vector<int32_t>{1001, 1002}));
    EXPECT_STREQ(loaded.currentStream.name, "two");
    EXPECT_STREQ(loaded.currentStream.aesKey, "0123456789abcdef");
    EXPECT_EQ(+loaded.currentStream.id, 1002);
    EXPECT_EQ(+loaded.configs.channelShouldRun, 1u) << "from the state file";
    EXPECT_EQ(+loaded.marks.channelStart, 1u);
    ASSERT_EQ(loaded.configs.entries.size(), 1u);
    EXPECT_EQ(+loaded.configs.entries[0].config.id, 2001);
    EXPECT_STREQ(loaded.configs.entries[0].config.name, "cfg");
    // The configuration captured the stream that was current when it was created.
    EXPECT_STREQ(loaded.configs.entries[0].stream.name, "two");
    // An autostart id of -1 means no configuration starts automatically.
    EXPECT_EQ(+loaded.configs.autostartId, -1);
}

TEST_F(SettingsFilesTest, IdentifiersAreRenumberedInFileOrder)
{
    InitialisedControl saved;
    for (int i = 0; i < 7; ++i)
        ASSERT_EQ(stream_list_expand(saved, validStream("s", static_cast<uint32_t>(5000 + i))), 0);
    for (int32_t id : {1002, 1004, 1005, 1006})
        ASSERT_EQ(stream_list_reduce(saved, SysMngIdRecord{id, id}), 0);
    ASSERT_EQ(stream_list_select(saved, SysMngIdRecord{1007, 1007}), 0);
    ASSERT_EQ(streamIds(saved), (std::vector<int32_t>{1001, 1003, 1007}));
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(config_list_expand(saved, configRequest(i == 2 ? "c" : i ? "b" : "a")), 0);
    ASSERT_EQ(config_list_reduce(saved, SysMngIdRecord{2002, 2002}), 0);
    saveAll(saved);

    Started loaded;
    // The load renumbers in file order, so 1001, 1003 and 1007 become 1001, 1002 and 1003.
    EXPECT_EQ(streamIds(loaded), (std::vector<int32_t>{1001, 1002, 1003}));
    EXPECT_EQ(+loaded.streams.selectedId, 1003);
    EXPECT_EQ(+loaded.currentStream.id, 1003);
    // Port 5006 belonged to the seventh stream, 1007, so the selection followed its record to the
    // new id 1003.
    EXPECT_EQ(+loaded.currentStream.port, 5006u);
    EXPECT_EQ(+loaded.streams.lastId, 1003);
    ASSERT_EQ(loaded.configs.entries.size(), 2u);
    EXPECT_EQ(+loaded.configs.entries[1].config.id, 2002);
    // Removing configuration 2002 ("b") leaves "c" second, and "c" loads as 2002.
    EXPECT_STREQ(loaded.configs.entries[1].config.name, "c");
    EXPECT_EQ(+loaded.configs.lastId, 2002);
}

TEST_F(SettingsFilesTest, EmptyListsRemoveTheirFilesAtTheNextSave)
{
    InitialisedControl control;
    ASSERT_EQ(stream_list_expand(control, validStream("only")), 0);
    ASSERT_EQ(config_list_expand(control, configRequest("only")), 0);
    saveAll(control);
    ASSERT_TRUE(exists(SETTINGS_STREAMS));
    ASSERT_TRUE(exists(SETTINGS_CONFIGS));
    EXPECT_FALSE(exists(SETTINGS_STATE)) << "no stream is current";

    ASSERT_EQ(stream_list_reduce(control, SysMngIdRecord{1001, 1001}), 0);
    ASSERT_EQ(config_list_reduce(control, SysMngIdRecord{2001, 2001}), 0);
    // Only the marks for the emptied lists are set.
    control.save.streams = 1;
    control.save.configs = 1;
    ASSERT_EQ(sysmng_params_save(control), 0);
    EXPECT_FALSE(exists(SETTINGS_STREAMS));
    EXPECT_FALSE(exists(SETTINGS_CONFIGS));
    // The mark is cleared once its file has been handled, and removing a file counts as handling
    // it.
    EXPECT_EQ(+control.save.streams, 0u);
}

TEST_F(SettingsFilesTest, OnlyMarkedFilesAreWritten)
{
    InitialisedControl control;
    int networkSaves = 0;
    // The network hook replaces network file writing here and counts how often it is called.
    control.saveNetworkFiles = [&] { return ++networkSaves, 0; };
    control.save.decoder = 1;
    control.save.network = 1;
    ASSERT_EQ(sysmng_params_save(control), 0);
    EXPECT_TRUE(exists(SETTINGS_DECODER));
    EXPECT_FALSE(exists(SETTINGS_SYSTEM));
    EXPECT_EQ(networkSaves, 1);
    SysMngSaveMarks const none{};
    // After a save every mark is cleared, the network mark included.
    EXPECT_EQ(std::memcmp(&control.save, &none, sizeof none), 0);
}

TEST_F(SettingsFilesTest, ADamagedStreamsFileIsDroppedWhole)
{
    std::vector<stream_params_t> const streams = {validStream("a"), validStream("b", 5001)};
    std::string const good = streamsFile(streams, -1, 2);
    stream_params_t bad = validStream("bad");
    bad.port = 0;
    struct Case {
        const char* name;
        std::string bytes;
    };
    std::string flipped = good;
    // One flipped bit inside the body no longer matches the CRC.
    flipped[100] ^= 0x01;
    std::string otherMagic = good;
    otherMagic[0] = 'X';
    RawSettingsFile version3(3);
    // This version-3 file is otherwise a valid empty list, so only its version can cause the
    // rejection.
    version3.add(uint32_t{0}).add(int32_t{-1});
    Case const cases[] = {
        {"bad CRC", flipped},
        {"bad magic", otherMagic},
        {"other version", version3.withCrc()},
        {"truncated", good.substr(0, good.size() - 10)},
        {"count larger than the file", streamsFile(streams, -1, 3)},
        {"huge count", streamsFile(streams, -1, 0xFFFFFFFFu)},
        {"a record fails its check", streamsFile({validStream("a"), bad}, -1, 2)},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        write(SETTINGS_STREAMS, c.bytes);
        // The decoder file is saved freshly in each case to show that the other files still load
        // next to a dropped streams file.
        InitialisedControl decoderSaved;
        decoderSaved.decoder.decoder.endToEndLatency = 1800;
        decoderSaved.save.decoder = 1;
        ASSERT_EQ(sysmng_params_save(decoderSaved), 0);

        Started loaded;
        EXPECT_TRUE(loaded.streams.entries.empty());
        // The last id is reset to one below the first stream id, so the next stream gets the first
        // id again.
        EXPECT_EQ(+loaded.streams.lastId, kSysMngFirstStreamId - 1);
        EXPECT_EQ(+loaded.currentStream.id, -1);
        EXPECT_EQ(+loaded.currentStream.status, CHANNEL_STATUS_NOT_SELECTED);
        EXPECT_EQ(+loaded.decoder.decoder.endToEndLatency, 1800) << "the decoder file still counts";
    }
    write(SETTINGS_STREAMS, good);
    Started loaded;
    EXPECT_EQ(streamIds(loaded), (std::vector<int32_t>{1001, 1002})) << "the good file loads";
}

TEST_F(SettingsFilesTest, EachDecoderRecordFallsBackToItsDefaultAlone)
{
    InitialisedControl defaults;
    decoder_block_t block = defaults.decoder;
    block.video.outputResolution = 14;
    block.audio.sdiHdmiOutput[0][0] = 1;
    block.audio.sdiHdmiOutput[0][1] = 1;  // two pairs in one row
    block.decoder.endToEndLatency = 1200;
    block.ancdata.afdValue = 9;
    block.talkback.serverPort = 9000;
    // The whole block is written under version 3 with a valid CRC. Only the audio record breaks a
    // rule, and only audio falls back to its default.
    write(SETTINGS_DECODER, RawSettingsFile(3).add(block).withCrc());

    Started loaded;
    EXPECT_EQ(std::memcmp(&loaded.decoder.audio, &defaults.decoder.audio,
                          sizeof defaults.decoder.audio),
              0);
    EXPECT_EQ(+loaded.decoder.video.outputResolution, 14);
    EXPECT_EQ(+loaded.decoder.decoder.endToEndLatency, 1200);
    EXPECT_EQ(+loaded.decoder.ancdata.afdValue, 9);
    EXPECT_EQ(+loaded.decoder.talkback.serverPort, 9000);
}

TEST_F(SettingsFilesTest, ADamagedSmallFileKeepsTheDefaults)
{
    system_settings_t settings{};
    settings.managementAccessEth0 = 0;
    std::string system = RawSettingsFile(3).add(settings).withCrc();
    // A flipped byte breaks the CRC, so managementAccessEth0 keeps its default of 1 instead of the
    // 0 that was saved.
    system[9] ^= 0x10;
    write(SETTINGS_SYSTEM, system);
    // The state file is cut to its first 13 bytes, so channelShouldRun stays 0.
    write(SETTINGS_STATE, RawSettingsFile(3).add(uint32_t{1}).withCrc().substr(0, 13));

    Started loaded;
    EXPECT_EQ(+loaded.systemSettings.managementAccessEth0, 1u);
    EXPECT_EQ(+loaded.configs.channelShouldRun, 0u);
}

TEST_F(SettingsFilesTest, FifosAtTheSettingsPathsNeitherHoldTheStartNorCount)
{
    for (int file = 0; file < SETTINGS_FILE_COUNT; ++file)
        ASSERT_EQ(::mkfifo(path(static_cast<SysMngSettingsFile>(file)).c_str(), 0600), 0);
    auto loading = std::async(std::launch::async, [] { return std::make_unique<Started>(); });
    // This result is checked only after the loading thread has been unblocked. Otherwise the
    // std::async future's destructor would hang when a failed assert leaves the test.
    bool const inTime = loading.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    // A reader waiting for a writer gets one, so that a failure ends.
    while (loading.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
        for (int file = 0; file < SETTINGS_FILE_COUNT; ++file) {
            int const fd = ::open(path(static_cast<SysMngSettingsFile>(file)).c_str(),
                                  O_WRONLY | O_NONBLOCK);
            if (fd >= 0)
                ::close(fd);
        }
    }
    ASSERT_TRUE(inTime) << "the start waited for a writer";
    std::unique_ptr<Started> const loaded = loading.get();
    // As if there were no files.
    for (int file = 0; file < SETTINGS_FILE_COUNT; ++file)
        ASSERT_EQ(::unlink(path(static_cast<SysMngSettingsFile>(file)).c_str()), 0);
    Started defaults;
    EXPECT_EQ(std::memcmp(&loaded->systemSettings, &defaults.systemSettings,
                          sizeof defaults.systemSettings),
              0);
    EXPECT_EQ(std::memcmp(&loaded->decoder, &defaults.decoder, sizeof defaults.decoder), 0);
    EXPECT_TRUE(loaded->streams.entries.empty());
    EXPECT_TRUE(loaded->configs.entries.empty());
}

TEST_F(SettingsFilesTest, TheAutostartConfigurationIsActivatedAtStart)
{
    InitialisedControl saved;
    // Each configuration captures the current stream and decoder block when it is added. "a" gets
    // "morning" with latency 600, and "b" gets "evening" while playing, with latency 1600.
    saved.currentStream = validStream("morning");
    saved.currentStream.status = CHANNEL_STATUS_STOPPED;
    saved.decoder.decoder.endToEndLatency = 600;
    ASSERT_EQ(config_list_expand(saved, configRequest("a")), 0);
    saved.currentStream = validStream("evening", 6000);
    saved.currentStream.status = CHANNEL_STATUS_PLAYING;
    saved.decoder.decoder.endToEndLatency = 1600;
    // "b" is added with the autostart argument, and removing 2001 ("a") leaves "b" first.
    ASSERT_EQ(config_list_expand(saved, configRequest("b", 1)), 0);
    ASSERT_EQ(config_list_reduce(saved, SysMngIdRecord{2001, 2001}), 0);
    ASSERT_EQ(config_list_expand(saved, configRequest("c")), 0);
    // Only the configurations file is written, so the loaded decoder block and current stream come
    // from activating "b".
    saved.save.configs = 1;
    ASSERT_EQ(sysmng_params_save(saved), 0);

    Started loaded;
    EXPECT_EQ(+loaded.configs.autostartId, 2001) << "renumbered with its entry";
    EXPECT_EQ(+loaded.configs.activeId, 2001);
    EXPECT_EQ(+loaded.decoder.decoder.endToEndLatency, 1600);
    EXPECT_STREQ(loaded.currentStream.name, "evening");
    EXPECT_EQ(+loaded.currentStream.id, -1);
    // The activated stream has no list id, and it loads as stopped whatever status it was captured
    // with.
    EXPECT_EQ(+loaded.currentStream.status, CHANNEL_STATUS_STOPPED);
    EXPECT_EQ(+loaded.configs.channelShouldRun, 1u) << "captured while playing";
    EXPECT_EQ(+loaded.marks.channelStart, 1u);
}

TEST_F(SettingsFilesTest, AStoredConfigurationWithoutStreamIsCleared)
{
    stored_config_t entry{};
    entry.config = configRequest("empty");
    entry.config.id = 2005;
    default_decoder_params(entry.decoder);
    entry.stream = validStream("leftover");
    // A port of 0 fails the stream check. With the status not selected, the stream is cleared
    // instead of checked.
    entry.stream.port = 0;  // would fail its check
    entry.stream.status = CHANNEL_STATUS_NOT_SELECTED;
    write(SETTINGS_CONFIGS, RawSettingsFile(4)
                                .add(uint32_t{1})
                                .add(int32_t{2005})
                                .add(entry)
                                .withCrc());
    Started loaded;
    ASSERT_EQ(loaded.configs.entries.size(), 1u);
    stream_params_t const& stream = loaded.configs.entries[0].stream;
    EXPECT_EQ(+stream.id, -1);
    EXPECT_EQ(+stream.status, CHANNEL_STATUS_NOT_SELECTED);
    EXPECT_STREQ(stream.name, "");
    // The stored autostart id 2005 follows its entry, which is renumbered to 2001.
    EXPECT_EQ(+loaded.configs.autostartId, 2001);
    EXPECT_EQ(+loaded.configs.channelShouldRun, 0u);

    // With a started status the same stream is checked and fails, and the whole file is dropped.
    entry.stream.status = CHANNEL_STATUS_STARTED;
    write(SETTINGS_CONFIGS, RawSettingsFile(4)
                                .add(uint32_t{1})
                                .add(int32_t{-1})
                                .add(entry)
                                .withCrc());
    Started refused;
    EXPECT_TRUE(refused.configs.entries.empty()) << "a stored stream that fails drops the file";
}

// A write cut short (a full disk) leaves the previous file; the mark is
// spent, so nothing is retried until the next change.
TEST_F(SettingsFilesTest, AFailedSaveLeavesThePreviousFile)
{
    InitialisedControl control;
    ASSERT_EQ(stream_list_expand(control, validStream("first")), 0);
    control.save.streams = 1;
    ASSERT_EQ(sysmng_params_save(control), 0);
    std::string const before = TempDirectory::read(path(SETTINGS_STREAMS));

    ASSERT_EQ(stream_list_expand(control, validStream("second", 5001)), 0);
    control.save.streams = 1;
    control.save.system = 1;
    int result = 0;
    {
        // The limit is the old file's size. The new file with two streams is larger, so writing it
        // fails while the small system file fits.
        ScopedFileSizeLimit const fullDisk(before.size());
        ASSERT_TRUE(fullDisk.active());
        result = sysmng_params_save(control);
    }
    // A failed write makes the save return 1.
    EXPECT_EQ(result, 1);
    EXPECT_EQ(TempDirectory::read(path(SETTINGS_STREAMS)), before);
    EXPECT_TRUE(exists(SETTINGS_SYSTEM)) << "the files that fit are still written";
    EXPECT_EQ(+control.save.streams, 0u);
    Started loaded;
    EXPECT_EQ(streamIds(loaded), (std::vector<int32_t>{1001}));
    std::size_t entries = 0;
    // Only the old streams file and the new system file should remain.
    for (auto const& entry : std::filesystem::directory_iterator(m_root.path("mnt/conf")))
        entries += entry.is_regular_file() ? 1 : 0;
    EXPECT_EQ(entries, 2u) << "no temporary file is left";
}

// A writer killed at any moment leaves the old or the new file, never a
// broken one, and the next save clears what it left behind.
TEST_F(SettingsFilesTest, AnInterruptedWriterLeavesTheOldOrTheNewFile)
{
    InitialisedControl first;
    ASSERT_EQ(stream_list_expand(first, validStream("a")), 0);
    first.save.streams = 1;
    ASSERT_EQ(sysmng_params_save(first), 0);

    for (int round = 0; round < 12; ++round) {
        // The child never returns. It keeps rewriting the streams file with 1 to 40 streams until
        // it is killed.
        pid_t const writer = ::fork();
        ASSERT_GE(writer, 0);
        if (writer == 0) {
            InitialisedControl control;
            for (int i = 0;; ++i) {
                // The control is cleaned on each pass, so every save holds between 1 and 40
                // streams and never an empty list.
                sysmng_params_clean(control);
                for (int n = 0; n < 1 + i % 40; ++n)
                    stream_list_expand(control, validStream("w", static_cast<uint32_t>(1 + n)));
                control.save.streams = 1;
                sysmng_params_save(control);
            }
        }
        // The delay grows by 700 microseconds each round, from 300 up to 8000, so the kill lands
        // at different points of a write.
        std::this_thread::sleep_for(std::chrono::microseconds(300 + 700 * round));
        ::kill(writer, SIGKILL);
        int status = 0;
        ::waitpid(writer, &status, 0);

        Started loaded;
        // An empty list here would mean a broken or missing file, since every file written holds
        // at least one stream.
        EXPECT_FALSE(loaded.streams.entries.empty()) << "round " << round;
    }
    // This save must clear whatever the killed writer left behind, so only the streams file
    // remains.
    first.save.streams = 1;
    ASSERT_EQ(sysmng_params_save(first), 0);
    std::vector<std::string> names;
    for (auto const& entry : std::filesystem::directory_iterator(m_root.path("mnt/conf")))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, (std::vector<std::string>{"sysmng_streams.conf"}));
}

TEST_F(SettingsFilesTest, FactoryResetRemovesTheSettingsAndRestartsTheParts)
{
    // Each part logs its close and init calls, so the order of the restart can be checked.
    struct Part : SysMngRestartable {
        Part(const char* name, std::vector<std::string>& log) : name(name), log(log) {}
        void close() override { log.push_back(std::string("close ") + name); }
        int init() override { return log.push_back(std::string("init ") + name), 0; }
        const char* name;
        std::vector<std::string>& log;
    };
    std::vector<std::string> log;
    Part time("time", log);
    Part sap("sap", log);
    RecordingCommandRunner runner;
    InitialisedControl control;
    control.commands = &runner;
    control.timePart = &time;
    control.sapPart = &sap;
    ASSERT_EQ(stream_list_expand(control, validStream("a")), 0);
    control.decoder.decoder.endToEndLatency = 1900;

    ASSERT_EQ(sysmng_params_reset(control), 0);
    ASSERT_EQ(runner.commands.size(), 1u);
    // The -mindepth 1 argument deletes what /mnt/conf contains under the root but keeps the
    // directory itself.
    EXPECT_EQ(runner.commands[0], (std::vector<std::string>{
                                      "find", "-H", m_root.path("/mnt/conf"), "-mindepth", "1",
                                      "-delete"}));
    // The parts are closed in the reverse of the order in which they are started again.
    EXPECT_EQ(log, (std::vector<std::string>{"close sap", "close time", "init time", "init sap"}));
    EXPECT_TRUE(control.streams.entries.empty());
    InitialisedControl defaults;
    EXPECT_EQ(std::memcmp(&control.decoder, &defaults.decoder, sizeof defaults.decoder), 0);

    // A nonzero exit status from the removal command makes the reset return 1.
    runner.exitStatus = 1;
    EXPECT_EQ(sysmng_params_reset(control), 1) << "a failed removal is reported";
}
