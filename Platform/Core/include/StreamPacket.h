#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "bv/IStreamPacket.h"

class CStreamPacket;

// Takes a packet over on its last Release (on the releasing thread, count
// 0): an allocator recycles it, or frees it once its pool has closed.
class IStreamPacketRelease
{
public:
    virtual void OnPacketRelease(CStreamPacket* packet) = 0;

protected:
    ~IStreamPacketRelease() = default;
};

// The framework's stream packet. With a size it owns a buffer of that many
// bytes; with 0 it has none until putPointer lends it memory. Without a
// release callback the last Release frees it.
class CStreamPacket : public IStreamPacket
{
public:
    CStreamPacket(unsigned int size, IStreamPacketRelease* release, unsigned long flags);
    CStreamPacket(CStreamPacket const&) = delete;
    CStreamPacket& operator=(CStreamPacket const&) = delete;

    // The engine factory's entry: a free-standing packet without buffer,
    // one reference for the caller.
    static IQueryInterface* CreateInstance();

    BVRESULT QueryInterface(__BVIID__ iid, void** out) override;
    unsigned int AddRef() override;
    unsigned int Release() override;

    BVRESULT getActualDataLength(unsigned int* length) override;
    BVRESULT putActualDataLength(unsigned int length) override;
    BVRESULT getPointer(unsigned char** data) override;
    BVRESULT getSize(unsigned int* size) override;
    BVRESULT putPointer(unsigned char* data, unsigned int length) override;
    BVRESULT getClockRate(long long* rate) override;
    BVRESULT putClockRate(long long rate) override;
    BVRESULT getPTS(long long* pts) override;
    BVRESULT putPTS(long long pts) override;
    BVRESULT getDTS(long long* dts) override;
    BVRESULT putDTS(long long dts) override;
    BVRESULT getTime(long long* start, long long* stop) override;
    BVRESULT putTime(long long start, long long stop) override;
    BVRESULT getFormat(unsigned char** block, int* length) override;
    BVRESULT putFormat(unsigned char const* block, int length) override;
    BVRESULT getOriginalStreamId(int* id) override;
    BVRESULT putOriginalStreamId(int id) override;
    BVRESULT getFormatID(int* formatId) override;
    BVRESULT putFormatID(int formatId) override;
    BVRESULT getFlags(int* flags) override;
    BVRESULT putFlags(int flags) override;
    BVRESULT getAttribute(unsigned int index, std::uintptr_t* value) override;
    BVRESULT putAttribute(unsigned int index, std::uintptr_t value) override;
    BVRESULT addChild(IStreamPacket* child) override;
    BVRESULT getFirstChild(IStreamPacket** child) override;
    BVRESULT getNextChild(IStreamPacket* child, IStreamPacket** next) override;
    BVRESULT removeChildren() override;

    // For the allocator that owns the packet. recycle lets go of the
    // children of the use that ended, so that they go back to their pools
    // at once. revive gives a free packet (count 0) its first reference
    // again and clears what the last use wrote (payload length, times,
    // format, identifiers, flags); it keeps the memory and the attributes,
    // which belong to the pool, and takes back an own buffer lent away by
    // putPointer. Clearing on the taker's side leaves the packet's fields
    // to the thread that fills them next, not to the one that gave it back.
    void recycle();
    void revive();

protected:
    virtual ~CStreamPacket();
    friend class PacketPool;

private:
    std::atomic<unsigned int> m_RefCount{1};
    // The pool's list of returns: beside the count, on the line the last
    // Release has just made its own.
    CStreamPacket* m_NextReturn = nullptr;
    IStreamPacketRelease* m_Release;
    int const m_InitialFlags;

    std::unique_ptr<unsigned char[]> m_OwnBuffer;
    unsigned int const m_OwnSize;
    unsigned char* m_Data;
    unsigned int m_Size;
    unsigned int m_ActualLength = 0;

    long long m_ClockRate = 0;
    long long m_Pts = BV_PACKET_NO_TIME;
    long long m_Dts = BV_PACKET_NO_TIME;
    long long m_Start = BV_PACKET_NO_TIME;
    long long m_Stop = BV_PACKET_NO_TIME;
    std::vector<unsigned char> m_Format;
    int m_OriginalStreamId = -1;
    int m_FormatId = BV_PACKET_NO_FORMAT;
    int m_Flags;

    std::array<std::uintptr_t, BV_PACKET_ATTRIBUTE_COUNT> m_Attributes{};
    std::uint32_t m_AttributesSet = 0;  // bit n: attribute n was written

    std::mutex m_ChildLock;
    std::vector<IStreamPacket*> m_Children;  // one reference each
    // Set with the first child: a packet coming back that never had one
    // (nearly all) skips the lock.
    std::atomic<bool> m_HadChildren{false};
};
