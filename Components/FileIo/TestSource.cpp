// CID_CTestSource: a reduced file reader that hosts the test I/O objects.

#include "TestSource.h"

#include "IOObjectContainer.h"
#include "StreamPacketAllocator.h"
#include "TestIoObjects.h"
#include "bv/IStreamPacket.h"

namespace {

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
    releaseObjects();
    if (m_Allocator)
        m_Allocator->deactivate();
}

BVRESULT CTestSource::Initialize(IXmlEntry* entry)
{
    fileio::trace(m_pTraceChannel, fileio::kDebug, __LINE__, "Initialize",
                  "BV : CTestSource::Initialize()");
    BVRESULT const result = IBaseComponentImpl::Initialize(entry);
    if (result != BV_OK)
        return result;
    if (!m_Thread) {
        m_File = std::make_unique<CMetaFile>();
        m_Semaphore = std::make_unique<CMetaSemaphore>(0, 3, m_Name.charArray(), m_pTraceChannel);
        m_Thread = std::make_unique<CMetaThread>(&CTestSource::readerThread, m_Name.charArray(),
                                                 m_pTraceChannel);
    }
    if (!m_pObjects) {
        m_pObjects = CIOObjectContainer::CreateIOOBjectContainer(
            g_TestIoDescriptors, kTestIoObjectCount, nullptr, static_cast<IBaseComponent*>(this),
            &m_ObjectLock, 0);
        if (m_pObjects) {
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
    fileio::trace(m_pTraceChannel, fileio::kDebug, __LINE__, "UnInitialize",
                  "BV : CTestSource::UnInitialize()");
    // The thread goes first: it uses the allocator.
    if (m_Thread) {
        m_StopRequested = true;
        m_Semaphore->release(kStop);
        m_Thread.reset();
    }
    if (m_Allocator) {
        m_Allocator->deactivate();
        m_Allocator.reset();
    }
    releaseObjects();
    BVRESULT const result = IBaseComponentImpl::UnInitialize(entry);
    m_Semaphore.reset();
    m_File.reset();
    return result;
}

void CTestSource::releaseObjects()
{
    if (m_pObjects)
        m_pObjects->Release();
    m_pObjects = nullptr;
    m_pObject = nullptr;
}

BVRESULT CTestSource::OnStart()
{
    if (m_Thread) {
        m_Thread->wait(BV_INFINITE);
        m_StopRequested = false;
        m_Thread->begin(this);
    }
    return BV_OK;
}

BVRESULT CTestSource::OnStop()
{
    m_StopRequested = true;
    if (m_Semaphore)
        m_Semaphore->release(kStop);
    return BV_OK;
}

BVRESULT CTestSource::OnPause()
{
    if (m_Semaphore)
        m_Semaphore->release(kPause);
    return BV_OK;
}

BVRESULT CTestSource::OnResume()
{
    if (m_Semaphore)
        m_Semaphore->release(kRun);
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
    unsigned int timeout = 0;
    bool running = true;
    for (;;) {
        bool stop = false;
        switch (CMetaThread::waitSem(m_Semaphore.get(), timeout)) {
        case kPause:
            timeout = BV_INFINITE;
            running = false;
            continue;
        case kRun:
            timeout = 0;
            readStep(running, timeout);
            break;
        case kStop:
            stop = true;
            if (running)
                readStep(running, timeout);
            break;
        default:
            if (running)
                readStep(running, timeout);
            break;
        }
        if (stop)
            break;
    }
    m_File->closeFile();
}

void CTestSource::readStep(bool& running, unsigned int& timeout)
{
    // An exhausted allocator makes the source wait for a packet to come
    // back; only a stop ends the wait.
    IStreamPacket* packet = fileio::waitForPacket(
        [this] { return CRefHolder<CStreamPacketAllocator>::share(m_Allocator.get()); },
        m_StopRequested);
    if (!packet)
        return;
    unsigned char* data = nullptr;
    unsigned int size = 0;
    unsigned int done = 0;
    packet->getPointer(&data);
    packet->getSize(&size);
    if (data) {
        m_File->read(data, 1, size, &done);
        packet->putActualDataLength(done);
    }
    if (done > 0) {
        Deliver(packet);
        packet->Release();
        running = true;
        return;
    }
    packet->Release();
    IQueryInterface* owner = nullptr;
    if (get_Owner(&owner) == BV_OK && owner) {
        owner->Release();
        m_BranchStopper.request(this);
    }
    timeout = BV_INFINITE;
    running = false;
}
