// CID_CFileWriter: every payload into one file per start.

#include "FileIoCommon.h"
#include "FileWriters.h"
#include "bv/IStreamPacket.h"
#include "bv/MediaFormats.h"

namespace {

constexpr int kReadOnly = 1;

// A null charArray becomes an empty string, because building std::string from a null pointer is
// undefined.
std::string textOf(CMetaString const& text)
{
    return text.charArray() ? text.charArray() : "";
}

} // namespace

CFileWriter::CFileWriter()
{
    // The four counters are marked read-only before they are registered.
    for (BV_INT* status : {&m_LastBytes, &m_LastKB, &m_LastMB, &m_Duration})
        status->put_AccessFlags(kReadOnly);
    AddParameter(&m_Path);
    AddParameter(&m_LastBytes);
    AddParameter(&m_LastKB);
    AddParameter(&m_LastMB);
    AddParameter(&m_Duration);
}

CFileWriter::~CFileWriter() = default;

// A new Path restarts the running number, so the next start numbers its file from 0.
BVRESULT CFileWriter::ApplyParameter(IxParameter* parameter, IxParameter* value)
{
    if (IBaseComponentImpl::ApplyParameter(parameter, value) != BV_OK)
        return BV_FAIL;
    if (parameter == static_cast<IxParameter*>(&m_Path)) {
        std::lock_guard<std::mutex> hold(m_Lock);
        m_Number = 0;
    }
    return BV_OK;
}

BVRESULT CFileWriter::Initialize(IXmlEntry* entry)
{
    BVRESULT const result = IBaseComponentImpl::Initialize(entry);
    std::lock_guard<std::mutex> hold(m_Lock);
    m_Number = 0;
    return result;
}

BVRESULT CFileWriter::ReInitialize(IXmlEntry* entry)
{
    BVRESULT const result = IBaseComponentImpl::ReInitialize(entry);
    std::lock_guard<std::mutex> hold(m_Lock);
    m_Number = 0;
    return result;
}

// Each start resets the totals and opens a fresh file from the template. m_Number advances even
// when the open fails, so with '%0' the starts give 000, 001, 002. A failed open drops m_File, and
// OnReceive then ignores packets.
BVRESULT CFileWriter::OnStart()
{
    std::lock_guard<std::mutex> hold(m_Lock);
    if (m_File) {
        FILEIO_TRACE(m_pTraceChannel, fileio::kError, "OnStart",
                     "CFileWriter::OnStart()::File already created !");
        m_File.reset();
    }
    m_Total = 0;
    for (BV_INT* status : {&m_LastBytes, &m_LastKB, &m_LastMB, &m_Duration})
        status->setValue64(0);
    // All ones marks that there is no reference time yet, so UpdateDuration takes the next stamp
    // as the reference instead of adding to Duration.
    m_LastTime = ~0ull;

    CMetaString pattern;
    m_Path.get_Text(pattern);
    m_File = std::make_unique<CMetaFile>();
    if (textOf(pattern).empty())
        return BV_OK;  // a file object without a file: every write fails
    std::string const name =
        fileio::expandNameTemplate(textOf(pattern), m_Number, fileio::YearDigits::Four);
    if (m_File->openFile(CMetaString(name.c_str()), BV_OPEN_FILE_BINARY, CMetaFile::ACCESS_CREATE) ==
        0) {
        FILEIO_TRACE(m_pTraceChannel, fileio::kInfo, "OnStart",
                     "CFileWriter::OnStart()::Open %s File", name.c_str());
    } else {
        FILEIO_TRACE(m_pTraceChannel, fileio::kError, "OnStart",
                     "CFileWriter::OnStart()::Open %s File error", name.c_str());
        m_File.reset();
    }
    ++m_Number;
    return BV_OK;
}

BVRESULT CFileWriter::OnStop()
{
    std::lock_guard<std::mutex> hold(m_Lock);
    m_File.reset();
    return BV_OK;
}

// Forgetting the reference time keeps the pause out of Duration: the first packet after it only
// sets the reference.
BVRESULT CFileWriter::OnPause()
{
    std::lock_guard<std::mutex> hold(m_Lock);
    m_LastTime = ~0ull;
    return BV_OK;
}

BVRESULT CFileWriter::OnReceive(int, IStreamPacket* packet)
{
    // The whole packet is handled under m_Lock, so OnStop cannot drop the file mid-write. The
    // duration is updated even for packets without payload, and an end of stream raises the event
    // after its payload is written.
    std::lock_guard<std::mutex> hold(m_Lock);
    if (!packet || !m_File)
        return BV_OK;
    int flags = 0;
    unsigned char* data = nullptr;
    unsigned int length = 0;
    packet->getFlags(&flags);
    packet->getPointer(&data);
    packet->getActualDataLength(&length);
    UpdateDuration(packet);
    if (data && length) {
        unsigned int written = 0;
        if (m_File->write(data, 1, length, &written) != 0) {
            FILEIO_TRACE(m_pTraceChannel, fileio::kWarning, "OnReceive",
                         "Can not write current %d bytes", static_cast<int>(length));
        } else {
            if (written < length)
                FILEIO_TRACE(m_pTraceChannel, fileio::kWarning, "OnReceive",
                             "Only %zd on %u bytes were written", static_cast<ssize_t>(written),
                             length);
            count(written);
        }
    }
    if (flags & BV_SPF_END_OF_STREAM)
        fileio::raiseEndOfFile(m_pEventSink, m_Name, 0);
    return BV_OK;
}

void CFileWriter::count(unsigned int written)
{
    // With 1536 bytes in all, LastKB shows 2 and LastMB shows 0, since roundedUnits rounds half
    // up.
    m_Total += written;
    m_LastBytes.setValue64(static_cast<long long>(m_Total));
    m_LastKB.setValue64(fileio::roundedUnits(m_Total, 1024));
    m_LastMB.setValue64(fileio::roundedUnits(m_Total, 1048576));
}

// Duration adds the forward steps between stamps in microseconds. A stamp of 90000 at clock rate
// 90000 scales to 1000000, rounded by adding half the rate. A stamp at or below the reference adds
// nothing and leaves the reference unchanged.
void CFileWriter::UpdateDuration(IStreamPacket* packet)
{
    long long pts = 0;
    long long rate = 0;
    packet->getPTS(&pts);
    packet->getClockRate(&rate);
    unsigned long long const ticks = static_cast<unsigned long long>(pts);
    unsigned long long const perSecond = static_cast<unsigned long long>(rate);
    if (perSecond == 0) {
        FILEIO_TRACE(m_pTraceChannel, fileio::kError, "UpdateDuration",
                     "PTS time base is equal to 0");
        return;
    }
    // A packet without a time stamp (the demultiplexer's all ones, as on
    // every part of a PES packet but the first) says nothing of the time;
    // scaled, it would pass for a step of thousands of years.
    if (ticks == ~0ull)
        return;
    // In 128 bits: a 27 MHz time stamp times a million leaves 64 bits
    // after some eight days.
    unsigned __int128 const scaled =
        (static_cast<unsigned __int128>(ticks) * 1000000u + perSecond / 2) / perSecond;
    unsigned long long const t = static_cast<unsigned long long>(scaled);
    if (m_LastTime == ~0ull) {
        m_LastTime = t;
    } else if (t > m_LastTime) {
        m_Duration.setValue64(m_Duration.getValue64() + static_cast<long long>(t - m_LastTime));
        m_LastTime = t;
    }
}
