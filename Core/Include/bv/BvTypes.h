#pragma once

// Result codes and interface identifiers of the framework's object model.

#include <cstdint>

typedef std::uint32_t BVRESULT;

enum : BVRESULT {
    BV_OK = 0,
    BV_FAIL = 1,            // failure or bad argument (also a null out-pointer)
    BV_NOTIMPL = 2,
    BV_NOTFOUND = 3,        // not found, or the end of a list
    BV_NOINTERFACE = 4,
    BV_SEGMENT_NOT_FOUND = 7,
};

typedef std::uint32_t __BVIID__;

enum : __BVIID__ {
    BVIID_IQueryInterface = 0,
    BVIID_IBvInitialize = 1,
    BVIID_IBvDiscovery = 2,
    BVIID_IBvRefComponentDiscovery = 3,
    BVIID_IBvRefInputDiscovery = 4,
    BVIID_IBvRefOutputDiscovery = 5,
    BVIID_IBvAssemblyDiscovery = 6,
    BVIID_ContainerMember = 7,
    BVIID_IxParameter = 11,
    BVIID_IxParameterInt = 12,
    BVIID_IxParameterBool = 13,
    BVIID_IxParameterEnum = 14,
    BVIID_IxParameterText = 15,
    BVIID_IBvParameter = 16,
    BVIID_IBvParameterInt = 17,
    BVIID_IBvParameterInt64 = 18,
    BVIID_IBvParameterBool = 19,
    BVIID_IBvParameterEnum = 20,
    BVIID_IBvParameterText = 21,
    BVIID_IBvParameterHost = 22,
    BVIID_IShellLink = 23,
    BVIID_IIoObjectParameter = 24,  // the I/O-object side of a shell binding
    BVIID_ITraceChannel = 25,
    BVIID_IBaseComponent = 27,
    BVIID_IBaseParameter = 28,
    BVIID_IAssemblyContainer = 29,
    BVIID_IComponentContainer = 30,
    BVIID_IStreamPacket = 32,
    BVIID_IStreamPacketAllocator = 33,
    BVIID_IBranchStat = 35,
    BVIID_IBaseTranslate = 38,
    BVIID_IEventSubscription = 40,
    BVIID_IEventSink = 41,
    BVIID_IIoObjectList = 73,
    BVIID_IRtspHub = 77,
    BVIID_IQueryInterfaceProvider = 106,
};

// Timeouts are milliseconds: 0 polls, this value waits without limit.
constexpr std::uint32_t BV_INFINITE = 0xFFFFFFFEu;
