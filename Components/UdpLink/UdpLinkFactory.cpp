// The factory of libudpLink.

#include "Streamer.h"
#include "UdpReceiver.h"
#include "UdpSender.h"
#include "UdpSenderSync.h"
#include "UdpStreamer.h"
#include "bv/ComponentFactoryTable.h"

namespace {

// Made once, when the library is loaded.
BVFactoryEntry const kClasses[] = {
    {BVCID(CMetaString("CID_CUdpSender")), &BVCreateComponent<CUdpSender>},
    {BVCID(CMetaString("CID_CUdpSenderSync")), &BVCreateComponent<CUdpSenderSync>},
    {BVCID(CMetaString("CID_CUdpReceiver")), &BVCreateComponent<CUdpReceiver>},
    {BVCID(CMetaString("CID_CUdpStreamer")), &BVCreateComponent<CUdpStreamer>},
    {BVCID(CMetaString("CID_CStreamer")), &BVCreateComponent<CStreamer>},
};

} // namespace

// Library entry point. It looks classId up in kClasses and creates that component into out.
// Whatever BVCreateFromTable returns, including for an unknown ID, is passed straight back.
extern "C" BVRESULT BVComponentFactory(BVCID const& classId, IQueryInterface** out)
{
    return BVCreateFromTable(kClasses, classId, out);
}
