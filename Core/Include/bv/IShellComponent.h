#pragma once

#include "bv/IQueryInterface.h"

class CMetaString;
class IStreamPacket;
class IxParameter;
class IShellComponent;

// Interface 24: an I/O object, a part of a component (a demultiplexer output
// stream, a block of a processing graph) that has parameters of its own. The
// component container gives it a shell component so that applications reach
// its parameters by the shell's name as if it were a component.
//
// The object holds one reference on its shell; the shell holds none on the
// object (the object's owner outlives the binding, and the container unbinds
// both sides before it destroys the shell). An operation an object does not
// implement answers BV_NOTIMPL.
class IIoObjectParameter : public virtual IQueryInterface
{
public:
    // The component the object belongs to.
    virtual BVRESULT put_ShellOwner(IQueryInterface* owner) = 0;
    // The attached shell with a new reference; BV_FAIL when none.
    virtual BVRESULT get_ShellComponent(IShellComponent** shell) = 0;
    // Attaches a shell and hands it every parameter of the object (a null
    // shell detaches).
    virtual BVRESULT put_ShellComponent(IShellComponent* shell) = 0;
    // The shell was initialised, or re-initialised, from its profile entry.
    virtual BVRESULT InitializeNotify(IShellComponent* shell) = 0;
    virtual BVRESULT ReInitializeNotify(IShellComponent* shell) = 0;
    // Format of an output port: a new packet for the caller, or non-zero.
    virtual BVRESULT QueryOutputFormat(unsigned int port, IStreamPacket** format) = 0;
    virtual BVRESULT TryOutputFormat(unsigned int port, IStreamPacket* format) = 0;
};

// Interface 23: the shell component of an I/O object (the same object also
// answers 27 and 28 as a component).
class IShellComponent : public virtual IQueryInterface
{
public:
    // The bound object, with a new reference; BV_FAIL when none.
    virtual BVRESULT get_IoObject(IIoObjectParameter** object) = 0;
    // Binds the object (null unbinds, which also empties the shell's
    // parameter list: the parameters belong to the object).
    virtual BVRESULT put_IoObject(IIoObjectParameter* object) = 0;
    // The shell's member name.
    virtual BVRESULT get_ShellName(CMetaString& name) = 0;
    // Adds a parameter of the object to the shell's list, after which it is
    // read and written under the shell's name; BV_FAIL for null, 0 when it
    // is listed already.
    virtual BVRESULT AddParameter(IxParameter* parameter) = 0;
    // BV_NOTFOUND when the parameter is not listed.
    virtual BVRESULT RemoveParameter(IxParameter* parameter) = 0;
};
