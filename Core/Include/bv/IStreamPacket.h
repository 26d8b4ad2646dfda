#pragma once

#include <cstdint>

#include "bv/IQueryInterface.h"

// Packet values that mean "not set": the format identifier, the original
// stream identifier and the time stamps read as this value until written.
constexpr long long BV_PACKET_NO_TIME = -1;
constexpr int BV_PACKET_NO_FORMAT = -1;

// Numbered attributes per packet.
constexpr unsigned int BV_PACKET_ATTRIBUTE_COUNT = 16;

// One unit of media data travelling between components, reference counted.
// A packet taken from an allocator returns to it on its last Release; a
// free-standing packet is freed then. Packets pass between threads through
// the framework's queues, so one thread at a time writes a packet's fields;
// only the reference count and the child list may be touched concurrently.
//
// Every operation answers BV_FAIL for a null out-pointer. A getter leaves
// its out value unchanged when the packet has no such value (an attribute
// never written, no format block, no further child) and answers
// BV_NOTFOUND then; values that have a "not set" marker (above) are always
// answered, with the marker when unset.
class IStreamPacket : public virtual IQueryInterface
{
public:
    // Payload: the bytes in use, at most the buffer size.
    virtual BVRESULT getActualDataLength(unsigned int* length) = 0;
    virtual BVRESULT putActualDataLength(unsigned int length) = 0;  // BV_FAIL beyond the buffer

    // The buffer: its first byte (null when the packet has none) and size.
    virtual BVRESULT getPointer(unsigned char** data) = 0;
    virtual BVRESULT getSize(unsigned int* size) = 0;
    // Points the packet at memory it does not own, without copying: buffer
    // size and actual length both become length. (null, 0) detaches it.
    // Memory given to a pooled packet stays with it across reuse.
    virtual BVRESULT putPointer(unsigned char* data, unsigned int length) = 0;

    // Time: ticks per second (0 until set), presentation and decoding
    // stamps, and the time range the payload covers.
    virtual BVRESULT getClockRate(long long* rate) = 0;
    virtual BVRESULT putClockRate(long long rate) = 0;
    virtual BVRESULT getPTS(long long* pts) = 0;
    virtual BVRESULT putPTS(long long pts) = 0;
    virtual BVRESULT getDTS(long long* dts) = 0;
    virtual BVRESULT putDTS(long long dts) = 0;
    virtual BVRESULT getTime(long long* start, long long* stop) = 0;  // either may be null
    virtual BVRESULT putTime(long long start, long long stop) = 0;

    // Format block: the packet keeps its own copy, which the holder may
    // write into. putFormat(null, n) gives a zeroed block of n bytes;
    // (null, 0) or a length of 0 removes it. Either out may be null.
    virtual BVRESULT getFormat(unsigned char** block, int* length) = 0;
    virtual BVRESULT putFormat(unsigned char const* block, int length) = 0;

    // Where the packet came from (a pin or stream number of its producer).
    virtual BVRESULT getOriginalStreamId(int* id) = 0;
    virtual BVRESULT putOriginalStreamId(int id) = 0;

    // Media format identifier (FID_*), -1 until set.
    virtual BVRESULT getFormatID(int* formatId) = 0;
    virtual BVRESULT putFormatID(int formatId) = 0;

    // BV_SPF_* flags word; a producer ORs its flags into what it reads.
    virtual BVRESULT getFlags(int* flags) = 0;
    virtual BVRESULT putFlags(int flags) = 0;

    // Numbered pointer-sized attributes (indices below
    // BV_PACKET_ATTRIBUTE_COUNT, BV_FAIL beyond). The owner of the memory
    // keeps its records here, so a pooled packet keeps them across reuse.
    virtual BVRESULT getAttribute(unsigned int index, std::uintptr_t* value) = 0;
    virtual BVRESULT putAttribute(unsigned int index, std::uintptr_t value) = 0;

    // Sub-packets of a packet made of several. The parent holds a reference
    // to each child until removeChildren or its own reuse or end. Children
    // are handed out with a new reference (the caller releases it). The
    // walk keeps no cursor in the packet, so several holders may walk at
    // once: getNextChild gives the child after the given one (BV_NOTFOUND
    // at the end or when the given one is not a child).
    virtual BVRESULT addChild(IStreamPacket* child) = 0;
    virtual BVRESULT getFirstChild(IStreamPacket** child) = 0;
    virtual BVRESULT getNextChild(IStreamPacket* child, IStreamPacket** next) = 0;
    virtual BVRESULT removeChildren() = 0;
};
