#pragma once

#include "MetaSocket.h"
#include "bv/BvTypes.h"
#include "bv/IQueryInterface.h"

// Interface 77 (BVIID_IRtspHub) of "RTSP Server": sends one input to a
// multicast group of the caller's choice, outside any RTSP session. One
// such destination per input; BV_FAIL for an input without a producer, one
// already streaming, or a destination that cannot be set up.
class IRtspHub : public virtual IQueryInterface
{
public:
    virtual BVRESULT StartMulticastStreaming(int input, _NetworkInterface const& networkInterface,
                                             char const* address, unsigned short rtpPort,
                                             unsigned short rtcpPort, unsigned char ttl) = 0;
    virtual BVRESULT StopMulticastStreaming(int input) = 0;
};
