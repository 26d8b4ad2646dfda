// CID_CAudioFileReader: an audio elementary-stream file paced into packets.

#include "AudioFileReader.h"

#include <algorithm>

#include "AudioFrames.h"
#include "StreamPacket.h"
#include "StreamPacketAllocator.h"
#include "bv/IStreamPacket.h"
#include "bv/MediaFormats.h"

namespace {

// Number of packets the allocator is given on each start, each of the size PacketSize computes.
constexpr unsigned int kPacketCount = 10;
// Time stamps count ticks of this 27 MHz clock, so 1 ms is 27,000 ticks.
constexpr long long kClockRate = 27000000;
// Number of bytes peeked ahead for a frame header; ParseFrameHeader needs at least 8 of them.
constexpr std::size_t kLookAhead = 16;

// Uses m_pTraceChannel, so it works only inside member functions.
#define AUDIO_TRACE(level, function, ...) \
    FILEIO_TRACE(m_pTraceChannel, fileio::level, function, __VA_ARGS__)

} // namespace

CAudioFileReader::CAudioFileReader()
{
    AddParameter(&m_Path);
    AddParameter(&m_NotifyEndOfFile);
    AddParameter(&m_Interval);
    AddParameter(&m_IntervalAsTimeout);
    AddParameter(&m_MaxPacketSize);
    AddParameter(&m_Overhead);
    AddParameter(&m_Codec);
    AddParameter(&m_Channels);
    AddParameter(&m_SampleRate);
    AddParameter(&m_Bitrate);
    AddParameter(&m_BitsPerSample);
    AddParameter(&m_DiscontinuityPacket);
    AddParameter(&m_EncodedFrames);
}

// If UnInitialize has not already dropped the allocator, it is deactivated here before its holder
// releases it.
CAudioFileReader::~CAudioFileReader()
{
    if (m_Allocator)
        m_Allocator->deactivate();
}

// Base initialization must succeed first. The file and the reading thread are created once,
// guarded by created(), so a second Initialize starts no second thread.
BVRESULT CAudioFileReader::Initialize(IXmlEntry* entry)
{
    BVRESULT const result = IBaseComponentImpl::Initialize(entry);
    if (result != BV_OK)
        return result;
    if (!m_Thread.created()) {
        m_File = std::make_unique<CMetaFile>();
        m_Thread.create(m_Name, m_pTraceChannel, &CAudioFileReader::MainThread);
    }
    // Created once; OnStart activates it with the run's packet count and size.
    if (!m_Allocator)
        m_Allocator.reset(new CStreamPacketAllocator(m_Name.charArray(), 0, 0));
    return BV_OK;
}

BVRESULT CAudioFileReader::UnInitialize(IXmlEntry* entry)
{
    // The thread goes first: it uses the allocator and the event sink.
    m_Thread.destroy();
    // Then the stop of the branch it may have asked for at its end.
    m_BranchStopper.finish();
    if (m_Allocator) {
        m_Allocator->deactivate();
        m_Allocator.reset();
    }
    BVRESULT const result = IBaseComponentImpl::UnInitialize(entry);
    // The file goes last because the reading thread, already destroyed, was its only user.
    m_File.reset();
    return result;
}

AudioInfo CAudioFileReader::fillAudioInfo(std::uint32_t codec)
{
    return fileio::FillAudioInfo(codec, static_cast<std::uint32_t>(m_Channels.getValue()),
                                 static_cast<std::uint32_t>(m_SampleRate.getValue()),
                                 static_cast<std::uint32_t>(m_BitsPerSample.getValue()));
}

// Builds a format packet from the current settings. The work is done under m_InfoLock because the
// reading thread rewrites the same block.
BVRESULT CAudioFileReader::QueryOutputFormat(__BV_CONNECTION* connection, IStreamPacket** format)
{
    if (!connection || !format)
        return BV_FAIL;
    CRefHolder<CStreamPacket> packet(new CStreamPacket(0, nullptr, 0));
    std::uint32_t const id = codec();
    std::lock_guard<std::mutex> hold(m_InfoLock);
    // For DTS the format block is this 32-bit value taken from the Bitrate setting, not an
    // AudioInfo.
    m_DtsFormat = static_cast<std::uint32_t>(m_Bitrate.getValue64());
    m_Info = AudioInfo{};
    m_Info.sampleRate = static_cast<std::uint32_t>(m_SampleRate.getValue());
    m_Info.dataRate = m_DtsFormat;
    char const* message = nullptr;
    switch (id) {
    case FID_AC3:
        // AC-3 and DTS keep this hand-filled block (sample rate and data rate, plus 5 channels for
        // AC-3). Every other known codec replaces it with fillAudioInfo after the switch.
        m_Info.channels = 5;
        message = "AudioFileReader : audio AC3";
        break;
    case FID_DTS:
        message = "AudioFileReader : audio DTS";
        break;
    case FID_PCM_DECODED:
        message = "AudioFileReader : audio PCM";
        break;
    case FID_AAC:
        message = "AudioFileReader : audio AAC";
        break;
    case FID_MPEG_AUDIO_L1:
    case FID_MPEG_AUDIO_L2:
        message = "AudioFileReader : audio MPA";
        break;
    default:
        AUDIO_TRACE(kError, "QueryOutputFormat", "AudioFileReader : unknown file type");
        *format = packet.release();
        return BV_OK;
    }
    if (id != FID_AC3 && id != FID_DTS)
        m_Info = fillAudioInfo(id);
    packet->putFormatID(static_cast<int>(id));
    if (id == FID_DTS)
        packet->putFormat(reinterpret_cast<unsigned char const*>(&m_DtsFormat), sizeof m_DtsFormat);
    else
        packet->putFormat(reinterpret_cast<unsigned char const*>(&m_Info), sizeof m_Info);
    AUDIO_TRACE(kInfo, "QueryOutputFormat", "%s", message);
    *format = packet.release();
    return BV_OK;
}

// Recomputes the info block and the packet size from the settings on every start, so changes made
// between runs take effect. The allocator is activated before the thread begins, so packets exist
// for the first read.
BVRESULT CAudioFileReader::OnStart()
{
    std::uint32_t const id = codec();
    fileio::PacketSizing sizing{};
    {
        std::lock_guard<std::mutex> hold(m_InfoLock);
        m_Info = fillAudioInfo(id);
        sizing.info = m_Info;
    }
    sizing.codec = id;
    sizing.bitrate = static_cast<std::uint64_t>(m_Bitrate.getValue64());
    sizing.overheadPercent = static_cast<std::uint64_t>(m_Overhead.getValue64());
    sizing.intervalMs = static_cast<std::uint64_t>(m_Interval.getValue64());
    sizing.maxPacketSize = static_cast<std::uint64_t>(m_MaxPacketSize.getValue64());
    bool capped = false;
    // Example: PCM with 2 channels, 16 bits, 48 kHz, a 200 ms interval and no overhead gives
    // 38,400-byte packets.
    std::uint32_t const size = fileio::PacketSize(sizing, &capped);
    if (capped)
        AUDIO_TRACE(kWarning, "OnStart", "AudioFileReader : bitrate is too much for maximum read size");
    AUDIO_TRACE(kInfo, "OnStart", "AudioFileReader : allocating %d packets of %d bytes",
                static_cast<int>(kPacketCount), static_cast<int>(size));
    if (m_Allocator)
        m_Allocator->activate(kPacketCount, size);
    // Resets the run's PCM rate, packet counter and clock, so each run's stamps start again at 0.
    m_Thread.begin(this, [&] {
        m_PcmRate = sizing.info.dataRate;
        m_PacketCounter = 0;
        m_Time = 0;
    });
    AUDIO_TRACE(kInfo, "OnStart", "AudioFileReader : OnStart");
    return BV_OK;
}

// Only posts the stop request; the thread closes the file and returns on its own.
BVRESULT CAudioFileReader::OnStop()
{
    m_Thread.request(fileio::kStopSlot);
    AUDIO_TRACE(kInfo, "OnStop", "AudioFileReader : OnStop");
    return BV_OK;
}

BVRESULT CAudioFileReader::OnCompleteStop()
{
    if (m_Allocator)
        m_Allocator->deactivate();
    AUDIO_TRACE(kInfo, "OnCompleteStop", "AudioFileReader : OnCompleteStop");
    return BV_OK;
}

BVRESULT CAudioFileReader::OnPause()
{
    m_Thread.request(fileio::kPauseSlot);
    AUDIO_TRACE(kInfo, "OnPause", "AudioFileReader : OnPause");
    return BV_OK;
}

BVRESULT CAudioFileReader::OnResume()
{
    m_Thread.request(fileio::kRunSlot);
    AUDIO_TRACE(kInfo, "OnResume", "AudioFileReader : OnResume");
    return BV_OK;
}

unsigned int CAudioFileReader::MainThread(void* self)
{
    static_cast<CAudioFileReader*>(self)->run();
    return 0;
}

// Wait timeout in ms for the read loop: the read interval when Read Interval As Timeout is set,
// otherwise 0.
unsigned int CAudioFileReader::pacing()
{
    return m_IntervalAsTimeout.getValue() ? static_cast<unsigned int>(m_Interval.getValue64()) : 0;
}

void CAudioFileReader::run()
{
    unsigned int timeout = pacing();
    CMetaString path;
    m_Path.get_Text(path);
    // A file that does not open reads as empty.
    m_File->openFile(path, BV_OPEN_FILE_BINARY, CMetaFile::ACCESS_READ);
    bool running = true;
    for (;;) {
        // Any result other than the three slots, a timeout included, falls to the default case and
        // reads one packet if the loop is running.
        switch (CMetaThread::waitSem(m_Thread.semaphore(), timeout)) {
        case fileio::kPauseSlot:
            // Pausing waits without limit, so only another request wakes the thread.
            timeout = BV_INFINITE;
            running = false;
            break;
        case fileio::kRunSlot:
            // A resume reads at once and restores the paced timeout.
            timeout = pacing();
            readStep(running, timeout);
            break;
        case fileio::kStopSlot:
            // The file is closed here, on the thread that reads it, and returning ends the thread.
            m_File->closeFile();
            return;
        default:
            if (running)
                readStep(running, timeout);
            break;
        }
    }
}

void CAudioFileReader::readStep(bool& running, unsigned int& timeout)
{
    // An exhausted allocator makes the reader wait for a packet to come
    // back rather than end the run; only a stop ends the wait.
    IStreamPacket* packet = fileio::waitForPacket(
        [this] { return CRefHolder<CStreamPacketAllocator>::share(m_Allocator.get()); },
        m_Thread.stopRequested());
    if (!packet)
        return;
    unsigned char* data = nullptr;
    unsigned int size = 0;
    packet->getPointer(&data);
    packet->getSize(&size);
    std::uint32_t const id = codec();
    // A packet is stamped with the clock at its start while m_Time moves on to its end, so the
    // next packet starts where this one ended.
    long long const start = m_Time;
    long long stamp = start;
    unsigned int done = 0;
    long long const frames = m_EncodedFrames.getValue64();
    // With no frame count, the whole packet is filled from the file and may cut a frame anywhere.
    // Only PCM advances the clock on this path.
    if (data && frames == 0) {
        m_File->read(data, 1, size, &done);
        if (id == FID_PCM_DECODED) {
            // Example: 38,400 bytes at 1,536,000 bit/s last 5,400,000 ticks, which is 200 ms.
            long long const ticks = fileio::PcmTicks(done, m_PcmRate);
            // A PCM rate of 0 gives -1, which marks both the clock and this packet's stamps as
            // having no valid time.
            m_Time = ticks < 0 ? -1 : m_Time + ticks;
            if (ticks < 0)
                stamp = -1;
        }
    } else if (data) {
        // Otherwise whole encoded frames are copied, and readFrames advances m_Time itself.
        done = readFrames(data, size, id);
    }
    packet->putClockRate(kClockRate);
    packet->putPTS(stamp);
    packet->putDTS(stamp);
    packet->putTime(stamp, m_Time);
    packet->putActualDataLength(done);
    // Reading nothing ends the run. This happens at end of file, with a file that did not open, or
    // with an unsupported codec in frame mode.
    if (done == 0) {
        packet->Release();
        endOfFile(running, timeout);
        return;
    }
    label(packet, id);
    long long const period = m_DiscontinuityPacket.getValue64();
    // The counter starts at 0, so a period of 5 flags packets 1, 6, 11 and so on. The first packet
    // is never flagged, and a period of 0 flags none.
    bool const marked = m_PacketCounter != 0 && period != 0 &&
                        m_PacketCounter % static_cast<unsigned long long>(period) == 1;
    packet->putFlags(marked ? static_cast<int>(BV_SPF_DISCONTINUITY) : 0);
    packet->putOriginalStreamId(kOutputPin);
    Deliver(kOutputPin, packet);
    packet->Release();
    ++m_PacketCounter;
    // A delivered packet keeps the loop reading on each timeout.
    running = true;
}

unsigned int CAudioFileReader::readFrames(unsigned char* data, unsigned int size, std::uint32_t id)
{
    // Only MPEG audio and ADTS have frame headers to cut at. Other codecs read 0 bytes and so end
    // the run.
    if (id != FID_AAC && id != FID_MPEG_AUDIO_L1 && id != FID_MPEG_AUDIO_L2)
        return 0;
    long long const frames = m_EncodedFrames.getValue64();
    unsigned int done = 0;
    for (long long n = 0; n < frames; ++n) {
        std::uint8_t ahead[kLookAhead];
        unsigned int seen = 0;
        // Peeks up to 16 bytes and seeks back, so the frame is then read whole, starting from its
        // header.
        m_File->read(ahead, 1, kLookAhead, &seen);
        m_File->seek(-static_cast<long long>(seen), BV_SEEK_CURRENT);
        fileio::FrameHeader const header = fileio::ParseFrameHeader(ahead, seen, id);
        // Stops at an invalid header or at a frame that does not fit in the space left with at
        // least one byte to spare. That frame stays in the file for the next packet.
        if (header.length == 0 || header.length >= size - done)
            break;
        unsigned int got = 0;
        m_File->read(data + done, 1, header.length, &got);
        done += got;
        {
            std::lock_guard<std::mutex> hold(m_InfoLock);
            // The block is rebuilt from this frame's sample rate and samples per frame, with every
            // other field zero, so a packet is labelled with its last frame's values.
            m_Info = AudioInfo{header.sampleRate, header.samplesPerFrame, 0, 0, 0, 0, 0};
        }
        // Example: 1152 samples at 48,000 Hz add 648,000 ticks, which is 24 ms. A frame with a
        // sample rate of 0 adds nothing.
        if (header.sampleRate != 0)
            m_Time += static_cast<long long>(static_cast<double>(header.samplesPerFrame) *
                                             kClockRate / header.sampleRate);
        // A short read means the file ended mid-frame; the bytes that were read are still counted.
        if (got < header.length)
            break;
    }
    return done;
}

void CAudioFileReader::label(IStreamPacket* packet, std::uint32_t id)
{
    // Locked because QueryOutputFormat may rewrite the block on the engine's thread while this
    // thread labels with it.
    std::lock_guard<std::mutex> hold(m_InfoLock);
    switch (id) {
    case FID_AC3:
    case FID_PCM_DECODED:
    case FID_AAC:
    case FID_MPEG_AUDIO_L1:
    case FID_MPEG_AUDIO_L2:
        packet->putFormatID(static_cast<int>(id));
        packet->putFormat(reinterpret_cast<unsigned char const*>(&m_Info), sizeof m_Info);
        break;
    case FID_DTS:
        packet->putFormatID(static_cast<int>(id));
        packet->putFormat(reinterpret_cast<unsigned char const*>(&m_DtsFormat), sizeof m_DtsFormat);
        break;
    default:
        AUDIO_TRACE(kError, "MainThread", "AudioFileReader : unknown file type");
        break;
    }
}

// Asks for the branch to be stopped only when the component has an owner; the reference that
// get_Owner adds is dropped at once. UnInitialize later calls finish on the same stopper.
void CAudioFileReader::endOfFile(bool& running, unsigned int& timeout)
{
    IQueryInterface* owner = nullptr;
    if (get_Owner(&owner) == BV_OK && owner) {
        owner->Release();
        m_BranchStopper.request(this);
    }
    if (m_NotifyEndOfFile.getValue())
        fileio::raiseEndOfFile(m_pEventSink, m_Name, 0);
    // Idles until a request arrives; a resume would read again from the current file position.
    timeout = BV_INFINITE;
    running = false;
}
