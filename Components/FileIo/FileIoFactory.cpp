// The factory of libfileIo: the file components by class identifier.

#include "AudioFileReader.h"
#include "FileReader.h"
#include "FileWriters.h"
#include "TestSource.h"
#include "bv/ComponentFactory.h"

namespace {

template <class T>
IQueryInterface* make()
{
    return static_cast<IBaseComponent*>(new T());
}

struct Entry
{
    BVCID classId;
    IQueryInterface* (*create)();
};

// Compared in this order.
Entry const kClasses[] = {
    {BVCID("CID_CFileReader"), &make<CFileReader>},
    {BVCID("CID_CFileWriter"), &make<CFileWriter>},
    {BVCID("CID_CIncrementalFileWriter"), &make<CIncrementalFileWriter>},
    {BVCID("CID_CAudioFileReader"), &make<CAudioFileReader>},
    {BVCID("CID_CTestSource"), &make<CTestSource>},
    {BVCID("CID_CMultipleFilesWriter"), &make<CMultipleFilesWriter>},
};

} // namespace

extern "C" BVRESULT BVComponentFactory(BVCID const& classId, IQueryInterface** out)
{
    if (!out)
        return BV_FAIL;
    for (Entry const& entry : kClasses) {
        if (classId == entry.classId) {
            *out = entry.create();
            return BV_OK;
        }
    }
    return BV_FAIL;
}
