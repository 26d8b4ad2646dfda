/*
 * Keeps the stream and configuration lists in memory: appending with fresh ids, removing, and
 * selecting, which rewrites the current stream or decoder block, marks the matching pushes and
 * raises the channel stop and start marks. Ids come from each list's lastId, which only grows
 * until the lists are emptied, so after a removal an entry's id and its position differ. A
 * configuration captures the decoder block and the current stream when it is made, and selecting
 * it with activation puts them back and may start the channel.
 */
#include "SysMngConfigFile.h"
#include "SysMngRecordChecks.h"
#include "SysMngSettingsStore.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>

namespace {

// The decoder buffer is set to kUllBuffer when ultra-low latency turns on and to kNormalBuffer
// when it turns off.
constexpr int32_t kUllBuffer = 5;
constexpr int32_t kNormalBuffer = 500;

// Makes room for one more entry, growing the capacity by a few entries at
// a time; false when memory runs out.
template <typename List>
bool makeRoom(List& list)
{
    // The list's own capacity field decides growth: with 8 entries and capacity 8 it asks for 8 +
    // kSysMngListGrowth, below capacity it keeps the same value. If reserve throws, capacity is
    // left as it was.
    std::size_t const wanted =
        list.entries.size() < list.capacity ? list.capacity : list.capacity + kSysMngListGrowth;
    try {
        list.entries.reserve(wanted);
    } catch (std::bad_alloc const&) {
        return false;
    }
    list.capacity = wanted;
    return true;
}

// Appends a copy of the entry; its identifier is then the list's last one.
// Null when the identifiers have run out or memory has.
template <typename List, typename Entry>
Entry* append(List& list, Entry const& entry)
{
    // The id limit is checked before lastId grows, so a refused append uses no id.
    if (list.lastId >= kSysMngLastIdLimit || !makeRoom(list))
        return nullptr;
    ++list.lastId;
    list.entries.push_back(entry);
    return &list.entries.back();
}

// Writes the local time as DD.MM.YYYY hh:mm:ss.
void setNow(char (&created)[255])
{
    std::time_t const now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[sizeof created];
    std::snprintf(text, sizeof text, "%02u.%02u.%04u %02u:%02u:%02u",
                  static_cast<unsigned>(local.tm_mday), static_cast<unsigned>(local.tm_mon + 1),
                  static_cast<unsigned>(local.tm_year + 1900), static_cast<unsigned>(local.tm_hour),
                  static_cast<unsigned>(local.tm_min), static_cast<unsigned>(local.tm_sec));
    sysmng_set_text(created, text);
}

// A captured stream says what activation does: playing or started starts
// the channel again, stopped or failed does not.
void capture(DaemonControl const& control, stored_config_t& entry)
{
    entry.decoder = control.decoder;
    entry.stream = control.currentStream;
    uint32_t const status = entry.stream.status;
    // Other statuses, such as not selected, are stored as they are.
    if (status == CHANNEL_STATUS_PLAYING || status == CHANNEL_STATUS_STARTED)
        entry.stream.status = CHANNEL_STATUS_STARTED;
    else if (status == CHANNEL_STATUS_STOPPED || status == CHANNEL_STATUS_ERROR)
        entry.stream.status = CHANNEL_STATUS_STOPPED;
}

void noStream(stream_params_t& stream)
{
    stream = stream_params_t{};
    stream.id = -1;
    stream.status = CHANNEL_STATUS_NOT_SELECTED;
}

// Switching ultra-low latency on or off retunes the decoder buffer; SDI 2
// cannot carry the SD output in that mode.
void judgeUllChange(DaemonControl& control, stream_params_t const& next)
{
    // Only a change of the flag matters: both on or both off returns with nothing changed.
    if ((control.currentStream.isUll != 0) == (next.isUll != 0))
        return;
    decoder_params_t& decoder = control.decoder.decoder;
    decoder.bufferMode = 1;
    decoder.decoderBuffer = next.isUll ? kUllBuffer : kNormalBuffer;
    control.markPush(PUSH_DECODER);
    video_out_params_t& video = control.decoder.video;
    // Only when the SD output sits on SDI 2 does it move, and the decoder file is then marked for
    // the next save pass.
    if (next.isUll && video.isSecondarySdi2) {
        video.isPrimarySdi2 = 1;
        video.isSecondarySdi2 = 0;
        control.save.decoder = 1;
        control.marks.savePass = 1;
    }
}

void emptyLists(DaemonControl& control)
{
    control.streams = SysMngStreamList{};
    control.configs = SysMngConfigList{};
    // The lists are default-built, so capacities and id counters start over along with the
    // entries.
    noStream(control.currentStream);
}

}  // namespace

int get_str_list_num(DaemonControl const& control, int32_t id)
{
    return control.streamPosition(id);
}

// Linear search by id; -1 when no entry has it.
int get_cfg_list_num(DaemonControl const& control, int32_t id)
{
    auto const& entries = control.configs.entries;
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (entries[i].config.id == id)
            return static_cast<int>(i);
    return -1;
}

void sysmng_params_init(DaemonControl& control)
{
    system_settings_t& system = control.systemSettings;
    system = system_settings_t{};
    system.managementAccessEth0 = 1;
    system.managementAccessEth1 = 1;
    system.sap.useDefaultAddressPort = 1;
    sysmng_set_text(system.sap.ipAddress, "0.0.0.0");
    default_decoder_params(control.decoder);
    control.leds.ntp = 1;
    control.leds.genlock = 1;
    control.leds.talkback = 1;
    emptyLists(control);
}

void sysmng_params_clean(DaemonControl& control)
{
    emptyLists(control);
    // Emptying keeps the allocated memory, so it is freed here explicitly.
    control.streams.entries.shrink_to_fit();
    control.configs.entries.shrink_to_fit();
}

int stream_list_expand(DaemonControl& control, stream_params_t const& record)
{
    stream_params_t* added = append(control.streams, record);
    if (!added)
        return 1;
    added->id = control.streams.lastId;
    // A new stream is never selected, whatever status the given record had.
    added->status = CHANNEL_STATUS_NOT_SELECTED;
    return 0;
}

int stream_list_reduce(DaemonControl& control, SysMngIdRecord const& record)
{
    SysMngStreamList& list = control.streams;
    int const position = control.streamPosition(record.first);
    if (position < 0)
        return 1;
    // Deleting the selected stream also deletes the state file, so the channel is not restarted
    // from it at the next start.
    if (list.selectedId == record.first) {
        list.selectedId = -1;
        SysMngConfigDelete(sysmng_settings_path(SETTINGS_STATE).c_str());
    }
    list.entries.erase(list.entries.begin() + position);
    // The current stream keeps its parameters but loses its link to the list, and the decoder
    // application is told.
    if (control.currentStream.id == record.first) {
        control.currentStream.id = -1;
        control.markPush(PUSH_STREAM);
    }
    return 0;
}

int stream_list_select(DaemonControl& control, SysMngIdRecord const& record)
{
    int const position = control.streamPosition(record.first);
    if (position < 0)
        return 1;
    stream_params_t const& entry = control.streams.entries[static_cast<std::size_t>(position)];
    // Compares the old current stream with the new one, so it must run before the current stream
    // is replaced.
    judgeUllChange(control, entry);
    control.currentStream = entry;
    control.currentStream.status = CHANNEL_STATUS_STOPPED;
    control.streams.selectedId = entry.id;
    // Selecting always stops the channel and leaves the stream stopped; starting is a separate
    // step.
    control.marks.channelStop = 1;
    control.markPush(PUSH_STREAM);
    return 0;
}

int config_list_expand(DaemonControl& control, config_params_t const& record)
{
    SysMngConfigList& list = control.configs;
    stored_config_t entry{};
    entry.config = record;
    // Autostart is kept in the list's autostartId, never in the entry.
    entry.config.isAutoStart = 0;
    setNow(entry.config.created);
    capture(control, entry);
    stored_config_t* added = append(list, entry);
    if (!added)
        return 1;
    added->config.id = list.lastId;
    if (record.isAutoStart)
        list.autostartId = list.lastId;
    return 0;
}

int config_list_expand(DaemonControl& control, stored_config_t const& stored)
{
    // An entry read from the file keeps its captured settings and creation time; only its id is
    // renumbered.
    stored_config_t* added = append(control.configs, stored);
    if (!added)
        return 1;
    added->config.id = control.configs.lastId;
    return 0;
}

int config_list_reduce(DaemonControl& control, SysMngIdRecord const& record)
{
    SysMngConfigList& list = control.configs;
    int const position = get_cfg_list_num(control, record.first);
    if (position < 0)
        return 1;
    // Removing the autostart or active entry leaves the list with none of that kind.
    if (list.autostartId == record.first)
        list.autostartId = -1;
    if (list.activeId == record.first)
        list.activeId = -1;
    list.entries.erase(list.entries.begin() + position);
    return 0;
}

int config_list_select(DaemonControl& control, SysMngIdRecord const& record, int activation)
{
    SysMngConfigList& list = control.configs;
    int const position = get_cfg_list_num(control, record.first);
    if (position < 0)
        return 1;
    stored_config_t const& entry = list.entries[static_cast<std::size_t>(position)];
    list.activeId = entry.config.id;
    // The whole decoder block is replaced and all five decoder records are marked for pushing.
    control.decoder = entry.decoder;
    for (SysMngPush which : {PUSH_VIDEO, PUSH_AUDIO, PUSH_DECODER, PUSH_ANCDATA, PUSH_TALKBACK})
        control.markPush(which);
    control.marks.channelStop = 1;
    bool start = false;
    // Only a captured stream replaces the current one; its id is -1 since it no longer belongs to
    // the stream list.
    if (entry.stream.status != CHANNEL_STATUS_NOT_SELECTED) {
        control.currentStream = entry.stream;
        control.currentStream.id = -1;
        control.currentStream.status = CHANNEL_STATUS_STOPPED;
        control.markPush(PUSH_STREAM);
        // The channel starts only on activation of a captured started stream; otherwise should-run
        // is cleared even if the channel ran before.
        start = activation && entry.stream.status == CHANNEL_STATUS_STARTED;
    }
    list.channelShouldRun = start ? 1 : 0;
    control.marks.channelStart = start ? 1 : 0;
    return 0;
}

int apply_config_params(DaemonControl& control, config_params_t& record)
{
    SysMngConfigList& list = control.configs;
    // Here record.id is a position in the list, not an id: with ids 3, 5 and 9, position 1 edits
    // the entry whose id is 5, and the record takes that id.
    if (record.id < 0 || static_cast<std::size_t>(record.id) >= list.entries.size())
        return 1;
    stored_config_t& entry = list.entries[static_cast<std::size_t>(record.id)];
    record.id = entry.config.id;
    if (record.isAutoStart)
        list.autostartId = record.id;
    else if (list.autostartId == record.id)
        list.autostartId = -1;
    // A creation text differing from the stored one stamps a new time and captures the current
    // decoder block and stream; the same text keeps what was captured.
    bool const recapture =
        std::strncmp(record.created, entry.config.created, sizeof record.created) != 0;
    entry.config = record;
    entry.config.isAutoStart = 0;
    if (recapture) {
        setNow(entry.config.created);
        capture(control, entry);
    }
    return 0;
}

void judge_ull_change(DaemonControl& control, stream_params_t const& next)
{
    judgeUllChange(control, next);
}
