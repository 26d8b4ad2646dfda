#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "bv/IQueryInterface.h"
#include "bv/MediaInfo.h"

// The programs and streams of one received container, reference counted.
// The demultiplexer fills a new container and publishes it whole; readers
// on other threads then copy records out. Every operation answers BV_FAIL
// for a null pointer argument.
class CMediaInfoContainer : public virtual IQueryInterface
{
public:
    CMediaInfoContainer();
    CMediaInfoContainer(CMediaInfoContainer const&) = delete;
    CMediaInfoContainer& operator=(CMediaInfoContainer const&) = delete;

    BVRESULT QueryInterface(__BVIID__ iid, void** out) override;
    unsigned int AddRef() override;
    unsigned int Release() override;

    // Readers; the order of these three is fixed.

    // info[0] = the container's format identifier, info[1] = the number of
    // programs that can be read by index.
    virtual BVRESULT GetProgramCount(std::uint32_t* info);
    // The program at index in the order added, its stream count being the
    // number of streams added to it; BV_NOTFOUND beyond the last.
    virtual BVRESULT GetProgram(unsigned int index, __BV_MEDIAINFO_PROGRAM* program);
    // The streams of a program, copied into the caller's buffer in the
    // order added; *streams points at the buffer and *count says how many
    // entries it holds. BV_NOTFOUND (count 0) for an unknown program;
    // BV_FAIL when the buffer holds only the first *count of them.
    virtual BVRESULT GetStreams(unsigned int programNumber, __BV_MEDIAINFO_STREAM** streams,
                                unsigned int* count, void* buffer, unsigned int bufferSize);

    // Writers.
    virtual BVRESULT SetContainerInfo(__BV_MEDIAINFO_CONTAINER& info);
    // A program number already present is refused (BV_FAIL).
    virtual BVRESULT AddProgram(__BV_MEDIAINFO_PROGRAM& program);
    // BV_NOTFOUND when no program of that number was added.
    virtual BVRESULT AddStream(unsigned int programNumber, __BV_MEDIAINFO_STREAM& stream);

    virtual BVRESULT GetContainerInfo(__BV_MEDIAINFO_CONTAINER* info);

protected:
    virtual ~CMediaInfoContainer();

private:
    struct Program
    {
        __BV_MEDIAINFO_PROGRAM record;
        std::vector<__BV_MEDIAINFO_STREAM> streams;
    };

    Program* findProgram(unsigned int programNumber);

    std::atomic<unsigned int> m_RefCount{1};
    std::mutex m_Lock;
    __BV_MEDIAINFO_CONTAINER m_Container{};
    std::vector<Program> m_Programs;  // in the order added
};
