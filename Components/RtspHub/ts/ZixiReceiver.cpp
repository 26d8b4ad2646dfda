// Every call into the Zixi SDK on the receiving side is in this file.

#include "ZixiReceiver.h"

#include <sys/select.h>

#include <vector>

#include "BaseComponentImpl.h"
#include "MediaSession.h"
#include "MetaThread.h"
#include "StreamPacketAllocator.h"
#include "ZixiConnection.h"
#include "bv/IStreamPacket.h"
#include "RtpTrace.h"

namespace {

// Priority passed to CMetaThread for the receiving thread.
constexpr unsigned int kThreadPriority = 30;
// Timeout passed to wait in the destructor, so the destructor blocks until the thread has
// returned.
constexpr unsigned int kInfinite = 0xFFFFFFFFu;

struct FormatPair {
    std::uint32_t rtp;
    std::uint32_t media;
};
// zixi_media_format searches this table linearly. Each RTP-side value appears once, so the first
// match is the only one.
constexpr FormatPair kFormats[] = {
    {0x501010, 0x10300}, {0x501020, 0x10400}, {0x501030, 0x10302}, {0x501040, 0x10202},
    {0x502011, 0x20302}, {0x502012, 0x20320}, {0x502031, 0x20401}, {0x502032, 0x20402},
    {0x502050, 0x20700}, {0x502070, 0x20100}, {0x503000, 0x30041},
};

// One opened slot of the session: the slot it feeds, the media format stamped on its packets and
// its connection. The connection sits behind a unique_ptr so the connection object keeps its
// address while the vector of inputs grows and moves its elements.
struct Input {
    media_entity* slot;
    std::uint32_t format = 0;
    std::unique_ptr<ZixiClientConnection> connection = std::make_unique<ZixiClientConnection>();
};

}  // namespace

std::uint32_t zixi_media_format(std::uint32_t rtpFormat)
{
    for (FormatPair const& pair : kFormats) {
        if (pair.rtp == rtpFormat)
            return pair.media;
    }
    // A format missing from the table gives 0, and the receiver still stamps that 0 on the slot's
    // packets.
    return 0;
}

void zixi_receiver::log(void* user, int level, char const* message)
{
    // Levels outside 2 to 5, and calls without user data or text, are dropped.
    if (level < 2 || level > 5 || !user || !message)
        return;
    // RTP_TRACE takes its channel from a local named trace, so this local is needed even though
    // nothing else reads it.
    ITraceChannel* const trace = static_cast<zixi_receiver*>(user)->m_settings.trace;
    RTP_TRACE(static_cast<unsigned char>(level), "RTSP HUB: %s", message);
}

zixi_receiver::zixi_receiver(udp_receiver_settings const& settings) : m_settings(settings)
{
    ITraceChannel* const trace = settings.trace;
    // The SDK gets this receiver as user data, which log casts back.
    m_sdk = std::make_unique<ZixiClientSdk>(&zixi_receiver::log, this);
    // On failure the receiver stays not ready: no allocator and no thread are made, and the
    // destructor then does nothing.
    if (!m_sdk->ready()) {
        RTP_TRACE(4, "RTSP HUB: can't init zixi");
        return;
    }
    m_ready = true;
    // Reference counted: the receiver holds the reference it is made with.
    m_allocator = new CStreamPacketAllocator("TS allocator", 0, 0);
    // With a zero count or size the allocator is made but not activated.
    if (settings.ts_count && settings.ts_size)
        m_allocator->activate(settings.ts_count, settings.ts_size);
    m_thread = std::make_unique<CMetaThread>(&zixi_receiver::threadRoutine, "zixi receiver thread", kThreadPriority,
                                             settings.trace);
    // The thread starts last, once the allocator exists, because receiver uses it straight away.
    m_thread->begin(this);
}

zixi_receiver::~zixi_receiver()
{
    if (!m_ready)
        return;
    // The thread sees m_quit at the latest when its one-second select returns, so wait returns
    // within about a second plus any read in progress.
    m_quit = true;
    m_thread->wait(kInfinite);
    m_thread.reset();
    // The allocator is deactivated only after the thread has stopped, so no packet is taken from
    // it while it is being closed.
    m_allocator->deactivate();
    // Drops the reference that the constructor's new gave.
    m_allocator->Release();
}

unsigned int zixi_receiver::threadRoutine(void* self)
{
    static_cast<zixi_receiver*>(self)->receiver();
    return 0;
}

void zixi_receiver::receiver()
{
    ITraceChannel* const trace = m_settings.trace;
    media_session& session = *m_settings.session;
    std::vector<Input> inputs;
    // Highest descriptor seen, for select's first argument: with descriptors 5 and 9 it calls
    // select(10, ...). With no slots it stays -1, select watches nothing and the loop only sleeps
    // a second at a time until m_quit.
    int highest = -1;
    // m_quit is checked here so that a receiver being destroyed stops opening further slots.
    for (unsigned int i = 0; i < session.slot_count && !m_quit; ++i) {
        inputs.push_back({&session.slots[i], zixi_media_format(session.slots[i].format_id)});
        Input& input = inputs.back();
        char const* const failure = ZixiClientConnection::failedStep(
            input.connection->open(input.slot->rtp_port, "zixi_receiver", ""));
        // One failed open stops the whole receiver: m_quit skips the loop below, and the
        // connections already opened are closed on return.
        if (failure) {
            RTP_TRACE(4, "RTSP HUB: can't %s", failure);
            m_quit = true;
            break;
        }
        highest = input.connection->descriptor() > highest ? input.connection->descriptor() : highest;
    }
    while (!m_quit) {
        fd_set ready;
        FD_ZERO(&ready);
        for (Input const& input : inputs)
            FD_SET(input.connection->descriptor(), &ready);
        // The one-second timeout bounds how long the loop takes to notice m_quit. select may
        // change the timeval, so it is rebuilt on each pass.
        timeval wait{1, 0};
        int const count = select(highest + 1, &ready, nullptr, nullptr, &wait);
        // A select error ends the thread without setting m_quit; the destructor's wait still
        // returns.
        if (count < 0) {
            RTP_TRACE(4, "RTSP HUB: select");
            break;
        }
        for (Input& input : inputs) {
            // A count of 0 means the timeout expired with no descriptor ready.
            if (count == 0 || !FD_ISSET(input.connection->descriptor(), &ready))
                continue;
            IStreamPacket* packet = nullptr;
            // Without a free packet this input's data stays unread, and select reports it again on
            // the next pass.
            if (m_allocator->getFreePacket(&packet) != BV_OK || !packet) {
                RTP_TRACE(4, "RTSP HUB: can't get packet");
                continue;
            }
            unsigned char* buffer = nullptr;
            unsigned int size = 0;
            packet->getPointer(&buffer);
            packet->getSize(&size);
            // The read fills at most the packet's full size. When it returns 0 bytes, nothing is
            // delivered.
            unsigned int const bytes = input.connection->read(buffer, size);
            if (bytes != 0) {
                packet->putFormatID(static_cast<int>(input.format));
                packet->putActualDataLength(bytes);
                m_settings.owner->Deliver(static_cast<int>(input.slot->output_pin), packet);
            }
            // The reference from getFreePacket is dropped whether or not the packet was delivered.
            packet->Release();
        }
    }
    // The connections close in the reverse order of their opening.
    while (!inputs.empty())
        inputs.pop_back();
}
