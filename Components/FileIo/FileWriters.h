#pragma once

#include <memory>
#include <mutex>

#include "BaseComponentImpl.h"
#include "BvParameters.h"
#include "MetaFile.h"

// The three writers have no thread: they write on the thread that delivers
// the packet, into files opened and closed on the engine's thread, so each
// guards its file with a lock of its own.

// Writes the payload of every packet into one file created at each start,
// named from the "Path" template; counts the bytes and the media time.
class CFileWriter : public IBaseComponentImpl
{
public:
    CFileWriter();

    BVRESULT ApplyParameter(IxParameter* parameter, IxParameter* value) override;
    BVRESULT Initialize(IXmlEntry* entry) override;
    BVRESULT ReInitialize(IXmlEntry* entry) override;

protected:
    ~CFileWriter() override;

    BVRESULT OnStart() override;
    BVRESULT OnStop() override;
    BVRESULT OnPause() override;
    BVRESULT OnReceive(int pin, IStreamPacket* packet) override;

private:
    void UpdateDuration(IStreamPacket* packet);
    void count(unsigned int written);

    BV_TEXT m_Path{nullptr, "Path", 0, 0, 1, 0, "output.txt"};
    BV_INT m_LastBytes{nullptr, "Last Length in Bytes", 0, 0, 0, 0x7FFFFFFFFFFFFFFFLL, 1};
    BV_INT m_LastKB{nullptr, "Last Length in KB", 0, 0, 0, 2147483647, 1};
    BV_INT m_LastMB{nullptr, "Last Length in MB", 0, 0, 0, 2147483647, 1};
    BV_INT m_Duration{nullptr, "Duration", 0, 0, 0, 0x7FFFFFFFFFFFFFFFLL, 1};

    std::mutex m_Lock;  // the file and the statistics
    std::unique_ptr<CMetaFile> m_File;
    unsigned int m_Number = 0;
    unsigned long long m_Total = 0;
    unsigned long long m_LastTime = ~0ull;  // microseconds; all ones while unset
};

// Writes payloads into a file opened at the first data packet and closed at
// each end of stream, so that successive streams go to successive files;
// name packets (format class 0x600000) change the name in band.
class CMultipleFilesWriter : public IBaseComponentImpl
{
public:
    CMultipleFilesWriter();

    BVRESULT ApplyParameter(IxParameter* parameter, IxParameter* value) override;
    BVRESULT Initialize(IXmlEntry* entry) override;

protected:
    ~CMultipleFilesWriter() override;

    BVRESULT OnStart() override { return BV_OK; }
    BVRESULT OnStop() override;
    BVRESULT OnReceive(int pin, IStreamPacket* packet) override;

private:
    void takeName(IStreamPacket* packet);
    bool open();  // under m_Lock
    void write(IStreamPacket* packet);

    BV_TEXT m_Path{nullptr, "Path", 0, 0, 1, 0, "output.txt"};

    std::mutex m_Lock;  // the file and its name
    CMetaString m_ComponentName;
    CMetaString m_FileName;
    std::unique_ptr<CMetaFile> m_File;
};

// Writes each packet into a file of its own, named from the "Path" template
// when the packet arrives.
class CIncrementalFileWriter : public IBaseComponentImpl
{
public:
    CIncrementalFileWriter();

    BVRESULT ApplyParameter(IxParameter* parameter, IxParameter* value) override;
    BVRESULT Initialize(IXmlEntry* entry) override;

protected:
    ~CIncrementalFileWriter() override;

    BVRESULT OnReceive(int pin, IStreamPacket* packet) override;

private:
    bool writePacket(CMetaString const& pattern, IStreamPacket* packet);

    BV_TEXT m_Path{nullptr, "Path", 0, 0, 1, 0, "output.txt"};
    BV_TEXT m_LastUsedPath{nullptr, "Last Used Path", 0, 0, 1, 0, "output.txt"};
    BV_INT m_LastKB{nullptr, "Last Length in KB", 0, 0, 0, 2147483647, 1};
    BV_BOOL m_FlushCache{nullptr, "Flush Cach", 0, 0};

    std::mutex m_Lock;  // the running number and the previous "Path"
    unsigned int m_Number = 0;
    CMetaString m_PreviousPath;
};
