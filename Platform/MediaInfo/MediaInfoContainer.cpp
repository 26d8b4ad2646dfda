/*
 * Holds one container's format record and its programs, each program keeping its own streams in
 * the order added, for readers to copy out. Every getter and setter takes m_Lock for its whole
 * body, and findProgram relies on the caller already holding it. The writers build the data
 * (SetContainerInfo, then AddProgram before any AddStream for that program number). The readers
 * copy records out, GetProgram and GetStreams filling caller-owned memory. The reference count
 * starts at 1 for the creator, and the object deletes itself when Release brings it to zero.
 */
#include "MediaInfoContainer.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

// Left in formatId by the constructor, so GetProgramCount reports it until SetContainerInfo
// replaces the whole container record.
constexpr std::uint32_t NO_FORMAT = 0xFFFFFFFFu;

// Readers print the names as C strings; a name filling its whole field
// must not run into the next one.
void terminateNames(__BV_MEDIAINFO_PROGRAM& program)
{
    // The last byte is overwritten even when a shorter name already ends earlier; a name of full
    // length loses its final character.
    program.providerName[BV_MEDIAINFO_NAME_SIZE - 1] = '\0';
    program.serviceName[BV_MEDIAINFO_NAME_SIZE - 1] = '\0';
}

}  // namespace

CMediaInfoContainer::CMediaInfoContainer()
{
    m_Container.formatId = NO_FORMAT;
}

CMediaInfoContainer::~CMediaInfoContainer() = default;

BVRESULT CMediaInfoContainer::QueryInterface(__BVIID__ iid, void** out)
{
    if (!out)
        return BV_FAIL;
    // Only the base interface is answered; *out is cleared on refusal so the caller never keeps a
    // stale pointer.
    if (iid != BVIID_IQueryInterface) {
        *out = nullptr;
        return BV_NOINTERFACE;
    }
    *out = static_cast<IQueryInterface*>(this);
    // The returned pointer carries its own reference, which the caller must Release.
    AddRef();
    return BV_OK;
}

unsigned int CMediaInfoContainer::AddRef()
{
    // Relaxed is enough: taking a reference publishes nothing, and the caller already holds one.
    return m_RefCount.fetch_add(1, std::memory_order_relaxed) + 1;
}

unsigned int CMediaInfoContainer::Release()
{
    // Acquire-release makes every other holder's writes visible before the last one deletes the
    // object.
    unsigned int const left = m_RefCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0)
        delete this;
    return left;
}

// Linear search by program number, not by index. The returned pointer is invalidated by the next
// AddProgram, since push_back may reallocate m_Programs.
CMediaInfoContainer::Program* CMediaInfoContainer::findProgram(unsigned int programNumber)
{
    auto const at = std::find_if(m_Programs.begin(), m_Programs.end(), [&](Program const& p) {
        return p.record.programNumber == programNumber;
    });
    return at == m_Programs.end() ? nullptr : &*at;
}

BVRESULT CMediaInfoContainer::GetProgramCount(std::uint32_t* info)
{
    if (!info)
        return BV_FAIL;
    std::lock_guard<std::mutex> hold(m_Lock);
    // info must have room for two entries.
    info[0] = m_Container.formatId;
    info[1] = static_cast<std::uint32_t>(m_Programs.size());
    return BV_OK;
}

BVRESULT CMediaInfoContainer::GetProgram(unsigned int index, __BV_MEDIAINFO_PROGRAM* program)
{
    if (!program)
        return BV_FAIL;
    std::lock_guard<std::mutex> hold(m_Lock);
    if (index >= m_Programs.size())
        return BV_NOTFOUND;
    Program const& found = m_Programs[index];
    *program = found.record;
    // The stored count is replaced by the streams actually added: a program announced with 4 but
    // given one AddStream reads back 1.
    program->streamCount = static_cast<std::uint32_t>(found.streams.size());
    return BV_OK;
}

BVRESULT CMediaInfoContainer::GetStreams(unsigned int programNumber,
                                         __BV_MEDIAINFO_STREAM** streams, unsigned int* count,
                                         void* buffer, unsigned int bufferSize)
{
    // A null buffer is accepted only with bufferSize 0, which copies nothing.
    if (!streams || !count || (!buffer && bufferSize))
        return BV_FAIL;
    std::lock_guard<std::mutex> hold(m_Lock);
    Program const* program = findProgram(programNumber);
    if (!program) {
        *count = 0;
        return BV_NOTFOUND;
    }
    // Room is counted in whole entries: one entry's size plus 5 bytes gives room 1.
    std::size_t const room = bufferSize / sizeof(__BV_MEDIAINFO_STREAM);
    std::size_t const copied = std::min(room, program->streams.size());
    if (copied)
        std::memcpy(buffer, program->streams.data(), copied * sizeof(__BV_MEDIAINFO_STREAM));
    *streams = static_cast<__BV_MEDIAINFO_STREAM*>(buffer);
    *count = static_cast<unsigned int>(copied);
    // On truncation *streams and *count are still set, so the caller can use the prefix it got.
    return copied == program->streams.size() ? BV_OK : BV_FAIL;
}

BVRESULT CMediaInfoContainer::SetContainerInfo(__BV_MEDIAINFO_CONTAINER& info)
{
    std::lock_guard<std::mutex> hold(m_Lock);
    m_Container = info;
    return BV_OK;
}

BVRESULT CMediaInfoContainer::AddProgram(__BV_MEDIAINFO_PROGRAM& program)
{
    std::lock_guard<std::mutex> hold(m_Lock);
    // Duplicates are refused before anything is stored, leaving the program list unchanged.
    if (findProgram(program.programNumber))
        return BV_FAIL;
    try {
        m_Programs.push_back(Program{program, {}});
    } catch (std::bad_alloc const&) {
        return BV_FAIL;
    }
    // Terminates the stored copy; the caller's record is left as it was.
    terminateNames(m_Programs.back().record);
    return BV_OK;
}

BVRESULT CMediaInfoContainer::AddStream(unsigned int programNumber, __BV_MEDIAINFO_STREAM& stream)
{
    std::lock_guard<std::mutex> hold(m_Lock);
    Program* program = findProgram(programNumber);
    if (!program)
        return BV_NOTFOUND;
    try {
        program->streams.push_back(stream);
    } catch (std::bad_alloc const&) {
        return BV_FAIL;
    }
    return BV_OK;
}

BVRESULT CMediaInfoContainer::GetContainerInfo(__BV_MEDIAINFO_CONTAINER* info)
{
    if (!info)
        return BV_FAIL;
    std::lock_guard<std::mutex> hold(m_Lock);
    *info = m_Container;
    return BV_OK;
}
