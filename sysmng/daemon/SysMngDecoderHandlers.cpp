// The messages the decoder application sends on its own: acknowledgements
// of pushes, its identity, FPGA version, status, port state, output
// resolution, and its requests to restart it or to power off.

#include "SysMngService.h"

#include "SysMngMessageReader.h"
#include "SysMngRecordChecks.h"

#include <cstring>
#include <vector>

namespace {

template <class Record>
bool readRecord(SysMngService& service, SysMngHeader const& header, Record& record)
{
    SysMngConnection* decoder = service.slots().decoder();
    if (header.size != SYSMNG_HEADER_SIZE + sizeof record) {
        service.drainMessage(decoder, header);
        return false;
    }
    return service.receivePayload(decoder, header, &record, sizeof record);
}

void handleAck(SysMngService& service, SysMngHeader const& header)
{
    // Only the answer to the push in flight ends the wait. Taking any other
    // acknowledgement for it (one the decoder application sent for something
    // else, or one that cannot be read) would send the next push before the
    // last one was handled.
    SysMngConnection* decoder = service.slots().decoder();
    std::vector<uint8_t> payload;
    if (header.size < SYSMNG_HEADER_SIZE + sizeof(SysMngAck)) {
        service.drainMessage(decoder, header);
        return;
    }
    if (SysMngReadPayload(decoder, header, payload) != SYSMNG_READ_OK)
        return;
    SysMngAck ack{};
    std::memcpy(&ack, payload.data(), sizeof ack);
    uint32_t& awaited = service.state().awaitedAck;
    if (awaited != 0 && ack.cmd == awaited)
        awaited = 0;
}

void handleIdentity(SysMngService& service, SysMngHeader const& header)
{
    decoder_identity_t identity{};
    if (!readRecord(service, header, identity))
        return;
    SysMngEndTexts(identity);
    service.state().identity = identity;
}

void handleFpgaInfo(SysMngService& service, SysMngHeader const& header)
{
    fpga_info_t info{};
    if (!readRecord(service, header, info))
        return;
    SysMngEndTexts(info);
    sysmng_set_text(service.state().system.hardware, info.version);
}

void handleStatus(SysMngService& service, SysMngHeader const& header)
{
    decoder_status_t status{};
    if (!readRecord(service, header, status))
        return;
    if (status.status > CHANNEL_STATUS_STARTED || status.talkback > 2 || status.genlock > 2)
        return;
    DaemonControl& control = service.control();
    stream_params_t& current = control.currentStream;
    // Which stream is current is the service's own choice: an application
    // whose channel has no decoding branch for that stream (its assembly
    // could not be selected, or a start failed) does not unselect it, or the
    // stream would never be handed on again and the channel read from the
    // service as having none.
    if (current.status != CHANNEL_STATUS_NOT_SELECTED && current.id >= 0 &&
        current.id == status.streamId && status.status != CHANNEL_STATUS_NOT_SELECTED)
        current.status = status.status;
    control.leds.talkback = int32_t(status.talkback);
    control.leds.genlock = int32_t(status.genlock);
    ++control.changes.portsInfo;
    ++control.changes.channelInfo;
}

void handlePowerOff(SysMngService& service, SysMngHeader const& header)
{
    service.drainMessage(service.slots().decoder(), header);
    service.control().marks.powerOff = 1;
}

void handleRestart(SysMngService& service, SysMngHeader const& header)
{
    service.drainMessage(service.slots().decoder(), header);
    service.control().marks.decoderRestart = 1;
}

void handlePortsState(SysMngService& service, SysMngHeader const& header)
{
    uint32_t mask = 0;
    if (!readRecord(service, header, mask))
        return;
    service.control().portsMask = mask;
    ++service.control().changes.portsInfo;
}

void handleOutputResolution(SysMngService& service, SysMngHeader const& header)
{
    output_resolution_notify_t notify{};
    if (!readRecord(service, header, notify))
        return;
    DaemonControl& control = service.control();
    if (!control.currentStream.isUll)
        return;
    video_out_params_t& video = control.decoder.video;
    int32_t const first = notify.outputResolution >= 1 && notify.outputResolution <= 19
                              ? int32_t(notify.outputResolution)
                              : video.outputResolution;
    int32_t const second = notify.outputResolution2 >= 1 && notify.outputResolution2 <= 2
                               ? int32_t(notify.outputResolution2)
                               : video.outputResolution2;
    if (first == video.outputResolution && second == video.outputResolution2)
        return;
    video.outputResolution = first;
    video.outputResolution2 = second;
    control.save.decoder = 1;
    control.marks.savePass = 1;
    ++control.changes.channelInfo;
    ++control.changes.decoderParameters;
}

}  // namespace

void sysmng_private_handlers(SysMngPrivateHandler (&table)[CMD_PRIVATE_COUNT])
{
    for (SysMngPrivateHandler& entry : table)
        entry = nullptr;
    table[CMD_DECODER_CLOSE - CMD_PRIVATE_BASE] = handleAck;
    table[CMD_DECODER_IDENTITY - CMD_PRIVATE_BASE] = handleIdentity;
    table[CMD_FPGA_INFO - CMD_PRIVATE_BASE] = handleFpgaInfo;
    table[CMD_DECODER_STATUS - CMD_PRIVATE_BASE] = handleStatus;
    table[CMD_POWER_OFF_REQUEST - CMD_PRIVATE_BASE] = handlePowerOff;
    table[CMD_DECODER_RESTART_REQUEST - CMD_PRIVATE_BASE] = handleRestart;
    table[CMD_PORTS_STATE - CMD_PRIVATE_BASE] = handlePortsState;
    table[CMD_OUTPUT_RESOLUTION_NOTIFY - CMD_PRIVATE_BASE] = handleOutputResolution;
}
