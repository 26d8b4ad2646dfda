#pragma once

#include <cstdint>

#include "bv/IQueryInterface.h"

class CMetaString;

// Format description of an I/O-object port.
struct __DATA_FORMAT_
{
    std::uint32_t formatId;     // media format identifier; 0 when not known yet
    // Only for BV_DATA_FORMAT_VIDEO_FRAME:
    std::uint32_t frameRate;    // frames per 1000 s
    std::uint32_t flags;        // BV_DATA_FORMAT_INTERLACED
    std::uint32_t width;
    std::uint32_t height[2];    // the picture is height[0] + height[1] lines (two fields)
};

constexpr std::uint32_t BV_DATA_FORMAT_VIDEO_FRAME = 0x1000000;
constexpr std::uint32_t BV_DATA_FORMAT_INTERLACED = 0x1;

// One port of an object, as the list hands ports out.
struct _IOOBJECT_PORT
{
    std::uint32_t portId;               // index from 0
    __DATA_FORMAT_ const* format;       // valid while the list is held
};

// One connection between two object ports: 28 bytes, seven words.
struct _IOOBJECT_CONNECTION
{
    std::uint32_t index;                // position in its list
    std::uint32_t sourceObject;
    std::uint32_t sourcePort;
    std::uint32_t reserved;
    std::uint32_t destinationObject;
    std::uint32_t destinationPort;
    std::uint32_t active;               // 1 when the connection is in use
};
static_assert(sizeof(_IOOBJECT_CONNECTION) == 28, "seven words");

// Interface 73: the I/O objects of a component, for user interfaces such as
// the pipeline console. Objects are named by identifier. Arrays handed out
// belong to the caller, who gives them back with FreeArray (null allowed).
// Unknown identifiers or ports answer BV_NOTFOUND; null outs BV_FAIL.
class IIoObjectList : public virtual IQueryInterface
{
public:
    virtual BVRESULT get_ObjectIds(std::uint32_t** ids, unsigned int* count) = 0;
    virtual BVRESULT get_ObjectName(std::uint32_t id, CMetaString& name) = 0;
    virtual BVRESULT get_ShellName(std::uint32_t id, CMetaString& name) = 0;
    virtual BVRESULT get_Shape(std::uint32_t id, int* shape) = 0;
    virtual BVRESULT get_InputPorts(std::uint32_t id, _IOOBJECT_PORT** ports, unsigned int* count) = 0;
    virtual BVRESULT get_OutputPorts(std::uint32_t id, _IOOBJECT_PORT** ports, unsigned int* count) = 0;
    // Connections that may feed, and that do feed, an input port.
    virtual BVRESULT get_PossibleConnections(std::uint32_t id, unsigned int port,
                                             _IOOBJECT_CONNECTION** connections,
                                             unsigned int* count) = 0;
    virtual BVRESULT get_CurrentConnections(std::uint32_t id, unsigned int port,
                                            _IOOBJECT_CONNECTION** connections,
                                            unsigned int* count) = 0;
    virtual void FreeArray(void* array) = 0;
};
