/*
 * Carries what the network inputs share. The allocator is made on the first start and kept across
 * runs until UnInitialize. OnStart calls prepare() and then starts a worker running run();
 * stopWorker raises the exit flag and joins it. The worker fills one packet at a time through
 * outputSpace, outputCommit and outputFlush, and the flush stamps the packet TS-188 and delivers
 * it on pin 1000 unless the input is paused. releasePacket drops the held reference after each
 * flush and when the worker ends.
 */
#include "StreamInputBase.h"

#include <chrono>
#include <thread>

#include "StreamPacketAllocator.h"
#include "UdpFormatRate.h"
#include "bv/IStreamPacket.h"
#include "bv/ITraceChannel.h"
#include "bv/MediaFormats.h"

namespace {

constexpr unsigned int kThreadPriority = 30;
constexpr int kPauseSliceMs = 20;

} // namespace

CStreamInputBase::CStreamInputBase(char const* interfaceParameter)
{
    // The enumeration may not be made, so it is added only when it exists.
    createMulticastInterfaceList(nullptr, m_Interface, m_Interfaces, interfaceParameter);
    if (m_Interface)
        AddParameter(m_Interface.get());
}

CStreamInputBase::~CStreamInputBase()
{
    stopWorker();
    if (m_Allocator)
        m_Allocator->deactivate();
}

BVRESULT CStreamInputBase::UnInitialize(IXmlEntry* entry)
{
    stopWorker();
    if (m_Allocator)
        m_Allocator->deactivate();
    m_Allocator.reset();
    return IBaseComponentImpl::UnInitialize(entry);
}

BVRESULT CStreamInputBase::QueryOutputFormat(__BV_CONNECTION*, IStreamPacket** format)
{
    if (!format)
        return BV_FAIL;
    *format = udplink::newTsFormat();
    return BV_OK;
}

BVRESULT CStreamInputBase::OnStart()
{
    if (!m_Allocator) {
        CRefHolder<CStreamPacketAllocator> made(new CStreamPacketAllocator(m_Name.charArray(), 0, 0));
        if (made->activate(kPacketCount, kPacketSize) != BV_OK) {
            TraceLine(BV_TRACE_ERROR, __LINE__, __func__, "Cannot activate the allocator");
            return BV_FAIL;
        }
        m_Allocator = std::move(made);
    }
    // prepare() runs before the flags are reset and before the thread is made; false fails the
    // start with no worker running.
    if (!prepare())
        return BV_FAIL;
    // A previous stop left m_Exit true, so the flags must be cleared before the new worker looks
    // at them.
    m_Exit = false;
    m_Paused = false;
    m_DropReported = false;
    m_Thread = std::make_unique<CMetaThread>(&CStreamInputBase::threadRoutine, m_Name.charArray(),
                                             kThreadPriority, m_pTraceChannel);
    // A nonzero result means the thread did not start; dropping the object leaves stopWorker
    // nothing to wait on.
    if (m_Thread->begin(this) != 0) {
        TraceLine(BV_TRACE_ERROR, __LINE__, __func__, "Cannot start the receiving thread");
        m_Thread.reset();
        return BV_FAIL;
    }
    return BV_OK;
}

BVRESULT CStreamInputBase::OnStop()
{
    stopWorker();
    return BV_OK;
}

void CStreamInputBase::stopWorker()
{
    // The flag is raised before the wait so that run() leaves its loop. A second call finds no
    // thread and only sets the flag.
    m_Exit = true;
    if (m_Thread)
        m_Thread->wait(BV_INFINITE);
    m_Thread.reset();
}

BVRESULT CStreamInputBase::OnPause()
{
    m_Paused = true;
    return BV_OK;
}

BVRESULT CStreamInputBase::OnResume()
{
    m_Paused = false;
    return BV_OK;
}

unsigned int CStreamInputBase::threadRoutine(void* self)
{
    auto* input = static_cast<CStreamInputBase*>(self);
    input->run();
    // Any packet still held when run() returns, filled or not, goes back to the pool here.
    input->releasePacket();
    return 0;
}

void CStreamInputBase::pause(int ms) const
{
    // The sleep is taken in 20 ms slices and stopping() is checked between them. pause(1000)
    // sleeps up to 50 slices, and pause(30) sleeps 2 slices, or 40 ms.
    for (int slept = 0; slept < ms && !stopping(); slept += kPauseSliceMs)
        std::this_thread::sleep_for(std::chrono::milliseconds(kPauseSliceMs));
}

std::string CStreamInputBase::textOf(BV_TEXT& parameter)
{
    CMetaString text;
    parameter.get_Text(text);
    // A null text gives an empty string.
    return text.charArray() ? text.charArray() : "";
}

std::string CStreamInputBase::interfaceAddress()
{
    unsigned int index = 0;
    _NetworkInterface const* chosen = selectedInterface(m_Interface.get(), m_Interfaces, &index);
    // Index 0 is the "Any" item, which gives an empty address, just as a missing item or an
    // address with no text does.
    if (!chosen || index == 0 || !chosen->address.charArray())
        return std::string();
    return chosen->address.charArray();
}

std::uint8_t* CStreamInputBase::outputSpace(std::size_t need, std::size_t* available)
{
    // A packet of 65536 bytes with 64500 written has 1036 left; a need of 1500 delivers it first
    // and takes a fresh one.
    if (m_Packet && m_Capacity - m_Written < need)
        outputFlush();
    if (!m_Packet) {
        IStreamPacket* packet = nullptr;
        if (m_Allocator->getFreePacket(&packet) != BV_OK || !packet) {
            // The trace is given once, until a delivery clears m_DropReported.
            if (!m_DropReported)
                TraceLine(BV_TRACE_WARNING, __LINE__, __func__,
                          "No free output packet: received data is dropped");
            m_DropReported = true;
            return nullptr;
        }
        unsigned char* data = nullptr;
        unsigned int size = 0;
        packet->getPointer(&data);
        packet->getSize(&size);
        m_Packet = packet;
        m_Data = data;
        m_Capacity = size;
        m_Written = 0;
        // A packet smaller than need can never hold the data, so it is given back at once and the
        // data is dropped.
        if (m_Capacity < need) {
            releasePacket();
            return nullptr;
        }
    }
    *available = m_Capacity - m_Written;
    return m_Data + m_Written;
}

void CStreamInputBase::outputCommit(std::size_t bytes)
{
    m_Written += bytes;
}

void CStreamInputBase::outputFlush()
{
    if (!m_Packet || m_Written == 0)
        return;
    // While paused the data is discarded, but the packet is still released.
    if (!m_Paused) {
        m_Packet->putActualDataLength(static_cast<unsigned int>(m_Written));
        m_Packet->putFormatID(FID_TS_188);
        Deliver(kOutputPin, m_Packet);
        m_DropReported = false;
    }
    releasePacket();
}

void CStreamInputBase::releasePacket()
{
    if (m_Packet)
        m_Packet->Release();
    m_Packet = nullptr;
    m_Data = nullptr;
    m_Capacity = 0;
    m_Written = 0;
}
