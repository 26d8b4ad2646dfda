// The C interface: each call checks its handle and forwards to the demuxer.
#include "Demuxer.h"

#include <cstdlib>
#include <vector>

using mp2dmux::CDemuxer;

namespace {

// The handle is the demuxer's own address.
CDemuxer* FromHandle(MP2DMUX_HANDLE handle) { return static_cast<CDemuxer*>(handle); }

} // namespace

extern "C" {

MP2DMUX_HANDLE mp2dmuxCreate(const MP2DMUX_OPTIONS* options)
{
    if (!options)
        return nullptr;
    // release passes ownership to the host, which must give the handle back through mp2dmuxDelete.
    return CDemuxer::Create(*options).release();
}

// Deleting a null handle does nothing.
void mp2dmuxDelete(MP2DMUX_HANDLE handle) { delete FromHandle(handle); }

int32_t mp2dmuxGetContainerInfo(MP2DMUX_HANDLE handle, MP2DMUX_CONTAINER_INFO* info)
{
    return handle ? FromHandle(handle)->GetContainerInfo(info) : -2;
}

int32_t mp2dmuxGetProgramInfo(MP2DMUX_HANDLE handle, int32_t program, MP2DMUX_PROGRAM_INFO* info)
{
    return handle ? FromHandle(handle)->GetProgramInfo(program, info) : -2;
}

int32_t mp2dmuxGetStreamInfo(MP2DMUX_HANDLE handle, int32_t program, int32_t stream, MP2DMUX_STREAM_INFO* info)
{
    return handle ? FromHandle(handle)->GetStreamInfo(program, stream, info) : -2;
}

int32_t mp2dmuxAddStream(MP2DMUX_HANDLE handle, const __MP2DMUX_STREAM_PARAMS* stream)
{
    if (!handle || !stream)
        return -2;
    return FromHandle(handle)->AddStream(*stream);
}

int32_t mp2dmuxRemoveStream(MP2DMUX_HANDLE handle, const __MP2DMUX_STREAM_PARAMS* stream)
{
    if (!handle || !stream)
        return -2;
    return FromHandle(handle)->RemoveStream(stream->streamId);
}

int32_t mp2dmuxPush(MP2DMUX_HANDLE handle) { return handle ? FromHandle(handle)->Push() : -2; }

int32_t mp2dmuxAddChunk(MP2DMUX_HANDLE handle, const MP2DMUX_BUFFER_PARAMS* buffer)
{
    if (!handle || !buffer)
        return -2;
    return FromHandle(handle)->AddChunk(*buffer);
}

int32_t mp2dmuxOpenFile(MP2DMUX_HANDLE handle, const wchar_t* fileName)
{
    if (!handle || !fileName)
        return -2;
    // With a null destination, wcstombs returns the converted length in bytes without the
    // terminator under the current locale, or size_t(-1) for an unconvertible character.
    size_t const length = std::wcstombs(nullptr, fileName, 0);
    if (length == size_t(-1))
        return -1;
    // An empty name is refused as a bad argument.
    if (length == 0)
        return -2;
    // One extra byte holds the terminating null.
    std::vector<char> name(length + 1);
    if (std::wcstombs(name.data(), fileName, name.size()) == size_t(-1))
        return -1;
    return mp2dmuxOpenFileMB(handle, name.data());
}

int32_t mp2dmuxOpenFileMB(MP2DMUX_HANDLE handle, const char* fileName)
{
    if (!handle || !fileName)
        return -2;
    // Returns -3 for every handle and name, in line with Create refusing file input mode.
    return -3;
}

} // extern "C"
