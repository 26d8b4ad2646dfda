// CID_CIncrementalFileWriter: one file per packet.

#include "FileIoCommon.h"
#include "FileWriters.h"
#include "bv/IStreamPacket.h"

namespace {

// Values passed to put_AccessFlags in the constructor: one for the two statistics the writer
// reports, one for the flush switch.
constexpr int kReadOnly = 1;
constexpr int kHidden = 2;

} // namespace

CIncrementalFileWriter::CIncrementalFileWriter()
{
    m_LastUsedPath.put_AccessFlags(kReadOnly);
    m_LastKB.put_AccessFlags(kReadOnly);
    m_FlushCache.put_AccessFlags(kHidden);
    AddParameter(&m_Path);
    AddParameter(&m_LastUsedPath);
    AddParameter(&m_LastKB);
    AddParameter(&m_FlushCache);
}

CIncrementalFileWriter::~CIncrementalFileWriter() = default;

BVRESULT CIncrementalFileWriter::ApplyParameter(IxParameter* parameter, IxParameter* value)
{
    if (IBaseComponentImpl::ApplyParameter(parameter, value) != BV_OK)
        return BV_FAIL;
    if (parameter != static_cast<IxParameter*>(&m_Path))
        return BV_OK;
    CMetaString written;
    void* view = nullptr;
    if (value && value->QueryInterface(BVIID_IxParameterText, &view) == BV_OK && view) {
        auto* text = static_cast<IxParameterEnum*>(view);
        text->get_Text(written);
        text->Release();
    }
    std::lock_guard<std::mutex> hold(m_Lock);
    // Numbering carries on only while the same text is applied again; any other text restarts the
    // running number at 0.
    if (!(written == m_PreviousPath))
        m_Number = 0;
    // Read back after the base class has applied the value, so the next comparison sees the stored
    // text.
    m_Path.get_Text(m_PreviousPath);
    return BV_OK;
}

BVRESULT CIncrementalFileWriter::Initialize(IXmlEntry* entry)
{
    BVRESULT const result = IBaseComponentImpl::Initialize(entry);
    std::lock_guard<std::mutex> hold(m_Lock);
    // Reset whatever the base class returned, so every initialization starts again from number 0.
    m_Number = 0;
    return result;
}

BVRESULT CIncrementalFileWriter::OnReceive(int, IStreamPacket* packet)
{
    if (!packet)
        return BV_OK;
    CMetaString pattern;
    m_Path.get_Text(pattern);
    bool const written = writePacket(pattern, packet);
    // An end-of-file event follows every packet, with 0 when the write succeeded and 1 when it did
    // not.
    fileio::raiseEndOfFile(m_pEventSink, m_Name, written ? 0 : 1);
    return BV_OK;
}

bool CIncrementalFileWriter::writePacket(CMetaString const& pattern, IStreamPacket* packet)
{
    unsigned char* data = nullptr;
    unsigned int length = 0;
    packet->getPointer(&data);
    packet->getActualDataLength(&length);
    char const* text = pattern.charArray();
    // Returning here leaves m_Number and both statistics unchanged, so no name is used up.
    if (!text || !*text || !data || length == 0)
        return false;

    std::lock_guard<std::mutex> hold(m_Lock);
    // Expanded under the lock, so packets arriving on several threads each get a different number.
    std::string const name =
        fileio::expandNameTemplate(text, m_Number, fileio::YearDigits::Two);
    // Recorded before the open, so a name that failed to open is still reported.
    m_LastUsedPath.put_Text(CMetaString(name.c_str()));
    bool ok = false;
    CMetaFile file;
    if (file.openFile(CMetaString(name.c_str()), BV_OPEN_FILE_BINARY, CMetaFile::ACCESS_CREATE) != 0) {
        FILEIO_TRACE(m_pTraceChannel, fileio::kError, "OnReceive",
                     "IncrementalFileWriter: openFile error for %s", name.c_str());
    } else {
        unsigned int done = 0;
        if (file.write(data, 1, length, &done) != 0 || done < length) {
            FILEIO_TRACE(m_pTraceChannel, fileio::kError, "OnReceive",
                         "IncrementalFileWriter: %zu from %u bytes was written in %s",
                         static_cast<std::size_t>(done), length, name.c_str());
        } else {
            ok = true;
            if (m_FlushCache.getValue())
                file.flush();
        }
        file.closeFile();
    }
    m_LastKB.setValue64(ok ? fileio::roundedUnits(length, 1024) : 0);
    // The number advances after a failed open or write too, so the next packet takes the next
    // name.
    ++m_Number;
    return ok;
}
