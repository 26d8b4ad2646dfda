#pragma once

#include <atomic>
#include <memory>

#include "BaseComponentImpl.h"
#include "BvParameters.h"
#include "FileIoCommon.h"
#include "MetaFile.h"
#include "MetaMutex.h"
#include "MetaSemaphore.h"
#include "MetaThread.h"
#include "bv/RefHolder.h"

class CIOObjectBase;
class CIOObjectContainer;
class CStreamPacketAllocator;

// A test component: reads "Path" into packets of its own allocator and
// delivers them on every wired output, and hosts five test I/O objects
// (three inputs, a multiplexer, an output) whose parameters are reached
// through their shell components.
class CTestSource : public IBaseComponentImpl
{
public:
    CTestSource();

    BVRESULT Initialize(IXmlEntry* entry) override;
    BVRESULT UnInitialize(IXmlEntry* entry) override;

protected:
    ~CTestSource() override;

    BVRESULT OnStart() override;
    BVRESULT OnStop() override;
    BVRESULT OnPause() override;
    BVRESULT OnResume() override;

private:
    static unsigned int readerThread(void* self);
    void run();
    void readStep(fileio::ReaderWait& wait);
    void releaseObjects();

    BV_INT m_CutInterval{nullptr, "Cut interval (s)", 0, 0, 0, 15180, 1};
    BV_BOOL m_DebugInfo{nullptr, "Debug info", 0, 0};
    BV_TEXT m_Path{nullptr, "Path", 0, 0, 1, 0, "inputfile.txt"};

    std::unique_ptr<CMetaFile> m_File;  // the reader thread's only
    fileio::ReaderThread m_Thread;
    CRefHolder<CStreamPacketAllocator> m_Allocator;
    CIOObjectContainer* m_pObjects = nullptr;
    CIOObjectBase* m_pObject = nullptr;  // the holder word the container fills
    CMetaMutex m_ObjectLock;

    fileio::BranchStopper m_BranchStopper;
};
