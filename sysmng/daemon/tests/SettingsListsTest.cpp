/*
 * Tests of the stream and configuration lists in a DaemonControl block: adding, deleting and
 * selecting entries, and what each step sets in the current stream, the decoder settings, the
 * push, save and channel marks and the state file. Each test starts from an InitialisedControl, so
 * the defaults of sysmng_params_init apply, then calls the list functions, which return 0 when
 * they act and 1 when they refuse. The expected values show stream identifiers starting at 1001
 * and configuration identifiers at 2001. The helpers in the anonymous namespace build repeated
 * inputs and read back the list.
 */
#include "SettingsTestSupport.h"

#include "bvtest/ScopedRoot.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <vector>

namespace {

// Collects the stream identifiers in list order so a test can compare the whole list in one check;
// the unary plus reads each field as a plain value.
std::vector<int32_t> streamIds(DaemonControl const& control)
{
    std::vector<int32_t> ids;
    for (stream_params_t const& s : control.streams.entries)
        ids.push_back(+s.id);
    return ids;
}

// Stream i gets port 5000 + i, so the second stream added has port 5001. ASSERT_EQ inside a void
// helper returns only from this helper on failure, not from the calling test.
void addStreams(DaemonControl& control, int count)
{
    for (int i = 0; i < count; ++i)
        ASSERT_EQ(stream_list_expand(control, validStream("s", static_cast<uint32_t>(5000 + i))),
                  0);
}

// Both fields of the record get the same id, which is the form the select and reduce calls take in
// these tests.
SysMngIdRecord idRecord(int32_t id)
{
    return SysMngIdRecord{id, id};
}

// Checks only the shape "DD.MM.YYYY hh:mm:ss" of a created text, not that the date is valid.
bool isTimestamp(const char* text)
{
    return std::regex_match(text, std::regex(R"(\d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d)"));
}

}  // namespace

TEST(StreamList, IdentifiersGrowAndTheListGrowsByFour)
{
    InitialisedControl control;
    // A fresh control has no current stream: its id is -1 and it is not selected.
    EXPECT_EQ(+control.currentStream.id, -1);
    EXPECT_EQ(+control.currentStream.status, CHANNEL_STATUS_NOT_SELECTED);
    addStreams(control, 16);
    // The first 16 streams fit in the initial capacity without growing the list.
    EXPECT_EQ(+control.streams.capacity, 16u);
    addStreams(control, 1);
    EXPECT_EQ(+control.streams.capacity, 20u) << "the 17th stream grows the list";
    // Identifiers start at 1001 and rise by one per added stream, so the 17th is 1017.
    EXPECT_EQ(control.streams.entries.front().id, 1001);
    EXPECT_EQ(control.streams.entries.back().id, 1017);
    EXPECT_EQ(control.streams.entries.back().status, CHANNEL_STATUS_NOT_SELECTED);
    // get_str_list_num maps an identifier to its position: 1017 sits at index 16, and an unknown
    // id yields -1.
    EXPECT_EQ(get_str_list_num(control, 1017), 16);
    EXPECT_EQ(get_str_list_num(control, 1018), -1);
}

TEST(StreamList, IdentifiersAreNeverReusedAndStopAtTwoBillion)
{
    InitialisedControl control;
    addStreams(control, 2);
    ASSERT_EQ(stream_list_reduce(control, idRecord(1002)), 0);
    addStreams(control, 1);
    // After 1002 is deleted the next stream gets 1003, so a freed identifier is never handed out
    // again.
    EXPECT_EQ(streamIds(control), (std::vector<int32_t>{1001, 1003}));

    // With lastId one below the limit the next stream takes the limit itself as its id; the add
    // after that is refused with 1 and the list stays at three entries.
    control.streams.lastId = kSysMngLastIdLimit - 1;
    addStreams(control, 1);
    EXPECT_EQ(control.streams.entries.back().id, kSysMngLastIdLimit);
    EXPECT_EQ(stream_list_expand(control, validStream("late")), 1);
    EXPECT_EQ(control.streams.entries.size(), 3u);

    // The configuration list keeps its own lastId, and the same limit refuses a new configuration
    // once lastId has reached it.
    control.configs.lastId = kSysMngLastIdLimit;
    EXPECT_EQ(config_list_expand(control, configRequest("late")), 1);
    EXPECT_TRUE(control.configs.entries.empty());
}

TEST(StreamList, DeletingTheSelectedStreamRemovesTheStateFile)
{
    ScopedRoot root({"mnt/conf"});
    InitialisedControl control;
    addStreams(control, 3);
    ASSERT_EQ(stream_list_select(control, idRecord(1002)), 0);
    std::string const state = sysmng_settings_path(SETTINGS_STATE);
    // Creates the state file with any content so its removal can be observed.
    std::ofstream(state) << "state";
    // Clears the stream push mark that the selection set, so the later checks see only what each
    // deletion marks.
    control.push[PUSH_STREAM] = SysMngPushRecord{};

    // Deleting a stream that is not selected keeps the state file and the current stream, and
    // pushes nothing.
    ASSERT_EQ(stream_list_reduce(control, idRecord(1001)), 0);
    EXPECT_TRUE(std::ifstream(state).good()) << "another stream's deletion keeps it";
    EXPECT_EQ(+control.currentStream.id, 1002);
    EXPECT_EQ(+control.push[PUSH_STREAM].pending, 0u);

    // Deleting the selected stream removes the state file and clears selectedId; the current
    // stream keeps the settings of stream 1002, port 5000 + 1 = 5001, but loses its id, and a
    // stream push is marked with identifier -1.
    ASSERT_EQ(stream_list_reduce(control, idRecord(1002)), 0);
    EXPECT_FALSE(std::ifstream(state).good());
    EXPECT_EQ(+control.streams.selectedId, -1);
    EXPECT_EQ(streamIds(control), (std::vector<int32_t>{1003}));
    EXPECT_EQ(+control.currentStream.id, -1) << "the current stream keeps its settings only";
    EXPECT_EQ(+control.currentStream.port, 5001u);
    EXPECT_EQ(+control.push[PUSH_STREAM].pending, 1u);
    EXPECT_EQ(+control.push[PUSH_STREAM].identifier, -1);
}

TEST(StreamList, SelectionMakesTheEntryCurrentAndStopsTheChannel)
{
    InitialisedControl control;
    addStreams(control, 2);
    // Selection copies the entry into the current stream with status stopped, records selectedId
    // and marks a channel stop and a stream push.
    ASSERT_EQ(stream_list_select(control, idRecord(1002)), 0);
    EXPECT_EQ(+control.currentStream.id, 1002);
    EXPECT_EQ(+control.currentStream.status, CHANNEL_STATUS_STOPPED);
    EXPECT_EQ(+control.streams.entries[1].status, CHANNEL_STATUS_NOT_SELECTED)
        << "the list entry keeps its own status";
    EXPECT_EQ(+control.streams.selectedId, 1002);
    EXPECT_EQ(+control.marks.channelStop, 1u);
    EXPECT_EQ(+control.push[PUSH_STREAM].pending, 1u);
    // Neither the current stream nor the entry has isUll set, so the decoder is not pushed.
    EXPECT_EQ(+control.push[PUSH_DECODER].pending, 0u) << "no latency mode change";
    // Identifier 1003 was never added, so selection is refused.
    EXPECT_EQ(stream_list_select(control, idRecord(1003)), 1);
}

TEST(StreamList, SelectionAcrossLatencyModesRetunesTheDecoder)
{
    struct Case {
        const char* name;
        uint8_t currentUll;
        uint8_t entryUll;
        uint8_t sdSdi2;
        // A buffer of 0 in a case means the decoder buffer settings must stay as they were.
        int32_t buffer;  // 0: unchanged
        bool sdi2ToHd;
    };
    Case const cases[] = {
        {"ULL switched on", 0, 1, 0, 5, false},
        {"ULL switched on with SD on SDI 2", 0, 1, 1, 5, true},
        {"ULL switched off", 1, 0, 1, 500, false},
        {"ULL stays on", 1, 1, 1, 0, false},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        InitialisedControl control;
        control.currentStream.isUll = c.currentUll;
        // Exactly one of the two SDI 2 flags is set: sdSdi2 puts the SD output on secondary SDI 2,
        // otherwise primary holds it.
        control.decoder.video.isPrimarySdi2 = c.sdSdi2 ? 0 : 1;
        control.decoder.video.isSecondarySdi2 = c.sdSdi2;
        // A copy of the decoder settings before selection is kept for the cases where they must
        // stay unchanged.
        decoder_params_t const before = control.decoder.decoder;
        stream_params_t entry = validStream("e");
        entry.isUll = c.entryUll;
        ASSERT_EQ(stream_list_expand(control, entry), 0);
        ASSERT_EQ(stream_list_select(control, idRecord(1001)), 0);

        decoder_params_t const& after = control.decoder.decoder;
        // When the latency mode changes, buffer mode becomes 1 with a buffer of 5 for ULL switched
        // on or 500 for switched off, and a decoder push is marked.
        if (c.buffer) {
            EXPECT_EQ(+after.bufferMode, 1);
            EXPECT_EQ(+after.decoderBuffer, c.buffer);
        } else {
            EXPECT_EQ(+after.bufferMode, before.bufferMode);
            EXPECT_EQ(+after.decoderBuffer, before.decoderBuffer);
        }
        EXPECT_EQ(+control.push[PUSH_DECODER].pending, c.buffer ? 1u : 0u);
        // Only switching ULL on while the SD output is on secondary SDI 2 moves SDI 2 to primary,
        // and that case also marks the decoder file for saving and a save pass; every other case
        // leaves the flags as set above.
        EXPECT_EQ(+control.decoder.video.isSecondarySdi2, c.sdi2ToHd ? 0 : c.sdSdi2);
        EXPECT_EQ(+control.decoder.video.isPrimarySdi2, c.sdi2ToHd ? 1 : (c.sdSdi2 ? 0 : 1));
        EXPECT_EQ(+control.save.decoder, c.sdi2ToHd ? 1u : 0u);
        EXPECT_EQ(+control.marks.savePass, c.sdi2ToHd ? 1u : 0u);
    }
}

TEST(ConfigList, NewConfigurationCapturesTheCurrentSettings)
{
    struct Case {
        uint32_t current;
        uint32_t captured;
    };
    // The capture folds the running states: playing and started are stored as started, stopped and
    // error as stopped, and not selected stays as it is.
    Case const cases[] = {
        {CHANNEL_STATUS_PLAYING, CHANNEL_STATUS_STARTED},
        {CHANNEL_STATUS_STARTED, CHANNEL_STATUS_STARTED},
        {CHANNEL_STATUS_STOPPED, CHANNEL_STATUS_STOPPED},
        {CHANNEL_STATUS_ERROR, CHANNEL_STATUS_STOPPED},
        {CHANNEL_STATUS_NOT_SELECTED, CHANNEL_STATUS_NOT_SELECTED},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.current);
        InitialisedControl control;
        control.currentStream = validStream("now playing");
        control.currentStream.status = c.current;
        control.decoder.decoder.endToEndLatency = 1500;
        ASSERT_EQ(config_list_expand(control, configRequest("evening")), 0);
        stored_config_t const& entry = control.configs.entries.back();
        // The first configuration in a fresh control gets identifier 2001.
        EXPECT_EQ(+entry.config.id, 2001);
        EXPECT_STREQ(entry.config.name, "evening");
        EXPECT_TRUE(isTimestamp(entry.config.created)) << entry.config.created;
        // The stored entry keeps isAutoStart at 0 even when it is requested; the role lives in
        // autostartId, as the last block checks.
        EXPECT_EQ(+entry.config.isAutoStart, 0);
        EXPECT_EQ(+entry.decoder.decoder.endToEndLatency, 1500);
        EXPECT_STREQ(entry.stream.name, "now playing");
        EXPECT_EQ(+entry.stream.status, c.captured);
        EXPECT_EQ(+control.configs.autostartId, -1);
    }
    // A request with autostart 1 sets autostartId to the new identifier.
    InitialisedControl control;
    ASSERT_EQ(config_list_expand(control, configRequest("boot", 1)), 0);
    EXPECT_EQ(+control.configs.autostartId, 2001);
    EXPECT_EQ(+control.configs.entries[0].config.isAutoStart, 0) << "the list keeps the role";
}

TEST(ConfigList, ActivationStartsTheChannelOnlyForAStartedCapture)
{
    struct Case {
        const char* name;
        uint32_t captured;
        int activation;
        bool starts;
    };
    Case const cases[] = {
        {"captured playing, activated", CHANNEL_STATUS_STARTED, 1, true},
        {"captured playing, only selected", CHANNEL_STATUS_STARTED, 0, false},
        {"captured stopped", CHANNEL_STATUS_STOPPED, 1, false},
        {"no stream", CHANNEL_STATUS_NOT_SELECTED, 1, false},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        InitialisedControl control;
        control.currentStream = validStream("captured");
        control.currentStream.status = c.captured;
        control.decoder.decoder.endToEndLatency = 1500;
        // The current settings are captured first, then the current stream and decoder are changed
        // so the activation's effects can be seen.
        ASSERT_EQ(config_list_expand(control, configRequest("c")), 0);
        control.currentStream = validStream("other");
        control.currentStream.id = 1005;
        default_decoder_params(control.decoder);
        // Both run marks are set beforehand so the test can see whether selection clears them.
        control.configs.channelShouldRun = 1;
        control.marks.channelStart = 1;

        ASSERT_EQ(config_list_select(control, idRecord(2001), c.activation), 0);
        EXPECT_EQ(+control.configs.activeId, 2001);
        // Activation restores the captured decoder settings, 1500, marks five pushes and a channel
        // stop.
        EXPECT_EQ(+control.decoder.decoder.endToEndLatency, 1500);
        for (SysMngPush which : {PUSH_VIDEO, PUSH_AUDIO, PUSH_DECODER, PUSH_ANCDATA, PUSH_TALKBACK})
            EXPECT_EQ(+control.push[which].pending, 1u) << which;
        EXPECT_EQ(+control.marks.channelStop, 1u);
        // A capture whose stream was not selected holds no stream, so the current stream stays
        // "other" with id 1005 and no stream push; otherwise the captured stream becomes current
        // with id -1 and status stopped.
        bool const hasStream = c.captured != CHANNEL_STATUS_NOT_SELECTED;
        EXPECT_STREQ(control.currentStream.name, hasStream ? "captured" : "other");
        EXPECT_EQ(+control.currentStream.id, hasStream ? -1 : 1005);
        if (hasStream)
            EXPECT_EQ(+control.currentStream.status, CHANNEL_STATUS_STOPPED);
        EXPECT_EQ(+control.push[PUSH_STREAM].pending, hasStream ? 1u : 0u);
        // The channel is started again only when the capture was started and activation is 1; in
        // every other case both marks are cleared.
        EXPECT_EQ(+control.configs.channelShouldRun, c.starts ? 1u : 0u);
        EXPECT_EQ(+control.marks.channelStart, c.starts ? 1u : 0u);
        // Comparing the save marks with a zero-initialised block shows that no file was marked for
        // saving.
        SysMngSaveMarks const none{};
        EXPECT_EQ(std::memcmp(&control.save, &none, sizeof none), 0) << "activation marks no file";
    }
}

TEST(ConfigList, DeletingClearsTheRolesOfTheEntry)
{
    InitialisedControl control;
    ASSERT_EQ(config_list_expand(control, configRequest("a", 1)), 0);
    ASSERT_EQ(config_list_expand(control, configRequest("b")), 0);
    ASSERT_EQ(config_list_select(control, idRecord(2001), 0), 0);
    // Deleting 2002 leaves both roles with 2001; deleting 2001 clears autostartId and activeId to
    // -1.
    ASSERT_EQ(config_list_reduce(control, idRecord(2002)), 0);
    EXPECT_EQ(+control.configs.autostartId, 2001);
    EXPECT_EQ(+control.configs.activeId, 2001);
    ASSERT_EQ(config_list_reduce(control, idRecord(2001)), 0);
    EXPECT_EQ(+control.configs.autostartId, -1);
    EXPECT_EQ(+control.configs.activeId, -1);
    EXPECT_TRUE(control.configs.entries.empty());
    // A second deletion of the same identifier is refused.
    EXPECT_EQ(config_list_reduce(control, idRecord(2001)), 1);
}

TEST(ConfigList, UpdateWithTheSameCreatedTextOnlyRenames)
{
    InitialisedControl control;
    control.decoder.decoder.endToEndLatency = 1500;
    ASSERT_EQ(config_list_expand(control, configRequest("old name")), 0);
    // A fixed created text lets the update below match it exactly.
    sysmng_set_text(control.configs.entries[0].config.created, "01.01.2020 10:00:00");
    // The latency changes to 700 so a fresh capture would be visible in the entry.
    control.decoder.decoder.endToEndLatency = 700;

    config_params_t update = configRequest("new name", 1);
    sysmng_set_text(update.created, "01.01.2020 10:00:00");
    update.id = 0;  // the position, as the check leaves it
    // With a matching created text the update renames the entry and sets the autostart role, but
    // keeps the created text and the captured decoder value 1500.
    ASSERT_EQ(apply_config_params(control, update), 0);
    EXPECT_EQ(+update.id, 2001) << "the record gets the real id back";
    stored_config_t const& entry = control.configs.entries[0];
    EXPECT_STREQ(entry.config.name, "new name");
    EXPECT_STREQ(entry.config.created, "01.01.2020 10:00:00");
    EXPECT_EQ(+entry.config.isAutoStart, 0);
    EXPECT_EQ(+entry.decoder.decoder.endToEndLatency, 1500) << "nothing captured";
    EXPECT_EQ(+control.configs.autostartId, 2001);

    // A different created text makes the update capture the current settings again, 700, with a
    // new timestamp, and autostart 0 clears the role.
    update = configRequest("newer", 0);
    sysmng_set_text(update.created, "anything else");
    update.id = 0;
    ASSERT_EQ(apply_config_params(control, update), 0);
    EXPECT_TRUE(isTimestamp(entry.config.created)) << entry.config.created;
    EXPECT_EQ(+entry.decoder.decoder.endToEndLatency, 700) << "captured again";
    EXPECT_EQ(+control.configs.autostartId, -1);

    // Position 1 lies beyond the only entry, so the update is refused.
    update.id = 1;
    EXPECT_EQ(apply_config_params(control, update), 1);
}
