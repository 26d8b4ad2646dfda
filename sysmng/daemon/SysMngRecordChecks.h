#pragma once

// The checks the service applies to a settings record before it stores or
// applies it. Each returns 0 for a valid record, normalised in place, and 1
// otherwise (the record may then be partly normalised and is discarded).
// Every check first forces the record's texts to end inside their fields.

#include "SysMngRecordStore.h"
#include "sysmng/SysMngCommands.h"
#include "sysmng/SysMngDecoderRecords.h"
#include "sysmng/SysMngStreamRecords.h"
#include "sysmng/SysMngSystemRecords.h"

// Streams: `isNew` for a request to add or a record of the streams file,
// `isStored` for the stream inside a stored configuration, neither for a
// change of an existing entry (whose id becomes its list position).
int check_stream_params(stream_params_t& record, int isNew, int isStored,
                        SysMngRecordStore const& store);
int check_config_params(config_params_t& record, int isNew, SysMngRecordStore const& store);
int check_str_range_params(SysMngIdRecord const& record, SysMngRecordStore const& store);
int check_cfg_range_params(SysMngIdRecord const& record, SysMngRecordStore const& store);

// Decoder settings; `ull` is the current stream's ultra-low-latency flag.
int check_video_out_params(video_out_params_t& record, int ull, SysMngRecordStore const& store);
int check_audio_out_params(audio_out_params_t& record);
int check_decoder_params(decoder_params_t& record, int ull);
int check_ancdata_params(ancdata_params_t& record);
int check_talkback_params(talkback_params_t& record);
void default_decoder_params(decoder_block_t& block);

int check_network_params(network_params_t& record);
int check_sap_params(sap_params_t& record);
int check_datetime_params(datetime_params_t& record);
// 0 equal, 1 different; `full` also compares the addresses of interfaces
// that are not set statically.
int compare_network_params(network_params_t const& stored, network_params_t const& record,
                           int full);

// Writes a text into a char[N] field with zero bytes after it.
template <std::size_t N>
void sysmng_set_text(char (&field)[N], const char* text)
{
    std::size_t i = 0;
    for (; i + 1 < N && text[i]; ++i)
        field[i] = text[i];
    for (; i < N; ++i)
        field[i] = '\0';
}
