// Feeds arbitrary bytes as one of the settings files and starts the store
// on it. The first byte picks the file. Beyond not crashing or allocating
// what a count claims, whatever loads must be consistent: identifiers
// numbered from the first in file order, the selected stream and the
// autostart configuration in their lists, every record passing its check.

#include "SysMngRecordChecks.h"
#include "SysMngSettingsStore.h"

#include "sysport/SysPort.h"

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

void require(bool condition)
{
    if (!condition)
        __builtin_trap();
}

// mkdtemp replaces the X characters in place, so after setup this array holds the scratch root's
// path.
char gScratch[] = "/tmp/sysmng-settings-fuzz-XXXXXX";

void removeScratchRoot()
{
    std::error_code ignored;
    std::filesystem::remove_all(gScratch, ignored);
}

// One scratch root for the whole run; each input replaces the one file.
void useScratchRoot()
{
    static bool made = false;
    if (made)
        return;
    require(::mkdtemp(gScratch) != nullptr);
    std::atexit(removeScratchRoot);
    // After this, sp_path results lie under the scratch root; the two folders below are created
    // there once.
    sp_set_root(gScratch);
    std::string const folder = sp_path("/mnt");
    require(::mkdir(folder.c_str(), 0700) == 0);
    require(::mkdir((folder + "/conf").c_str(), 0700) == 0);
    made = true;
}

template <std::size_t N>
bool ended(const char (&field)[N])
{
    return std::memchr(field, '\0', N) != nullptr;
}

// Takes the stream by value: the id is set to -1 only in this copy, and the check then runs with
// the flags 0 and 1.
void requireValidStream(DaemonControl const& control, stream_params_t stream)
{
    require(ended(stream.ipAddress) && ended(stream.name) && ended(stream.channelPassword) &&
            ended(stream.aesKey));
    stream.id = -1;
    require(check_stream_params(stream, 0, 1, control) == 0);
}

void requireValidBlock(DaemonControl const& control, decoder_block_t block)
{
    require(check_video_out_params(block.video, 0, control) == 0);
    require(check_audio_out_params(block.audio) == 0);
    require(check_decoder_params(block.decoder, 0) == 0);
    require(check_ancdata_params(block.ancdata) == 0);
    require(check_talkback_params(block.talkback) == 0);
}

// Loaded streams must be numbered without gaps from the first id: with 3 entries the ids are F,
// F+1 and F+2 and lastId is F+2, where F is kSysMngFirstStreamId.
void checkStreams(DaemonControl const& control)
{
    SysMngStreamList const& list = control.streams;
    require(list.lastId == kSysMngFirstStreamId - 1 + static_cast<int32_t>(list.entries.size()));
    for (std::size_t i = 0; i < list.entries.size(); ++i) {
        require(list.entries[i].id == kSysMngFirstStreamId + static_cast<int32_t>(i));
        requireValidStream(control, list.entries[i]);
    }
    // A selected stream must exist in the list, and the current stream matches it unless a
    // configuration is active.
    require(list.selectedId == -1 || control.streamPosition(list.selectedId) >= 0);
    require(control.currentStream.id == list.selectedId || control.configs.activeId >= 0);
}

// Configurations follow the same numbering rule as streams, with kSysMngFirstConfigId as the first
// id.
void checkConfigs(DaemonControl const& control)
{
    SysMngConfigList const& list = control.configs;
    require(list.lastId == kSysMngFirstConfigId - 1 + static_cast<int32_t>(list.entries.size()));
    for (std::size_t i = 0; i < list.entries.size(); ++i) {
        stored_config_t const& entry = list.entries[i];
        require(entry.config.id == kSysMngFirstConfigId + static_cast<int32_t>(i));
        // No stored entry keeps its autostart flag; which configuration starts is held in
        // autostartId instead.
        require(entry.config.isAutoStart == 0);
        require(ended(entry.config.name) && ended(entry.config.created));
        requireValidBlock(control, entry.decoder);
        // An entry's stream is checked only when its status is not CHANNEL_STATUS_NOT_SELECTED.
        if (entry.stream.status != CHANNEL_STATUS_NOT_SELECTED)
            requireValidStream(control, entry.stream);
    }
    require(list.autostartId == -1 || get_cfg_list_num(control, list.autostartId) >= 0);
    // After loading, the active configuration is the autostart one, or none when autostartId is
    // -1.
    require(list.activeId == list.autostartId);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    useScratchRoot();
    // The first byte picks one file kind by remainder, and the remaining bytes become that file's
    // whole content.
    SysMngSettingsFile const which = static_cast<SysMngSettingsFile>(data[0] % SETTINGS_FILE_COUNT);
    std::string const path = sysmng_settings_path(which);
    std::FILE* file = std::fopen(path.c_str(), "wb");
    require(file != nullptr);
    require(std::fwrite(data + 1, 1, size - 1, file) == size - 1);
    std::fclose(file);

    DaemonControl control;
    sysmng_params_init(control);
    sysmng_params_load(control);
    // The file is deleted right after loading, so the next input starts with only its own file.
    std::remove(path.c_str());

    require(ended(control.systemSettings.sap.ipAddress));
    requireValidBlock(control, control.decoder);
    checkStreams(control);
    checkConfigs(control);
    return 0;
}
