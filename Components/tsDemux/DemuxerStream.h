#pragma once

#include <cstdint>
#include <vector>

#include "BvParameters.h"
#include "IOObjectBase.h"
#include "PacketStash.h"
#include "bv/RefHolder.h"
#include "mp2dmux/mp2dmux.h"

class IStreamPacket;
class IStreamPacketAllocator;
class mp2dmuxBase;

// The media format identifier of a demux library format code (FID_NONE for
// codes without one), and back (-1 for identifiers the table lacks).
std::uint32_t LookupFormatId(std::int32_t code);
std::int32_t LookupFormatCode(std::uint32_t formatId);

enum : int {
    kControlAuto = 0,
    kControlManual = 1,
    kControlDisabled = 2,
};

// One output of the demultiplexer: its pin, its parameters (reached through
// its shell component under its own name), the allocator its packets come
// from, and the turning of the library's buffers into stamped packets.
//
// Everything but construction, registration and allocator binding (engine
// thread) runs on the component's command thread; the parameters may be read
// and written by the application at any time, the run uses the working
// copies taken at start.
class CDemuxerStream : public CIOObjectBase
{
public:
    struct FormatItem
    {
        int value;
        char const* text;
    };

    // The owner is borrowed: it holds the stream and releases it before it
    // goes itself. formats: the items of "Stream Format".
    CDemuxerStream(mp2dmuxBase& owner, char const* name, int pin, FormatItem const* formats,
                   unsigned int formatCount);

    int Pin() const { return m_Pin; }
    CMetaString const& Name() const { return m_Name; }

    void BindAllocator(IStreamPacketAllocator* allocator, bool external);
    bool HasAllocator() const { return static_cast<bool>(m_Allocator); }
    // Free packets of the own pool held ready go back to it (at a stop).
    void ReleaseSpare() { m_Spare.Clear(); }

    // Working copies; each also writes the parameter of the same name.
    void put_ControlMode(int mode);
    void put_StreamFormat(int formatId);
    void put_StreamType(int type);
    void put_PID(int pid);
    int ControlMode() const { return m_ControlMode; }
    int StreamFormat() const { return m_FormatId; }
    int StreamType() const { return m_StreamType; }
    int PID() const { return m_Pid; }
    // The working copies taken from the parameters, for a run.
    void TakeParameters();

    void ResetStream();
    bool Attached() const { return m_Attached; }
    void SetAttached(bool attached) { m_Attached = attached; }

    // 1 when the code maps to none of the output's formats.
    int SetFormatFromStream(MP2DMUX_STREAM_INFO const& info);
    void AttachStreamInfo(MP2DMUX_STREAM_INFO const& info);
    // The packet's format identifier and block; 1 for a null packet.
    int DescribeFormat(IStreamPacket* packet);
    bool IsFormatListed(std::uint32_t formatId);

    int ProvideBuffer(MP2DMUX_BUFFER_PARAMS& buffer);
    int DeliverUnit(MP2DMUX_EVENT_DELIVER_PARAMS const& unit);
    int SendControlPacket(std::uint32_t flags);

protected:
    ~CDemuxerStream() override;

    // The format block of an attached stream of this class.
    virtual std::vector<std::uint8_t> BuildFormatBlock() const = 0;
    // The identifier packets carry, and their block when it is not the one
    // built at attachment.
    virtual std::uint32_t PacketFormatId() const { return static_cast<std::uint32_t>(m_FormatId); }
    virtual void PacketFormatBlock(std::uint8_t const** block, int* length) const
    {
        *block = m_Block.empty() ? nullptr : m_Block.data();
        *length = static_cast<int>(m_Block.size());
    }

    int DeliverPacket(IStreamPacket* packet, std::uint32_t flags);

    mp2dmuxBase& m_Owner;
    int const m_Pin;
    int m_ControlMode = kControlAuto;
    int m_FormatId = -1;
    int m_StreamType = 0;
    int m_Pid = 0;
    bool m_Attached = false;
    std::uint32_t m_LastFlags = 0;
    std::vector<std::uint8_t> m_Block;  // empty until a stream is attached

    CRefHolder<IStreamPacketAllocator> m_Allocator;
    bool m_External = false;
    CStreamPacketAllocator* m_OwnPool = nullptr;  // m_Allocator when it is our own pool
    CPacketStash m_Spare;

    BV_ENUM m_ControlModeParameter;
    BV_ENUM m_StreamFormatParameter;
    BV_INT m_StreamTypeParameter;
    BV_INT m_PidParameter;
};

class CVideoDemuxerStream : public CDemuxerStream
{
public:
    CVideoDemuxerStream(mp2dmuxBase& owner, char const* name, int pin);

protected:
    std::vector<std::uint8_t> BuildFormatBlock() const override;
};

class CAudioDemuxerStream : public CDemuxerStream
{
public:
    CAudioDemuxerStream(mp2dmuxBase& owner, char const* name, int pin);

protected:
    std::vector<std::uint8_t> BuildFormatBlock() const override;
    std::uint32_t PacketFormatId() const override;
};

class CSupplDemuxerStream : public CDemuxerStream
{
public:
    CSupplDemuxerStream(mp2dmuxBase& owner, char const* name, int pin);

protected:
    std::vector<std::uint8_t> BuildFormatBlock() const override { return {}; }
    void PacketFormatBlock(std::uint8_t const** block, int* length) const override;
};
