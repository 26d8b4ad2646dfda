#pragma once

// The settings store: the defaults, the five settings files under
// "/mnt/conf", the stream and configuration lists and the factory reset.
// Results are 0 for success and 1 for failure. The list operations expect
// an identifier record that passed its check (the id exists).

#include "DaemonControl.h"

#include <sys/types.h>

#include <string>

enum SysMngSettingsFile {
    SETTINGS_SYSTEM,
    SETTINGS_DECODER,
    SETTINGS_STATE,
    SETTINGS_STREAMS,
    SETTINGS_CONFIGS,
    SETTINGS_FILE_COUNT
};

// The file's path under the root prefix.
std::string sysmng_settings_path(SysMngSettingsFile file);

void sysmng_params_init(DaemonControl& control);
void sysmng_params_load(DaemonControl& control);
// Writes every file whose save mark is set; 1 when any write failed (the
// old file then stays).
int sysmng_params_save(DaemonControl& control);
void sysmng_params_clean(DaemonControl& control);
int sysmng_params_reset(DaemonControl& control);

int stream_list_expand(DaemonControl& control, stream_params_t const& record);
int stream_list_reduce(DaemonControl& control, SysMngIdRecord const& record);
int stream_list_select(DaemonControl& control, SysMngIdRecord const& record);
int get_str_list_num(DaemonControl const& control, int32_t id);
// The current stream is about to become `next`: switching ultra-low latency
// on or off retunes the decoder buffer (and its push) and moves SDI 2 off
// the SD output.
void judge_ull_change(DaemonControl& control, stream_params_t const& next);

// A new configuration from a request: captures the current settings.
int config_list_expand(DaemonControl& control, config_params_t const& record);
// A configuration read back from its file, taken whole.
int config_list_expand(DaemonControl& control, stored_config_t const& stored);
int config_list_reduce(DaemonControl& control, SysMngIdRecord const& record);
int config_list_select(DaemonControl& control, SysMngIdRecord const& record, int activation);
int get_cfg_list_num(DaemonControl const& control, int32_t id);

// An update of a configuration whose id is its list position (as the check
// leaves it); the record gets the entry's real id back.
int apply_config_params(DaemonControl& control, config_params_t& record);
