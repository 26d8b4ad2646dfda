// The component factory of librtspHub.

#include "RtpClientHub.h"
#include "RtpServerHub.h"
#include "RtspClientHub.h"
#include "RtspServerHub.h"
#include "bv/ComponentFactoryTable.h"

namespace {

// Made once, when the library is loaded.
BVFactoryEntry const kClasses[] = {
    {BVCID(CMetaString("CID_CRtpServerHub")), &BVCreateComponent<CRtpServerHub>},
    {BVCID(CMetaString("CID_CRtpClientHub")), &BVCreateComponent<CRtpClientHub>},
    {BVCID(CMetaString("CID_CRtspClientHub")), &BVCreateComponent<CRtspClientHub>},
    {BVCID(CMetaString("CID_CRtspServerHub")), &BVCreateComponent<CRtspServerHub>},
};

} // namespace

// Entry point of the library: builds the component whose class id matches one of the four hubs
// listed in kClasses.
extern "C" BVRESULT BVComponentFactory(BVCID const& classId, IQueryInterface** out)
{
    // The id matching and the creation are both done by BVCreateFromTable over the table built at
    // load time.
    return BVCreateFromTable(kClasses, classId, out);
}
