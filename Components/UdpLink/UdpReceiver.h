#pragma once

#include <net/if.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "BaseComponentImpl.h"
#include "BvParameters.h"
#include "MetaMutex.h"
#include "MetaSemaphore.h"
#include "MetaSocket.h"
#include "MetaThread.h"
#include "UdpSocketHelpers.h"
#include "bv/RefHolder.h"

class CRingPacketAllocator;
class IStreamPacket;
class IStreamPacketAllocator;

// A status number that only the component writes: stored as it is, beyond
// the range the parameter shows and without telling the host.
class BV_COUNTER : public BV_INT
{
public:
    BV_COUNTER(char const* name) : BV_INT(nullptr, name, 0, 0, 0, 0x7FFFFFFF, 1) {}
    void store(long long value) { m_Value = value; }
};

// "UDP Receiver": datagrams received on a UDP port, unicast or multicast,
// IPv4 or IPv6, gathered into packets of its allocator and delivered on
// output pin 1000. The allocator is its own ring, made when pin 1000 is
// wired, or the consumer's when the allocator link (pin 1100) is wired.
//
// One worker thread per run owns the socket; the hooks drive it through the
// semaphore slots below. Stopping closes the socket from the stopping
// thread, which ends a receive waiting for data at once.
class CUdpReceiver : public IBaseComponentImpl
{
public:
    static constexpr int kOutputPin = 1000;
    static constexpr int kAllocatorLinkPin = 1100;
    // Datagrams taken by one system call when each makes a packet.
    static constexpr unsigned int kBatch = 32;

    enum Slot : unsigned int {
        SLOT_START = 0,
        SLOT_EXIT = 1,
        SLOT_RESUME = 2,
        SLOT_PAUSE = 3,
        SLOT_END = 4,  // ends the thread like SLOT_EXIT; nothing signals it
        SLOT_COUNT = 5,
    };

    CUdpReceiver();

    BVRESULT ApplyParameter(IxParameter* parameter, IxParameter* value) override;
    BVRESULT Initialize(IXmlEntry* entry) override;
    BVRESULT UnInitialize(IXmlEntry* entry) override;
    BVRESULT QueryOutputFormat(__BV_CONNECTION* connection, IStreamPacket** format) override;

protected:
    ~CUdpReceiver() override;

    BVRESULT OnStart() override;
    BVRESULT OnStop() override;
    BVRESULT OnCompleteStop() override;
    BVRESULT OnPause() override;
    BVRESULT OnResume() override;
    BVRESULT OnConnect(int pin, IBaseComponent* peer, int peerPin) override;
    BVRESULT OnDisconnect(int pin, IBaseComponent* peer, int peerPin) override;

private:
    // The output packet being filled by the worker.
    struct Gathering
    {
        IStreamPacket* packet = nullptr;      // one reference, the worker's
        IStreamPacketAllocator* from = nullptr;  // borrowed
        unsigned char* data = nullptr;
        unsigned int capacity = 0;
        unsigned int written = 0;
        std::uint64_t firstTick = 0;  // monotonic ns of its first datagram, 0 before
    };

    // The interface "Multicast Interface" selects, read at socket set-up.
    struct Binding
    {
        bool selected = false;     // the parameter exists and names an entry
        unsigned int index = 0;
        char device[IFNAMSIZ] = {};  // for SO_BINDTODEVICE; empty for "any"
        CMetaString name;
        CMetaString address;       // its IPv4 address
    };

    Binding chooseInterface();
    void setMulticastInterface(Binding const& chosen, bool v6);
    int initSocket();
    void configureReceiveBuffer();
    int startThread();
    void stopThread();
    static unsigned int processInputDataRoutine(void* self);
    void receiveLoop();
    void receivePass(Gathering& current);
    // timed: the packet's first datagram starts its buffering time.
    void addDatagram(Gathering& current, unsigned int length, bool timed);
    // The datagrams queued behind the one in first (firstFilled) or from
    // first on, each into a packet of its own, up to kBatch packets in all,
    // then every one delivered. True when every packet asked for got one.
    bool receiveQueued(Gathering& first, bool firstFilled);
    IStreamPacketAllocator* allocator() const;
    bool takePacket(Gathering& current, unsigned int waitMs = 0);
    void adoptPacket(Gathering& current, IStreamPacket* packet, IStreamPacketAllocator* from);
    // Up to count more packets of from into more, as long as one stays
    // free; how many were taken.
    unsigned int takeMorePackets(IStreamPacketAllocator* from, Gathering* more, unsigned int count);
    // checkFree: skip the delivery when the allocator has no packet left.
    void closePacket(Gathering& current, bool checkFree);
    void dropPacket(Gathering& current);
    void leaveGroupAndCloseSocket();
    // Ends a receive that waits on the socket, from any thread.
    void wakeReceiver();
    void dropAllocators();
    // A line with a format of its own ("UDP Receiver: ..."), when there is
    // a trace channel.
    void trace(unsigned char level, char const* file, unsigned int line, char const* function,
               char const* format, ...) __attribute__((format(printf, 6, 7)));

    BV_BOOL m_EnableDebugInfo{nullptr, "Enable DebugInfo", 0, 0};
    BV_INT m_UdpPort{nullptr, "UDP Port", 4567, 4567, 0, 65535, 1};
    BV_TEXT m_ListeningIp{nullptr, "Listening IP", 0, 0, 1, 0, "0.0.0.0"};
    BV_INT m_AllocatorSize{nullptr, "Allocator Size", 0, 0, 0, 0x7FFFFFFF, 1};
    BV_INT m_PacketSize{nullptr, "Packet Size", 1472, 1472, 1, 0x7FFFFFFF, 1};
    BV_INT m_PacketsNumber{nullptr, "Packets Number", 16, 16, 1, 0x7FFFFFFF, 1};
    BV_COUNTER m_BytesReceived{"Bytes Received"};
    BV_COUNTER m_BytesReceivedKiB{"Bytes Received (KiB)"};
    BV_BOOL m_EnableBuffering{nullptr, "Enable Packet Buffering", 1, 1};
    BV_INT m_BufferingTime{nullptr, "Packet Buffering Time (ms)", 0, 0, 0, 0x7FFFFFFFFFFFFFFFLL, 1};
    BV_BOOL m_RefreshInterfaces{nullptr, "Refresh Interfaces", 0, 0};
    BV_INT m_ReceiveBufferSize{nullptr, "Receive Buffer Size", 65536, 65536, 65536, 0x7FFFFFFF,
                               16384};
    BV_ENUM m_DataType{nullptr, "Data Type", 0, 0, 3, 0, "RAW", 1, "TS", 2, "RTP"};

    // "Multicast Interface" and its table; the lock keeps a rebuild by
    // "Refresh Interfaces" away from the worker's socket set-up.
    std::mutex m_InterfaceLock;
    std::unique_ptr<BV_ENUM> m_MulticastInterface;
    UdpInterfaceTable m_Interfaces;

    // The worker's socket; the lock lets another thread close it while the
    // worker waits on it, never while the worker makes or deletes it.
    std::mutex m_SocketLock;
    std::unique_ptr<CMetaSocket> m_Socket;

    CMetaMutex m_StartMutex;
    std::unique_ptr<CMetaSemaphore> m_Semaphore;
    std::unique_ptr<CMetaThread> m_Thread;
    std::atomic<bool> m_Exit{false};
    // The last of OnPause and OnResume: the semaphore hands out its lowest
    // slot first, so a pause and a resume both pending would come out as
    // resume, then pause.
    std::atomic<bool> m_Paused{false};

    CRefHolder<CRingPacketAllocator> m_OwnAllocator;
    CRefHolder<IStreamPacketAllocator> m_LinkedAllocator;

    // The worker's alone while it runs.
    CMetaString m_ListeningAddress;
    bool m_Joined = false;
    CMetaString m_GroupAddress;
    CMetaString m_GroupName;  // the interface it was joined on
    unsigned int m_LargestDatagram = 0;
    bool m_Draining = false;  // the last batch came back full, or the run just began
    unsigned int m_SkippedDeliveries = 0;  // since delivery was last possible
};
