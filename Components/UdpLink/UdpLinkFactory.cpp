// The factory of libudpLink.

#include "UdpReceiver.h"
#include "UdpSender.h"
#include "UdpSenderSync.h"
#include "UdpStreamer.h"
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

// Made once, when the library is loaded.
Entry const kClasses[] = {
    {BVCID(CMetaString("CID_CUdpSender")), &make<CUdpSender>},
    {BVCID(CMetaString("CID_CUdpSenderSync")), &make<CUdpSenderSync>},
    {BVCID(CMetaString("CID_CUdpReceiver")), &make<CUdpReceiver>},
    {BVCID(CMetaString("CID_CUdpStreamer")), &make<CUdpStreamer>},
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
