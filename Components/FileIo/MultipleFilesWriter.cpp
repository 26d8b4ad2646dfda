// CID_CMultipleFilesWriter: one file per stream, closed at each end of
// stream.

#include <cstring>

#include "FileIoCommon.h"
#include "FileWriters.h"
#include "bv/IStreamPacket.h"
#include "bv/MediaFormats.h"

namespace {

// Name packets: format identifiers whose upper 16 bits are 0x0060.
constexpr std::uint32_t kNameClass = 0x0060;

} // namespace

// Path is the only parameter; the file name can also change in band.
CMultipleFilesWriter::CMultipleFilesWriter()
{
    AddParameter(&m_Path);
}

CMultipleFilesWriter::~CMultipleFilesWriter() = default;

BVRESULT CMultipleFilesWriter::ApplyParameter(IxParameter* parameter, IxParameter* value)
{
    if (IBaseComponentImpl::ApplyParameter(parameter, value) != BV_OK)
        return BV_FAIL;
    // Only the name changes here; an open file stays open, and the new name is used at the next
    // open.
    if (parameter == static_cast<IxParameter*>(&m_Path)) {
        std::lock_guard<std::mutex> hold(m_Lock);
        m_Path.get_Text(m_FileName);
    }
    return BV_OK;
}

BVRESULT CMultipleFilesWriter::Initialize(IXmlEntry* entry)
{
    BVRESULT const result = IBaseComponentImpl::Initialize(entry);
    std::lock_guard<std::mutex> hold(m_Lock);
    // Cached for traces and for the text of the end-of-file event.
    get_Name(m_ComponentName);
    return result;
}

BVRESULT CMultipleFilesWriter::OnStop()
{
    std::lock_guard<std::mutex> hold(m_Lock);
    // Closes the current file; the next data packet opens a new one. OnStart does nothing, so the
    // file is opened lazily.
    m_File.reset();
    return BV_OK;
}

BVRESULT CMultipleFilesWriter::OnReceive(int, IStreamPacket* packet)
{
    if (!packet)
        return BV_OK;
    int flags = 0;
    int format = 0;
    packet->getFlags(&flags);
    packet->getFormatID(&format);
    // Example: 0x00600001 >> 16 gives 0x0060. Such a packet is consumed as a name and never
    // written.
    if (static_cast<std::uint32_t>(format) >> 16 == kNameClass) {
        takeName(packet);
        return BV_OK;
    }
    if (flags & BV_SPF_END_OF_STREAM) {
        // The event is raised before the lock is taken. The end-of-stream payload is not written,
        // and a later packet reopens m_FileName, which is the same name unless a name packet came
        // in between.
        fileio::raiseEndOfFile(m_pEventSink, m_ComponentName, 0);
        std::lock_guard<std::mutex> hold(m_Lock);
        m_File.reset();
        return BV_OK;
    }
    write(packet);
    return BV_OK;
}

void CMultipleFilesWriter::takeName(IStreamPacket* packet)
{
    // The name is read from the format block and no further than its
    // length; a packet of the class without a block names nothing.
    unsigned char* block = nullptr;
    int length = 0;
    packet->getFormat(&block, &length);
    if (!block || length <= 0)
        return;
    // strnlen stops at the block's end even without a terminator. Example: a 16-byte block
    // starting with "a.ts" and then a zero gives "a.ts".
    std::string const name(reinterpret_cast<char const*>(block),
                           strnlen(reinterpret_cast<char const*>(block), static_cast<std::size_t>(length)));
    std::lock_guard<std::mutex> hold(m_Lock);
    m_FileName = name.c_str();
    // The in-band name also shows in the Path parameter.
    m_Path.put_Text(m_FileName);
}

bool CMultipleFilesWriter::open()
{
    // The caller holds m_Lock. An open file is reused; only a missing file is opened.
    if (m_File)
        return true;
    m_File = std::make_unique<CMetaFile>();
    if (m_File->openFile(m_FileName, BV_OPEN_FILE_BINARY, CMetaFile::ACCESS_CREATE) != 0) {
        FILEIO_TRACE(m_pTraceChannel, fileio::kError, "OnReceive",
                     "%s: ::OnStart()::Open %s File error", m_ComponentName.charArray(),
                     m_FileName.charArray());
        // Dropping the failed file lets the next call try the open again.
        m_File.reset();
        return false;
    }
    FILEIO_TRACE(m_pTraceChannel, fileio::kInfo, "OnReceive",
                 "%s: CMultipleFilesWriter::OnStart()::Open %s File", m_ComponentName.charArray(),
                 m_FileName.charArray());
    return true;
}

void CMultipleFilesWriter::write(IStreamPacket* packet)
{
    std::lock_guard<std::mutex> hold(m_Lock);
    // The open comes before the length check, so an empty data packet still creates the file.
    if (!open())
        return;  // dropped; the next packet tries again
    unsigned char* data = nullptr;
    unsigned int length = 0;
    packet->getPointer(&data);
    packet->getActualDataLength(&length);
    if (!data || !length)
        return;
    unsigned int written = 0;
    // A failed or short write is only traced; the rest of the packet is not retried.
    if (m_File->write(data, 1, length, &written) != 0)
        FILEIO_TRACE(m_pTraceChannel, fileio::kWarning, "OnReceive",
                     "%s::OnReceive():: Can not write current %d bytes", m_ComponentName.charArray(),
                     static_cast<int>(length));
    else if (written < length)
        FILEIO_TRACE(m_pTraceChannel, fileio::kWarning, "OnReceive",
                     "%s::OnReceive()::Only %zd on %u bytes were written",
                     m_ComponentName.charArray(), static_cast<ssize_t>(written), length);
}
