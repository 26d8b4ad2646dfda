#pragma once

#include "bv/BvTypes.h"
#include "bv/IQueryInterface.h"

class CMediaInfoContainer;

enum : __BVIID__ {
    BVIID_IBvMediaInfoProvider = 137,
};

// Interface 137: a component that publishes the programs and streams of the
// container it receives (the demultiplexer). Each change of the received
// tables publishes a new container; a reader keeps the one it got for as
// long as it holds its reference and asks again for later tables.
class IBvMediaInfoProvider : public virtual IQueryInterface
{
public:
    // Non-zero once a container has been published.
    virtual int HasMediaInfo() = 0;
    // The current container with a new reference for the caller. BV_FAIL
    // for a null out-pointer, a reserved value other than 0, or while none
    // has been published (the out-pointer is then left as it is).
    virtual BVRESULT get_MediaInfo(unsigned int reserved, CMediaInfoContainer** info) = 0;
};
