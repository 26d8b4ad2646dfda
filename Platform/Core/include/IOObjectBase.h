#pragma once

#include <cstdint>
#include <vector>

#include "BaseParameterImpl.h"
#include "MetaString.h"
#include "bv/IIoObjectList.h"
#include "bv/IShellComponent.h"

class CIOObjectBase;
class CIOObjectContainer;

// A connection into an input port of an object, as a descriptor lists it:
// five 32-bit words.
struct _IOOBJECT_CONNECTION_DESC
{
    std::uint32_t sourceObject;       // object identifier
    std::uint32_t sourcePort;         // output port of the source
    std::uint32_t destinationObject;  // the object the descriptor describes
    std::uint32_t destinationPort;    // its input port
    std::uint32_t reserved;
};

// Who an object is: its name, identifier and type tag.
struct _IOOBJECT_IDENTITY
{
    std::uint32_t reserved;
    char const* name;
    std::uint32_t id;
    std::uint32_t const* typeTag;     // may be null
};

typedef CIOObjectBase* (*IOOBJECT_CREATOR)();

// Everything the I/O-object container needs to make one object: how to
// create it, which connections may feed its inputs, which of them do at the
// start (pointers into the possible ones), and its identity. Hosts keep
// their descriptors in static tables.
struct _IOOBJECT_DESCRIPTOR
{
    IOOBJECT_CREATOR creator;
    _IOOBJECT_CONNECTION_DESC const* possibleInputs;
    unsigned int possibleInputCount;
    _IOOBJECT_CONNECTION_DESC const* const* activeInputs;
    unsigned int activeInputCount;
    _IOOBJECT_IDENTITY identity;
};

// Optional settings of an object; null takes the defaults.
struct _IOBASECOMPONENT_CONFIG
{
    int shape;             // shape code shown by user interfaces; -1: the type tag
    std::uint32_t flags;   // none defined yet
};

// What an object's host (the component that made the container) may want
// to hear; the host is optional.
class IIOObjectHostInterface
{
public:
    // An object announced a format on one of its output ports.
    virtual void OnOutputFormat(CIOObjectBase* object, unsigned int port,
                                __DATA_FORMAT_ const& format) = 0;

protected:
    ~IIOObjectHostInterface() = default;
};

// The base of an I/O object: its identity and ports, its parameters (the
// list of IBaseParameterImpl, which the object's shell component shows under
// the shell's name) and its place in the container's graph. Objects are
// reference counted and belong to their container.
//
// A derived class adds its parameters with AddParamToShellComponent (in its
// constructor or Initialize) and overrides the operations it needs: its
// Initialize calls this one first; the eight graph operations default to
// doing nothing and answer 0.
class CIOObjectBase : public IBaseParameterImpl, public IIoObjectParameter
{
public:
    // Port counts and configuration may also be set later by the derived
    // class through the protected fields.
    CIOObjectBase(IIOObjectHostInterface* host, unsigned int inputPorts, unsigned int outputPorts,
                  _IOBASECOMPONENT_CONFIG* config);

    // Answers 24 besides the parameter list's interfaces.
    BVRESULT QueryInterface(__BVIID__ iid, void** out) override;

    BVRESULT put_ShellOwner(IQueryInterface* owner) override;
    BVRESULT get_ShellComponent(IShellComponent** shell) override;
    // Keeps the shell (counted) and hands it every parameter of the object;
    // null drops the shell.
    BVRESULT put_ShellComponent(IShellComponent* shell) override;
    BVRESULT InitializeNotify(IShellComponent* shell) override;
    BVRESULT ReInitializeNotify(IShellComponent* shell) override;
    BVRESULT QueryOutputFormat(unsigned int port, IStreamPacket** format) override;
    BVRESULT TryOutputFormat(unsigned int port, IStreamPacket* format) override;

    // Takes name and identifier from the descriptor's identity. Answers 1
    // when the object is ready, 0 when it is not (a null descriptor): the
    // container drops an object that is not ready.
    virtual int Initialize(_IOOBJECT_DESCRIPTOR* descriptor);
    // The host's context record for the object's own use.
    virtual void SetLocalContext(void* context);

    // The graph operations the container calls. Open after Initialize and
    // Close before the object goes; OnInputFormat when a source forwards a
    // format to an input port; GetLocalContext hands the object's context
    // to whoever asks (the fourth argument); OnConnectionChange for every
    // connection that starts (active 1) or stops (0) feeding an input port;
    // OnStart, OnStop and Flush follow the host's run state.
    virtual int Open();
    virtual int Close();
    virtual int OnInputFormat(unsigned int port, __DATA_FORMAT_* format);
    virtual int GetLocalContext(std::uint32_t objectId, unsigned int port, unsigned int flags,
                                void** context);
    virtual int OnConnectionChange(unsigned int port, std::uint32_t sourceObject,
                                   std::uint32_t sourcePort, int active);
    virtual int OnStart();
    virtual int OnStop();
    virtual int Flush();

    // Adds a parameter (given as an object answering 11) to the object's
    // list and to its shell, when one is attached.
    BVRESULT AddParamToShellComponent(IQueryInterface* parameter);

    // Announces the format of an output port: stored, passed to every input
    // the port feeds (their OnInputFormat) and to the host. Answers 1 when
    // the port exists, 0 otherwise.
    int ForwardFormat(unsigned int port, __DATA_FORMAT_* format);

    CMetaString const& GetName() const { return m_Name; }
    std::uint32_t GetId() const { return m_Id; }
    unsigned int GetInputPortCount() const { return m_nInputPorts; }
    unsigned int GetOutputPortCount() const { return m_nOutputPorts; }
    // The last format an input or output port got; null beyond the ports.
    __DATA_FORMAT_ const* GetInputFormat(unsigned int port);
    __DATA_FORMAT_ const* GetOutputFormat(unsigned int port);
    int GetShape() const;

    // The shell's name (the object's own while it has none).
    CMetaString GetShellName();

    // Registration with the component container of the object's owner, so
    // that the object's parameters are reached by the shell's name; the
    // container calls these. 0 when done, BV_FAIL without a container.
    BVRESULT RegisterShellComponent();
    BVRESULT UnregisterShellComponent();

protected:
    ~CIOObjectBase() override;

    CMetaString m_Name;
    std::uint32_t m_Id = 0;
    unsigned int m_nInputPorts;
    unsigned int m_nOutputPorts;
    IIOObjectHostInterface* m_pHost;
    void* m_pLocalContext = nullptr;

private:
    friend class CIOObjectContainer;

    __DATA_FORMAT_* formatSlot(std::vector<__DATA_FORMAT_>& formats, unsigned int port,
                               unsigned int count);

    _IOBASECOMPONENT_CONFIG m_Config{-1, 0};
    std::uint32_t m_TypeTag = 0;
    _IOOBJECT_DESCRIPTOR const* m_pDescriptor = nullptr;
    IQueryInterface* m_pShellOwner = nullptr;      // the host component; not counted
    IShellComponent* m_pShell = nullptr;           // counted
    CIOObjectContainer* m_pContainer = nullptr;    // not counted
    std::vector<__DATA_FORMAT_> m_InputFormats;
    std::vector<__DATA_FORMAT_> m_OutputFormats;
};
