#pragma once

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>

#include "BaseComponentImpl.h"
#include "BvParameters.h"
#include "FileIoCommon.h"
#include "MetaFile.h"
#include "MetaSemaphore.h"
#include "MetaThread.h"
#include "bv/RefHolder.h"

class IStreamPacketAllocator;

// Reads "Path", then every path that arrives in path packets on input pin
// 10, in blocks of the allocator's packet size, and delivers the bytes on
// output pin 10 from a thread of its own, as fast as packets are free. At the
// end of a file it rewinds (continuous mode), opens the next queued file,
// waits for more paths (input pin 10 wired) or stops its own branch.
class CFileReader : public IBaseComponentImpl
{
public:
    static constexpr int kDataPin = 10;
    static constexpr int kAllocatorLinkPin = 100;

    CFileReader();

    BVRESULT ApplyParameter(IxParameter* parameter, IxParameter* value) override;
    BVRESULT Initialize(IXmlEntry* entry) override;
    BVRESULT UnInitialize(IXmlEntry* entry) override;

protected:
    ~CFileReader() override;

    BVRESULT OnStart() override;
    BVRESULT OnStop() override;
    BVRESULT OnPause() override;
    BVRESULT OnResume() override;
    BVRESULT OnConnect(int pin, IBaseComponent* peer, int peerPin) override;
    BVRESULT OnDisconnect(int pin, IBaseComponent* peer, int peerPin) override;
    BVRESULT OnReceive(int pin, IStreamPacket* packet) override;

private:
    static unsigned int readFromFileAndDeliver(void* self);
    void run();
    // One packet's worth of the file, or the end of the file.
    void readStep(fileio::ReaderWait& wait);
    void endOfFile(fileio::ReaderWait& wait);
    void waitForPaths(fileio::ReaderWait& wait);

    BVRESULT AddPath(CMetaString const& path);
    void OpenNextFile();  // under m_FileLock
    void SetAllocator(IStreamPacketAllocator* allocator, bool peers);
    CRefHolder<IStreamPacketAllocator> allocator();
    bool inputConnected() const;

    BV_TEXT m_Path{nullptr, "Path", 0, 0, 1, 0, "inputfile.txt"};
    BV_BOOL m_NotifyEndOfFile{nullptr, "Notify End Of File", 0, 0};
    BV_BOOL m_Continuous{nullptr, "Continius read from file", 0, 0};
    BV_INT m_PacketCount{nullptr, "Allocator Packet Count", 10, 10, 0, 0x7FFFFFFFFFFFFFFFLL, 1};
    BV_INT m_PacketSize{nullptr, "Allocator Packet Size", 12032, 12032, 0, 0x7FFFFFFFFFFFFFFFLL, 1};
    BV_INT m_Position{nullptr, "Position", 0, 0, 0, 0x7FFFFFFFFFFFFFFFLL, 1};
    BV_INT m_Size{nullptr, "Size", 0, 0, 0, 0x7FFFFFFFFFFFFFFFLL, 1};

    fileio::ReaderThread m_Thread;

    // The path list, the file-open flag and the file are shared by the
    // reader thread, the path-packet handler and OnStop.
    std::mutex m_FileLock;
    std::unique_ptr<CMetaFile> m_File;
    bool m_FileOpen = false;
    std::deque<CMetaString> m_Paths;

    std::mutex m_AllocatorLock;
    CRefHolder<IStreamPacketAllocator> m_Allocator;
    bool m_PeersAllocator = false;

    fileio::BranchStopper m_BranchStopper;
};
