// CID_CTestSource: a reduced file reader that hosts the test I/O objects.

#include "TestSource.h"

#include "IOObjectContainer.h"
#include "StreamPacketAllocator.h"
#include "TestIoObjects.h"
#include "bv/IStreamPacket.h"

namespace {

// The pool that Initialize activates: 10 packets of 12032 bytes each; readStep waits when all of
// them are out.
constexpr unsigned int kPacketCount = 10;
constexpr unsigned int kPacketSize = 12032;

} // namespace

CTestSource::CTestSource()
{
    AddParameter(&m_CutInterval);
    AddParameter(&m_DebugInfo);
    AddParameter(&m_Path);
}

CTestSource::~CTestSource()
{
    // Covers a component destroyed without UnInitialize; releaseObjects and the checked allocator
    // make a second pass harmless.
    releaseObjects();
    if (m_Allocator)
        m_Allocator->deactivate();
}

BVRESULT CTestSource::Initialize(IXmlEntry* entry)
{
    FILEIO_TRACE(m_pTraceChannel, fileio::kDebug, "Initialize",
                 "BV : CTestSource::Initialize()");
    BVRESULT const result = IBaseComponentImpl::Initialize(entry);
    if (result != BV_OK)
        return result;
    // Thread and file are created once; a repeated Initialize keeps them.
    if (!m_Thread.created()) {
        m_File = std::make_unique<CMetaFile>();
        m_Thread.create(m_Name, m_pTraceChannel, &CTestSource::readerThread);
    }
    if (!m_pObjects) {
        m_pObjects = CIOObjectContainer::CreateIOOBjectContainer(
            g_TestIoDescriptors, kTestIoObjectCount, nullptr, static_cast<IBaseComponent*>(this),
            &m_ObjectLock, 0);
        if (m_pObjects) {
            // Every call writes into the same holder, so only the last object fetched stays in
            // m_pObject; Complete runs after all five have been fetched.
            for (unsigned int i = 0; i < kTestIoObjectCount; ++i)
                m_pObjects->GetObject(i, &m_pObject);
            m_pObjects->Complete();
        }
    }
    if (!m_Allocator) {
        m_Allocator.reset(new CStreamPacketAllocator(m_Name.charArray(), 0, 0));
        m_Allocator->activate(kPacketCount, kPacketSize);
    }
    return result;
}

BVRESULT CTestSource::UnInitialize(IXmlEntry* entry)
{
    FILEIO_TRACE(m_pTraceChannel, fileio::kDebug, "UnInitialize",
                 "BV : CTestSource::UnInitialize()");
    // The thread goes first: it uses the allocator.
    m_Thread.destroy();
    // Then the stop of the branch it may have asked for at its end.
    m_BranchStopper.finish();
    if (m_Allocator) {
        m_Allocator->deactivate();
        m_Allocator.reset();
    }
    releaseObjects();
    BVRESULT const result = IBaseComponentImpl::UnInitialize(entry);
    m_File.reset();
    return result;
}

void CTestSource::releaseObjects()
{
    if (m_pObjects)
        m_pObjects->Release();
    // Cleared so that the destructor, running after UnInitialize, does not release the container
    // twice.
    m_pObjects = nullptr;
    m_pObject = nullptr;
}

BVRESULT CTestSource::OnStart()
{
    // Start begins the thread; stop, pause and resume below only post requests that the reader
    // loop acts on.
    m_Thread.begin(this);
    return BV_OK;
}

BVRESULT CTestSource::OnStop()
{
    m_Thread.request(fileio::kStopSlot);
    return BV_OK;
}

BVRESULT CTestSource::OnPause()
{
    m_Thread.request(fileio::kPauseSlot);
    return BV_OK;
}

BVRESULT CTestSource::OnResume()
{
    m_Thread.request(fileio::kRunSlot);
    return BV_OK;
}

unsigned int CTestSource::readerThread(void* self)
{
    static_cast<CTestSource*>(self)->run();
    return 0;
}

void CTestSource::run()
{
    CMetaString path;
    m_Path.get_Text(path);
    // A file that does not open reads as empty.
    m_File->openFile(path, BV_OPEN_FILE_BINARY, CMetaFile::ACCESS_READ);
    fileio::ReaderWait wait;
    fileio::runReaderLoop(m_Thread.semaphore(), wait, [&] { readStep(wait); });
    m_File->closeFile();
}

void CTestSource::readStep(fileio::ReaderWait& wait)
{
    // An exhausted allocator makes the source wait for a packet to come
    // back; only a stop ends the wait.
    IStreamPacket* packet = fileio::waitForPacket(
        [this] { return CRefHolder<CStreamPacketAllocator>::share(m_Allocator.get()); },
        m_Thread.stopRequested());
    if (!packet)
        return;
    unsigned char* data = nullptr;
    unsigned int size = 0;
    unsigned int done = 0;
    packet->getPointer(&data);
    packet->getSize(&size);
    // Reads up to the packet's full size and records what was read as its actual length.
    if (data) {
        m_File->read(data, 1, size, &done);
        packet->putActualDataLength(done);
    }
    if (done > 0) {
        // Delivered on every wired output, then the source's own reference is dropped.
        Deliver(packet);
        packet->Release();
        wait.running = true;
        return;
    }
    packet->Release();
    IQueryInterface* owner = nullptr;
    // The owner reference is taken only to check that one exists. The branch stop is requested
    // here and finished in UnInitialize.
    if (get_Owner(&owner) == BV_OK && owner) {
        owner->Release();
        m_BranchStopper.request(this);
    }
    // After the end of the file the thread waits with no timeout, so only a request wakes it.
    wait.timeout = BV_INFINITE;
    wait.running = false;
}
