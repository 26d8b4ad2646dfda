#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "BaseComponentImpl.h"
#include "BvParameters.h"
#include "MetaThread.h"
#include "UdpSocketHelpers.h"
#include "bv/RefHolder.h"

class CStreamPacketAllocator;
class IStreamPacket;

// A status number that only the component's worker writes, read by the
// host at any time: stored without the range check and without telling the
// host, and never into a project file.
class StatusNumber : public BV_INT
{
public:
    explicit StatusNumber(char const* name) : BV_INT(nullptr, name, 0, 0, 0, 0x7FFFFFFFFFFFFFFFLL, 1)
    {
        setAccessFlags(BV_ACCESS_READONLY | BV_ACCESS_NOT_STORED);
    }
    void store(long long value) { m_Value = value; }
};

// What the network input stand-ins share: the transport stream they receive
// goes out on output pin 1000 (to every consumer wired there) in packets of
// their own allocator; an enumeration of the host's interfaces ("Any (Use
// route table)", then "<name> (<address>)" items); one worker thread per
// run.
//
// Life cycle: OnStart asks the class for its settings (prepare(), on the
// engine's thread) and starts the worker, which runs run() until
// stopping(); OnStop sets the flag and joins the worker, so nothing is
// delivered after the stop. While paused the worker keeps its connection
// and drops what it receives. The output packet being filled is the
// worker's alone.
class CStreamInputBase : public IBaseComponentImpl
{
public:
    static constexpr int kOutputPin = 1000;

    BVRESULT UnInitialize(IXmlEntry* entry) override;
    BVRESULT QueryOutputFormat(__BV_CONNECTION* connection, IStreamPacket** format) override;

protected:
    // interfaceParameter: the name of the interface enumeration.
    explicit CStreamInputBase(char const* interfaceParameter);
    ~CStreamInputBase() override;

    BVRESULT OnStart() override;
    BVRESULT OnStop() override;
    BVRESULT OnPause() override;
    BVRESULT OnResume() override;

    // The engine's thread, before the worker starts: take the parameters
    // for the run; false refuses the start.
    virtual bool prepare() = 0;
    // The worker thread: receive until stopping().
    virtual void run() = 0;

    // Ends the worker and waits for it. A derived class calls it from its
    // destructor too, since its run() must not outlive its members.
    void stopWorker();
    bool stopping() const { return m_Exit.load(); }
    // Sleeps ms milliseconds, or less when the run is being stopped.
    void pause(int ms) const;

    static std::string textOf(BV_TEXT& parameter);
    // The IPv4 address of the selected interface item; empty for "any".
    std::string interfaceAddress();

    // The output, for the worker. outputSpace: room for at least need
    // bytes at the end of the packet being filled (delivering it first when
    // it has less, taking a new one when there is none); null when the
    // allocator has no packet free, and the data is then to be dropped.
    std::uint8_t* outputSpace(std::size_t need, std::size_t* available);
    void outputCommit(std::size_t bytes);
    // Delivers what the packet holds (drops it while paused).
    void outputFlush();

    // Output packets and their size; the worker gathers a burst of
    // messages into one packet.
    static constexpr unsigned int kPacketCount = 64;
    static constexpr unsigned int kPacketSize = 64 * 1024;

private:
    static unsigned int threadRoutine(void* self);
    void releasePacket();

    std::unique_ptr<BV_ENUM> m_Interface;
    UdpInterfaceTable m_Interfaces;

    CRefHolder<CStreamPacketAllocator> m_Allocator;
    std::unique_ptr<CMetaThread> m_Thread;
    std::atomic<bool> m_Exit{false};
    std::atomic<bool> m_Paused{false};

    // The worker's alone while it runs.
    IStreamPacket* m_Packet = nullptr;  // one reference
    std::uint8_t* m_Data = nullptr;
    std::size_t m_Capacity = 0;
    std::size_t m_Written = 0;
    bool m_DropReported = false;
};
