// CID_CFileReader: a file, or a list of files, read into packets and
// delivered without pacing.

#include "FileReader.h"

#include <algorithm>
#include <cstring>

#include "StreamPacketAllocator.h"
#include "bv/IStreamPacket.h"
#include "bv/IStreamPacketAllocator.h"
#include "bv/MediaFormats.h"

namespace {

// Path packets carry a format identifier with all these bits set.
constexpr std::uint32_t kPathFormatBits = 0x1000000a;
// What OnStart answers when no allocator serves the output.
constexpr BVRESULT kNoAllocator = 5;

unsigned int clampedCount(long long value)
{
    return static_cast<unsigned int>(std::clamp<long long>(value, 0, 0xFFFFFFFFLL));
}

} // namespace

CFileReader::CFileReader()
{
    AddParameter(&m_Path);
    AddParameter(&m_NotifyEndOfFile);
    AddParameter(&m_Continuous);
    AddParameter(&m_PacketCount);
    AddParameter(&m_PacketSize);
    AddParameter(&m_Position);
    AddParameter(&m_Size);
}

CFileReader::~CFileReader()
{
    SetAllocator(nullptr, false);
}

BVRESULT CFileReader::ApplyParameter(IxParameter* parameter, IxParameter* value)
{
    FILEIO_TRACE(m_pTraceChannel, fileio::kDebug, "ApplyParameter", "ApplyParameter\n");
    BVRESULT const result = IBaseComponentImpl::ApplyParameter(parameter, value);
    if (result == BV_OK && parameter == static_cast<IxParameter*>(&m_Position)) {
        std::lock_guard<std::mutex> hold(m_FileLock);
        if (m_File)
            m_File->seek(m_Position.getValue64(), BV_SEEK_BEGIN);
    }
    return result;
}

BVRESULT CFileReader::Initialize(IXmlEntry* entry)
{
    BVRESULT const result = IBaseComponentImpl::Initialize(entry);
    if (result == BV_OK && !m_Thread.created()) {
        std::lock_guard<std::mutex> hold(m_FileLock);
        m_File = std::make_unique<CMetaFile>();
        m_Thread.create(m_Name, m_pTraceChannel, &CFileReader::readFromFileAndDeliver);
    }
    std::lock_guard<std::mutex> hold(m_FileLock);
    m_Paths.clear();
    return result;
}

BVRESULT CFileReader::UnInitialize(IXmlEntry* entry)
{
    // The thread goes first: it uses the allocator and the event sink.
    m_Thread.destroy();
    // Then the stop of the branch it may have asked for at its end.
    m_BranchStopper.finish();
    SetAllocator(nullptr, false);
    BVRESULT const result = IBaseComponentImpl::UnInitialize(entry);
    std::lock_guard<std::mutex> hold(m_FileLock);
    m_File.reset();
    m_FileOpen = false;
    return result;
}

BVRESULT CFileReader::OnStart()
{
    if (!allocator() || !m_Thread.created())
        return kNoAllocator;
    m_Thread.begin(this);
    return BV_OK;
}

BVRESULT CFileReader::OnStop()
{
    {
        std::lock_guard<std::mutex> hold(m_FileLock);
        m_FileOpen = false;
        m_Paths.clear();
    }
    m_Thread.request(fileio::kStopSlot);
    return BV_OK;
}

BVRESULT CFileReader::OnPause()
{
    m_Thread.request(fileio::kPauseSlot);
    return BV_OK;
}

BVRESULT CFileReader::OnResume()
{
    m_Thread.request(fileio::kRunSlot);
    return BV_OK;
}

BVRESULT CFileReader::OnConnect(int pin, IBaseComponent* peer, int peerPin)
{
    if (!peer)
        return BV_OK;
    if (pin == kDataPin && !allocator()) {
        CRefHolder<CStreamPacketAllocator> own(new CStreamPacketAllocator(m_Name.charArray(), 0, 0));
        own->activate(clampedCount(m_PacketCount.getValue64()),
                      clampedCount(m_PacketSize.getValue64()));
        SetAllocator(own.get(), false);
    } else if (pin == kAllocatorLinkPin) {
        CRefHolder<IStreamPacketAllocator> peers;
        if (QueryPeerAllocator(peer, peerPin, peers.receive()) == BV_OK && peers)
            SetAllocator(peers.get(), true);
    }
    return BV_OK;
}

BVRESULT CFileReader::OnDisconnect(int pin, IBaseComponent* peer, int peerPin)
{
    if (pin == kAllocatorLinkPin && peer) {
        CRefHolder<IStreamPacketAllocator> peers;
        if (QueryPeerAllocator(peer, peerPin, peers.receive()) == BV_OK && peers)
            SetAllocator(nullptr, false);
    }
    return BV_OK;
}

BVRESULT CFileReader::OnReceive(int pin, IStreamPacket* packet)
{
    if (pin != kDataPin)
        return BV_FAIL;
    int flags = 0;
    int format = 0;
    packet->getFlags(&flags);
    packet->getFormatID(&format);
    if ((static_cast<std::uint32_t>(format) & kPathFormatBits) != kPathFormatBits)
        return BV_OK;
    if (flags & BV_SPF_END_OF_STREAM) {
        FILEIO_TRACE(m_pTraceChannel, fileio::kInfo, "OnReceive", "%s: End of path list.",
                     m_Name.charArray());
        return BV_OK;
    }
    // Control packets (a flush, a discontinuity) share the format bits but
    // carry no data: only a payload is a path, read no further than its length.
    unsigned char* data = nullptr;
    unsigned int length = 0;
    packet->getPointer(&data);
    packet->getActualDataLength(&length);
    if (!data || length == 0)
        return BV_OK;
    std::size_t const textLength = strnlen(reinterpret_cast<char const*>(data), length);
    if (textLength == 0)
        return BV_OK;
    // Each path arrives with one trailing character after it.
    std::string const path(reinterpret_cast<char const*>(data), textLength - 1);
    if (AddPath(CMetaString(path.c_str())) != BV_OK)
        return BV_OK;
    std::lock_guard<std::mutex> hold(m_FileLock);
    if (!m_FileOpen && m_File) {
        OpenNextFile();
        m_Thread.request(fileio::kRunSlot);
    }
    return BV_OK;
}

BVRESULT CFileReader::AddPath(CMetaString const& path)
{
    CMetaFile probe;
    if (probe.openFile(path, BV_OPEN_FILE_BINARY, CMetaFile::ACCESS_READ) != 0)
        return BV_FAIL;
    bool const empty = probe.size() == 0;
    probe.closeFile();
    if (empty)
        return BV_FAIL;
    std::lock_guard<std::mutex> hold(m_FileLock);
    m_Paths.push_back(path);
    return BV_OK;
}

void CFileReader::OpenNextFile()
{
    if (m_FileOpen)
        m_File->closeFile();
    else
        m_FileOpen = true;
    if (m_Paths.empty())
        return;
    CMetaString const next = m_Paths.front();
    m_Paths.pop_front();
    // A file that vanished since it was queued reads as empty.
    m_File->openFile(next, BV_OPEN_FILE_BINARY, CMetaFile::ACCESS_READ);
}

void CFileReader::SetAllocator(IStreamPacketAllocator* allocator, bool peers)
{
    CRefHolder<IStreamPacketAllocator> replaced;
    bool replacedOwn = false;
    {
        std::lock_guard<std::mutex> hold(m_AllocatorLock);
        replaced = std::move(m_Allocator);
        replacedOwn = !m_PeersAllocator;
        m_Allocator = CRefHolder<IStreamPacketAllocator>::share(allocator);
        m_PeersAllocator = peers;
    }
    if (replaced && replacedOwn)
        replaced->deactivate();
}

CRefHolder<IStreamPacketAllocator> CFileReader::allocator()
{
    std::lock_guard<std::mutex> hold(m_AllocatorLock);
    return m_Allocator;
}

bool CFileReader::inputConnected() const
{
    for (__BV_CONNECTION const& connection : InputConnections())
        if (connection.inputPin == kDataPin)
            return true;
    return false;
}

unsigned int CFileReader::readFromFileAndDeliver(void* self)
{
    static_cast<CFileReader*>(self)->run();
    return 0;
}

void CFileReader::run()
{
    fileio::ReaderWait wait;
    CMetaString path;
    m_Path.get_Text(path);
    if (AddPath(path) != BV_OK) {
        FILEIO_TRACE(m_pTraceChannel, fileio::kError, "readFromFileAndDeliver",
                     "%s: Invalid file.", m_Name.charArray());
        // Asleep until a path packet or a resume wakes it; a path that came
        // first has left its run request.
        wait.timeout = BV_INFINITE;
        wait.running = false;
    } else {
        std::lock_guard<std::mutex> hold(m_FileLock);
        OpenNextFile();
    }

    fileio::runReaderLoop(m_Thread.semaphore(), wait, [&] { readStep(wait); });
    std::lock_guard<std::mutex> hold(m_FileLock);
    m_File->closeFile();
}

void CFileReader::readStep(fileio::ReaderWait& wait)
{
    // An exhausted allocator makes the reader wait for a packet to come
    // back; only a stop ends the wait, and then nothing is read.
    IStreamPacket* packet =
        fileio::waitForPacket([this] { return allocator(); }, m_Thread.stopRequested());
    if (!packet)
        return;
    unsigned char* data = nullptr;
    unsigned int size = 0;
    unsigned int done = 0;
    packet->getPointer(&data);
    packet->getSize(&size);
    if (data) {
        unsigned int const most =
            std::min(size, clampedCount(m_PacketSize.getValue64()));
        std::lock_guard<std::mutex> hold(m_FileLock);
        m_File->read(data, 1, most, &done);
        packet->putActualDataLength(done);
        m_Position.setValue64(m_File->getPosition());
        m_Size.setValue64(m_File->size());
    }
    if (done > 0) {
        Deliver(kDataPin, packet);
        packet->Release();
        wait.running = true;
        return;
    }
    packet->Release();
    endOfFile(wait);
}

void CFileReader::waitForPaths(fileio::ReaderWait& wait)
{
    // The thread sleeps until a path packet or a resume wakes it. The ended
    // file is let go, so that the next accepted path is opened at once and
    // wakes the thread; and the sleep is entered here, not through a pending
    // pause, which a path arriving first would leave to stop the new file
    // after its first packet.
    std::lock_guard<std::mutex> hold(m_FileLock);
    if (!m_Paths.empty()) {
        OpenNextFile();  // came while the last file ended
        wait.running = true;
        return;
    }
    if (m_FileOpen)
        m_File->closeFile();
    m_FileOpen = false;
    wait.timeout = BV_INFINITE;
    wait.running = false;
}

void CFileReader::endOfFile(fileio::ReaderWait& wait)
{
    if (m_Continuous.getValue()) {
        std::lock_guard<std::mutex> hold(m_FileLock);
        m_File->seek(0, BV_SEEK_BEGIN);
        m_Position.setValue64(0);
        wait.running = true;
        return;
    }
    bool queued = false;
    {
        std::lock_guard<std::mutex> hold(m_FileLock);
        if (!m_Paths.empty()) {
            OpenNextFile();
            queued = true;
        }
    }
    IQueryInterface* owner = nullptr;
    if (queued) {
        wait.running = true;
    } else if (inputConnected()) {
        waitForPaths(wait);
    } else if (get_Owner(&owner) != BV_OK || !owner) {
        wait.timeout = BV_INFINITE;
    } else {
        owner->Release();
        m_BranchStopper.request(this);
        wait.timeout = BV_INFINITE;
        wait.running = false;
    }
    if (m_NotifyEndOfFile.getValue())
        fileio::raiseEndOfFile(m_pEventSink, m_Name, 0);
}
