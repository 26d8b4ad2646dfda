/*
 * Loads and saves the five settings files, each written as a version, its records and a closing
 * CRC. FileReader latches its first failure, so a wrong version, a short read or a bad count makes
 * every later get and the CRC check fail; a loader then keeps what the control block already held.
 * FileWriter writes straight into an open handle and only replaces the old file when finish()
 * succeeds; a writer dropped unfinished is discarded. Saving walks a table of save marks, clearing
 * each set mark and writing its file.
 */
#include "SysMngCommandRunner.h"
#include "SysMngConfigFile.h"
#include "SysMngRecordChecks.h"
#include "SysMngSettingsStore.h"
#include "SysMngSystemCommands.h"

#include "sysport/SysPort.h"

#include <unistd.h>

#include <cstdio>

namespace {

// Streams and configs files get mode 0600, the other three 0644.
struct FileInfo {
    const char* path;
    uint32_t version;
    // Stream records carry channel passwords and AES keys.
    mode_t permissions;
};

// Indexed by SysMngSettingsFile, so its order must follow that enumeration; a file whose stored
// version differs from the one here is ignored on load.
constexpr FileInfo kFiles[SETTINGS_FILE_COUNT] = {
    {"/mnt/conf/sysmng_system.conf", 3, 0644},  {"/mnt/conf/sysmng_decoder.conf", 3, 0644},
    {"/mnt/conf/sysmng_state.conf", 3, 0644},   {"/mnt/conf/sysmng_streams.conf", 4, 0600},
    {"/mnt/conf/sysmng_configs.conf", 4, 0600},
};

class FileWriter
{
public:
    // A failed open leaves the handle null: every put then does nothing and finish() answers 1.
    explicit FileWriter(SysMngSettingsFile file)
    {
        uint32_t version = kFiles[file].version;
        m_handle = SysMngConfigOpen(sysmng_settings_path(file).c_str(), SYSMNG_CONFIG_WRITE,
                                    &version, kFiles[file].permissions);
    }
    FileWriter(FileWriter const&) = delete;
    FileWriter& operator=(FileWriter const&) = delete;
    // A file that was not finished is not written.
    ~FileWriter() { SysMngConfigDiscard(m_handle); }

    template <typename T>
    FileWriter& put(T const& value)
    {
        // The raw bytes of the value are written; a failed write marks the file failed but later
        // puts are still tried.
        std::size_t length = sizeof value;
        if (m_handle && SysMngConfigWrite(m_handle, &value, &length) != 0)
            m_failed = true;
        return *this;
    }
    // Ends the file with its CRC and replaces the old one.
    int finish()
    {
        if (!m_handle)
            return 1;
        // The CRC is fetched before it is appended, so it covers everything written before it, not
        // itself.
        uint32_t crc = 0;
        SysMngConfigGetCRC(m_handle, &crc);
        put(crc);
        int const result = SysMngConfigClose(m_handle);
        m_handle = nullptr;
        // 1 when closing failed or any put failed, 0 otherwise.
        return result != 0 || m_failed ? 1 : 0;
    }

private:
    SysMngConfig* m_handle = nullptr;
    bool m_failed = false;
};

class FileReader
{
public:
    explicit FileReader(SysMngSettingsFile file)
    {
        uint32_t version = 0;
        m_handle =
            SysMngConfigOpen(sysmng_settings_path(file).c_str(), SYSMNG_CONFIG_READ, &version);
        // A version mismatch sets m_ok false from the start, so nothing of the file is read.
        m_ok = m_handle && version == kFiles[file].version;
    }
    FileReader(FileReader const&) = delete;
    FileReader& operator=(FileReader const&) = delete;
    ~FileReader()
    {
        if (m_handle)
            SysMngConfigClose(m_handle);
    }

    template <typename T>
    bool get(T& value)
    {
        std::size_t length = sizeof value;
        // Once m_ok is false no further read is made; a short read counts as a failure too.
        m_ok = m_ok && SysMngConfigRead(m_handle, &value, &length) == 0 && length == sizeof value;
        return m_ok;
    }
    // Whether the rest of the file can hold count records and the CRC: a
    // count from a damaged file must not decide how much is read.
    bool holds(uint32_t count, std::size_t recordSize)
    {
        // Example: 100 bytes left and 24-byte records allow (100 - 4) / 24 = 4 records. Rest is
        // checked against the CRC's size first so the subtraction cannot wrap, and dividing
        // instead of multiplying keeps a huge count from overflowing.
        std::size_t const rest = SysMngConfigRemaining(m_handle);
        m_ok = m_ok && rest >= sizeof(uint32_t) &&
               count <= (rest - sizeof(uint32_t)) / recordSize;
        return m_ok;
    }
    // The CRC of what has been read is computed before the stored value is read, so this must come
    // right after the last record.
    bool crcMatches()
    {
        uint32_t crc = 0;
        uint32_t stored = 0;
        if (m_ok)
            SysMngConfigGetCRC(m_handle, &crc);
        return get(stored) && stored == crc;
    }

private:
    SysMngConfig* m_handle = nullptr;
    bool m_ok = false;
};

void loadSystem(DaemonControl& control)
{
    FileReader file(SETTINGS_SYSTEM);
    system_settings_t settings;
    // The whole block is taken only when it and the CRC were read; otherwise the current settings
    // stay.
    if (file.get(settings) && file.crcMatches()) {
        SysMngEndTexts(settings.sap);
        control.systemSettings = settings;
    }
}

// The two overloads let readList find a record's stored id in either list.
int32_t storedId(stream_params_t const& record)
{
    return record.id;
}

int32_t storedId(stored_config_t const& record)
{
    return record.config.id;
}

// Reads a list file after its version: the count, the id of the chosen
// entry (selected or autostart), then the records, each checked and added
// by `add`, which answers the new id or -1 when it refuses the record.
// `chosen` becomes the new id of the chosen entry, or -1.
template <typename Record, typename Add>
bool readList(FileReader& file, Add add, int32_t* chosen)
{
    uint32_t count = 0;
    int32_t chosenStored = -1;
    *chosen = -1;
    // holds() runs before the loop, so the count read from the file can never ask for more records
    // than the file has room for.
    if (!file.get(count) || !file.get(chosenStored) || !file.holds(count, sizeof(Record)))
        return false;
    for (uint32_t i = 0; i < count; ++i) {
        Record record;
        if (!file.get(record))
            return false;
        int32_t const oldId = storedId(record);
        int32_t const newId = add(record);
        if (newId < 0)
            return false;
        // Example: the file names 7 as chosen and its third record had id 7; that record gets new
        // id 3, so chosen becomes 3. When no record carried the stored id, chosen stays -1.
        if (oldId == chosenStored)
            *chosen = newId;
    }
    // A bad CRC fails the list even though its records were already added; the caller then empties
    // it.
    return file.crcMatches();
}

bool readStreams(DaemonControl& control, FileReader& file)
{
    auto add = [&control](stream_params_t& record) {
        bool const added = check_stream_params(record, 1, 0, control) == 0 &&
                           stream_list_expand(control, record) == 0;
        // The new id is the list's last id right after stream_list_expand appended the record.
        return added ? control.streams.lastId : -1;
    };
    int32_t selected = -1;
    if (!readList<stream_params_t>(file, add, &selected))
        return false;
    // Selecting makes that stream the current one, stopped, and marks its push.
    if (selected >= 0)
        stream_list_select(control, SysMngIdRecord{selected, selected});
    return true;
}

// The lists are numbered afresh in file order at every start; a file with
// any fault is dropped whole.
void loadStreams(DaemonControl& control)
{
    FileReader file(SETTINGS_STREAMS);
    // Emptied before reading so numbering starts afresh, and emptied again on failure because
    // records may already have been appended.
    control.streams = SysMngStreamList{};
    if (!readStreams(control, file))
        control.streams = SysMngStreamList{};
}

// Each record that passes its check replaces its default.
void takeDecoderBlock(DaemonControl& control, decoder_block_t& read)
{
    decoder_block_t& block = control.decoder;
    if (check_video_out_params(read.video, 0, control) == 0)
        block.video = read.video;
    if (check_audio_out_params(read.audio) == 0)
        block.audio = read.audio;
    if (check_decoder_params(read.decoder, 0) == 0)
        block.decoder = read.decoder;
    if (check_ancdata_params(read.ancdata) == 0)
        block.ancdata = read.ancdata;
    if (check_talkback_params(read.talkback) == 0)
        block.talkback = read.talkback;
}

void loadDecoder(DaemonControl& control)
{
    FileReader file(SETTINGS_DECODER);
    decoder_block_t read;
    // Unlike a stored config, a part that fails its check here keeps what the control block held
    // while the other parts are taken.
    if (file.get(read) && file.crcMatches())
        takeDecoderBlock(control, read);
}

void loadState(DaemonControl& control)
{
    FileReader file(SETTINGS_STATE);
    uint32_t running = 0;
    if (file.get(running) && file.crcMatches()) {
        // Any nonzero value counts as running; both the should-run flag and the start mark are
        // set, so the channel is started again as it was left. A missing or damaged file changes
        // nothing.
        uint32_t const run = running != 0 ? 1 : 0;
        control.configs.channelShouldRun = run;
        control.marks.channelStart = run;
    }
}

bool checkStoredConfig(DaemonControl const& control, stored_config_t& entry)
{
    // Any failing part rejects the whole entry, which in turn drops the whole configs file.
    decoder_block_t& block = entry.decoder;
    if (check_video_out_params(block.video, 0, control) != 0 ||
        check_audio_out_params(block.audio) != 0 || check_decoder_params(block.decoder, 0) != 0 ||
        check_ancdata_params(block.ancdata) != 0 || check_talkback_params(block.talkback) != 0)
        return false;
    SysMngEndTexts(entry.config);
    // The entry's autostart flag is always stored as 0; the autostart entry is kept as the list's
    // autostartId instead.
    entry.config.isAutoStart = 0;
    // A captured stream that was never selected is replaced by an empty record with id -1 and is
    // not checked.
    if (entry.stream.status == CHANNEL_STATUS_NOT_SELECTED) {
        entry.stream = stream_params_t{};
        entry.stream.id = -1;
        entry.stream.status = CHANNEL_STATUS_NOT_SELECTED;
        return true;
    }
    return check_stream_params(entry.stream, 0, 1, control) == 0;
}

bool readConfigs(DaemonControl& control, FileReader& file)
{
    auto add = [&control](stored_config_t& entry) {
        bool const added =
            checkStoredConfig(control, entry) && config_list_expand(control, entry) == 0;
        return added ? control.configs.lastId : -1;
    };
    int32_t autostart = -1;
    if (!readList<stored_config_t>(file, add, &autostart))
        return false;
    // The autostart entry is also selected with activation 1, so a captured stream that was
    // started starts again.
    if (autostart >= 0) {
        control.configs.autostartId = autostart;
        config_list_select(control, SysMngIdRecord{autostart, autostart}, 1);
    }
    return true;
}

void loadConfigs(DaemonControl& control)
{
    FileReader file(SETTINGS_CONFIGS);
    // Keeps what the state file said about the channel.
    uint32_t const shouldRun = control.configs.channelShouldRun;
    // loadState must run first: the list is reset around the should-run flag it set, on success
    // and on failure alike.
    control.configs = SysMngConfigList{};
    control.configs.channelShouldRun = shouldRun;
    if (!readConfigs(control, file)) {
        control.configs = SysMngConfigList{};
        control.configs.channelShouldRun = shouldRun;
    }
}

int saveNetwork(DaemonControl& control)
{
    // Without a callback the network counts as saved.
    return control.saveNetworkFiles ? control.saveNetworkFiles() : 0;
}

int saveSystem(DaemonControl& control)
{
    return FileWriter(SETTINGS_SYSTEM).put(control.systemSettings).finish();
}

int saveDecoder(DaemonControl& control)
{
    return FileWriter(SETTINGS_DECODER).put(control.decoder).finish();
}

int saveState(DaemonControl& control)
{
    // With no current stream nothing is written and the old state file stays; the answer is 0.
    if (control.currentStream.id < 0)
        return 0;
    return FileWriter(SETTINGS_STATE).put(control.channelRunning).finish();
}

template <typename List>
int saveList(SysMngSettingsFile which, List const& list, int32_t chosenId)
{
    // An empty list deletes its file rather than writing a count of 0; the deletion's result is
    // the answer.
    if (list.entries.empty())
        return SysMngConfigDelete(sysmng_settings_path(which).c_str());
    FileWriter file(which);
    // Same layout readList expects: count, chosen id, the entries, then the CRC that finish()
    // adds.
    file.put(static_cast<uint32_t>(list.entries.size())).put(chosenId);
    for (auto const& entry : list.entries)
        file.put(entry);
    return file.finish();
}

int saveStreams(DaemonControl& control)
{
    return saveList(SETTINGS_STREAMS, control.streams, control.streams.selectedId);
}

int saveConfigs(DaemonControl& control)
{
    return saveList(SETTINGS_CONFIGS, control.configs, control.configs.autostartId);
}

struct SaveStep {
    uint32_t SysMngSaveMarks::*mark;
    int (*save)(DaemonControl&);
};

// Marked files are saved in this order on each call.
constexpr SaveStep kSaveSteps[] = {
    {&SysMngSaveMarks::network, saveNetwork}, {&SysMngSaveMarks::system, saveSystem},
    {&SysMngSaveMarks::decoder, saveDecoder}, {&SysMngSaveMarks::state, saveState},
    {&SysMngSaveMarks::streams, saveStreams}, {&SysMngSaveMarks::configs, saveConfigs},
};

}  // namespace

std::string sysmng_settings_path(SysMngSettingsFile file)
{
    return sp_path(kFiles[file].path);
}

void sysmng_params_load(DaemonControl& control)
{
    // Order matters: loadConfigs keeps the should-run flag loadState set just before it.
    loadSystem(control);
    loadStreams(control);
    loadDecoder(control);
    loadState(control);
    loadConfigs(control);
}

int sysmng_params_save(DaemonControl& control)
{
    int result = 0;
    for (SaveStep const& step : kSaveSteps) {
        uint32_t& mark = control.save.*step.mark;
        if (!mark)
            continue;
        // The mark is cleared before saving, so a failed save is not tried again until the file is
        // marked anew.
        mark = 0;
        // Every marked file is still tried after a failure; the result is 1 when any failed.
        result |= step.save(control);
    }
    return result;
}

int sysmng_params_reset(DaemonControl& control)
{
    int result = 0;
    // The SAP and time parts are closed in this order and reopened in the reverse one.
    for (SysMngRestartable* part : {control.sapPart, control.timePart})
        if (part)
            part->close();
    sysmng_params_clean(control);
    // A missing command runner counts as failure; the reset goes on either way.
    if (!control.commands || system_del_configs(*control.commands) != 0) {
        std::fprintf(stderr, "sysmngd: cannot remove the settings\n");
        result = 1;
    }
    // Defaults are restored even when the files could not be removed.
    sysmng_params_init(control);
    for (SysMngRestartable* part : {control.timePart, control.sapPart})
        if (part && part->init() != 0)
            result = 1;
    return result;
}
