/*
 * Implements a reference-counted stream packet holding a data buffer with its used length, timing,
 * a format block, numbered attributes and a list of child packets. When the last reference goes,
 * Release hands the packet to its release sink, such as a pool, or deletes it when there is none.
 * A pool calls recycle to drop the children before reuse, and revive when it hands the packet out
 * again, which restores a fresh packet's state with one reference. Each child holds one reference,
 * taken and listed under m_ChildLock, and children are released only after that lock is let go.
 */
#include "StreamPacket.h"

#include <algorithm>
#include <cstring>
#include <new>

// Attribute presence is kept as bit 1u << index of a 32-bit mask, so every index must fit below
// 32.
static_assert(BV_PACKET_ATTRIBUTE_COUNT <= 32, "the written-attribute mask is 32 bits");

namespace {

// Releases the references of a child list outside the lock that guarded
// it: a child may be a pooled packet whose return re-enters an allocator.
void releaseAll(std::vector<IStreamPacket*>& children)
{
    for (IStreamPacket* child : children)
        child->Release();
    children.clear();
}

// A getter's answer: BV_FAIL for a null out-pointer, else the value.
template <class T, class V>
BVRESULT copyOut(T* out, V const& value)
{
    if (!out)
        return BV_FAIL;
    *out = value;
    return BV_OK;
}

}  // namespace

// A size of 0 gives no buffer of its own and a null data pointer until putPointer supplies one;
// the flags passed here are what revive restores.
CStreamPacket::CStreamPacket(unsigned int size, IStreamPacketRelease* release,
                             unsigned long flags)
    : m_Release(release),
      m_InitialFlags(static_cast<int>(flags)),
      m_OwnBuffer(size ? std::make_unique<unsigned char[]>(size) : nullptr),
      m_OwnSize(size),
      m_Data(m_OwnBuffer.get()),
      m_Size(size),
      m_Flags(m_InitialFlags)
{
}

CStreamPacket::~CStreamPacket()
{
    releaseAll(m_Children);
}

IQueryInterface* CStreamPacket::CreateInstance()
{
    // No release sink, so the last Release deletes this packet.
    CStreamPacket* packet = new (std::nothrow) CStreamPacket(0, nullptr, 0);
    return packet ? static_cast<IQueryInterface*>(packet) : nullptr;
}

BVRESULT CStreamPacket::QueryInterface(__BVIID__ iid, void** out)
{
    if (!out)
        return BV_FAIL;
    if (iid == BVIID_IQueryInterface)
        *out = static_cast<IQueryInterface*>(this);
    else if (iid == BVIID_IStreamPacket)
        *out = static_cast<IStreamPacket*>(this);
    else {
        *out = nullptr;
        return BV_NOINTERFACE;
    }
    AddRef();
    return BV_OK;
}

unsigned int CStreamPacket::AddRef()
{
    return m_RefCount.fetch_add(1, std::memory_order_relaxed) + 1;
}

unsigned int CStreamPacket::Release()
{
    // The acq_rel decrement makes every holder's writes visible to the thread that returns or
    // deletes the packet; left is computed first because the packet may be reused or gone once the
    // sink or delete runs.
    unsigned int const left = m_RefCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) {
        if (m_Release)
            m_Release->OnPacketRelease(this);
        else
            delete this;
    }
    return left;
}

void CStreamPacket::revive()
{
    // Only a packet with its own buffer gets it back; one without, as in a ring pool, keeps the
    // pointer its pool set just before the take.
    if (m_OwnBuffer) {
        m_Data = m_OwnBuffer.get();
        m_Size = m_OwnSize;
    }
    m_ActualLength = 0;
    m_ClockRate = 0;
    m_Pts = m_Dts = m_Start = m_Stop = BV_PACKET_NO_TIME;
    m_Format.clear();  // keeps its capacity for the next use
    m_OriginalStreamId = -1;
    m_FormatId = BV_PACKET_NO_FORMAT;
    m_Flags = m_InitialFlags;
    m_RefCount.store(1, std::memory_order_relaxed);
}

void CStreamPacket::recycle()
{
    // Its last reference is gone: no other thread adds a child meanwhile.
    if (m_HadChildren.load(std::memory_order_relaxed))
        removeChildren();
}

BVRESULT CStreamPacket::getActualDataLength(unsigned int* length)
{
    return copyOut(length, m_ActualLength);
}

BVRESULT CStreamPacket::putActualDataLength(unsigned int length)
{
    // A length past the buffer would send every reader beyond its end.
    if (length > m_Size)
        return BV_FAIL;
    m_ActualLength = length;
    return BV_OK;
}

BVRESULT CStreamPacket::getPointer(unsigned char** data)
{
    return copyOut(data, m_Data);
}

BVRESULT CStreamPacket::getSize(unsigned int* size)
{
    return copyOut(size, m_Size);
}

BVRESULT CStreamPacket::putPointer(unsigned char* data, unsigned int length)
{
    // A null pointer is allowed only with zero length, which leaves the packet with no buffer.
    if (!data && length)
        return BV_FAIL;
    m_Data = data;
    m_Size = length;
    // A newly supplied buffer counts as full: the used length becomes its whole length.
    m_ActualLength = length;
    return BV_OK;
}

BVRESULT CStreamPacket::getClockRate(long long* rate)
{
    return copyOut(rate, m_ClockRate);
}

BVRESULT CStreamPacket::putClockRate(long long rate)
{
    m_ClockRate = rate;
    return BV_OK;
}

BVRESULT CStreamPacket::getPTS(long long* pts)
{
    return copyOut(pts, m_Pts);
}

BVRESULT CStreamPacket::putPTS(long long pts)
{
    m_Pts = pts;
    return BV_OK;
}

BVRESULT CStreamPacket::getDTS(long long* dts)
{
    return copyOut(dts, m_Dts);
}

BVRESULT CStreamPacket::putDTS(long long dts)
{
    m_Dts = dts;
    return BV_OK;
}

BVRESULT CStreamPacket::getTime(long long* start, long long* stop)
{
    if (!start && !stop)
        return BV_FAIL;
    if (start)
        *start = m_Start;
    if (stop)
        *stop = m_Stop;
    return BV_OK;
}

BVRESULT CStreamPacket::putTime(long long start, long long stop)
{
    m_Start = start;
    m_Stop = stop;
    return BV_OK;
}

BVRESULT CStreamPacket::getFormat(unsigned char** block, int* length)
{
    if (!block && !length)
        return BV_FAIL;
    // An empty block, including one put with length 0, reads back as BV_NOTFOUND.
    if (m_Format.empty())
        return BV_NOTFOUND;
    if (block)
        *block = m_Format.data();
    if (length)
        *length = static_cast<int>(m_Format.size());
    return BV_OK;
}

BVRESULT CStreamPacket::putFormat(unsigned char const* block, int length)
{
    if (length < 0)
        return BV_FAIL;
    try {
        // A null block puts length zero bytes; when the copy cannot be allocated, the old block is
        // lost too, leaving none.
        if (block)
            m_Format.assign(block, block + length);
        else
            m_Format.assign(static_cast<std::size_t>(length), 0);
    } catch (std::bad_alloc const&) {
        m_Format.clear();
        return BV_FAIL;
    }
    return BV_OK;
}

BVRESULT CStreamPacket::getOriginalStreamId(int* id)
{
    return copyOut(id, m_OriginalStreamId);
}

BVRESULT CStreamPacket::putOriginalStreamId(int id)
{
    m_OriginalStreamId = id;
    return BV_OK;
}

BVRESULT CStreamPacket::getFormatID(int* formatId)
{
    return copyOut(formatId, m_FormatId);
}

BVRESULT CStreamPacket::putFormatID(int formatId)
{
    m_FormatId = formatId;
    return BV_OK;
}

BVRESULT CStreamPacket::getFlags(int* flags)
{
    return copyOut(flags, m_Flags);
}

BVRESULT CStreamPacket::putFlags(int flags)
{
    m_Flags = flags;
    return BV_OK;
}

BVRESULT CStreamPacket::getAttribute(unsigned int index, std::uintptr_t* value)
{
    if (!value || index >= BV_PACKET_ATTRIBUTE_COUNT)
        return BV_FAIL;
    // An index never written reads as BV_NOTFOUND rather than its stored value.
    if (!(m_AttributesSet & (1u << index)))
        return BV_NOTFOUND;
    *value = m_Attributes[index];
    return BV_OK;
}

BVRESULT CStreamPacket::putAttribute(unsigned int index, std::uintptr_t value)
{
    if (index >= BV_PACKET_ATTRIBUTE_COUNT)
        return BV_FAIL;
    m_Attributes[index] = value;
    m_AttributesSet |= 1u << index;
    return BV_OK;
}

BVRESULT CStreamPacket::addChild(IStreamPacket* child)
{
    // A packet that held itself would never reach its last Release.
    if (!child || child == static_cast<IStreamPacket*>(this))
        return BV_FAIL;
    std::lock_guard<std::mutex> hold(m_ChildLock);
    // The child is listed before its AddRef, so a failed push takes no reference; the same child
    // may be added twice and then holds two.
    try {
        m_Children.push_back(child);
    } catch (std::bad_alloc const&) {
        return BV_FAIL;
    }
    // Lets recycle skip the lock for a packet that never had children.
    m_HadChildren.store(true, std::memory_order_relaxed);
    child->AddRef();
    return BV_OK;
}

BVRESULT CStreamPacket::getFirstChild(IStreamPacket** child)
{
    if (!child)
        return BV_FAIL;
    std::lock_guard<std::mutex> hold(m_ChildLock);
    // The child handed out carries its own reference, which the caller releases.
    if (m_Children.empty())
        return BV_NOTFOUND;
    *child = m_Children.front();
    (*child)->AddRef();
    return BV_OK;
}

BVRESULT CStreamPacket::getNextChild(IStreamPacket* child, IStreamPacket** next)
{
    if (!child || !next)
        return BV_FAIL;
    std::lock_guard<std::mutex> hold(m_ChildLock);
    // Steps from the first match of child: with children A and B, A gives B, while B or a packet
    // not listed gives BV_NOTFOUND.
    auto const at = std::find(m_Children.begin(), m_Children.end(), child);
    if (at == m_Children.end() || at + 1 == m_Children.end())
        return BV_NOTFOUND;
    *next = *(at + 1);
    (*next)->AddRef();
    return BV_OK;
}

BVRESULT CStreamPacket::removeChildren()
{
    std::vector<IStreamPacket*> children;
    {
        std::lock_guard<std::mutex> hold(m_ChildLock);
        // Swapping leaves the packet with an empty list before any child is released, so a call
        // made during those releases sees no child being let go.
        children.swap(m_Children);
    }
    releaseAll(children);
    return BV_OK;
}
