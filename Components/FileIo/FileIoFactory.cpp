// The factory of libfileIo: the file components by class identifier.

#include "AudioFileReader.h"
#include "FileReader.h"
#include "FileWriters.h"
#include "TestSource.h"
#include "bv/ComponentFactoryTable.h"

namespace {

// Compared in this order.
BVFactoryEntry const kClasses[] = {
    {BVCID("CID_CFileReader"), &BVCreateComponent<CFileReader>},
    {BVCID("CID_CFileWriter"), &BVCreateComponent<CFileWriter>},
    {BVCID("CID_CIncrementalFileWriter"), &BVCreateComponent<CIncrementalFileWriter>},
    {BVCID("CID_CAudioFileReader"), &BVCreateComponent<CAudioFileReader>},
    {BVCID("CID_CTestSource"), &BVCreateComponent<CTestSource>},
    {BVCID("CID_CMultipleFilesWriter"), &BVCreateComponent<CMultipleFilesWriter>},
};

} // namespace

// Looks classId up in kClasses through BVCreateFromTable and returns its result. extern "C" keeps
// the exported name unmangled, as a lookup by name needs.
extern "C" BVRESULT BVComponentFactory(BVCID const& classId, IQueryInterface** out)
{
    return BVCreateFromTable(kClasses, classId, out);
}
