#pragma once

#include "bv/IQueryInterface.h"

class CMetaString;

// Discovery: a look into a project file without building anything. A host
// creates the discovery container through the engine's factory
// ("CID_CBvAssemblyContainer"), asks it for IBvInitialize and loads a project
// file; the IBvDiscovery it receives lists the component classes and the
// assemblies that the file declares, as small reference-counted descriptors
// that never change once made.
//
// Reserved operations keep the slot positions of the interfaces: they take
// no argument, do nothing and answer BV_NOTIMPL.

class IBvDiscovery;
class IBvRefComponentDiscovery;
class IBvAssemblyDiscovery;

// Interface 1: the container's document.
class IBvInitialize : public virtual IQueryInterface
{
public:
    // Reads the project file at path (relative paths are taken below the
    // current directory) and lists its components and assemblies. On success
    // BV_OK and, when discovery is not null, the container's IBvDiscovery
    // with one reference for the caller; BV_FAIL for an empty path or a file
    // that cannot be read as XML. The lists of an earlier Load are kept and
    // added to: call Clear first to look at another file alone.
    virtual BVRESULT Load(CMetaString const& path, IBvDiscovery** discovery) = 0;
    // Writes the loaded document to path, or back to the path of the last
    // Load when path is empty. BV_FAIL when nothing is loaded; otherwise the
    // storage's result.
    virtual BVRESULT Save(CMetaString const& path) = 0;
    // Drops every descriptor and the document; descriptors that callers still
    // hold stay usable until they release them. Always BV_OK.
    virtual BVRESULT Clear() = 0;
};

// Interface 2: the listing, by 0-based position in document order. Counts
// are left alone for a null out-pointer; a position outside the list gives a
// null descriptor. Each descriptor handed out carries one reference for the
// caller. Every operation answers BV_OK.
class IBvDiscovery : public virtual IQueryInterface
{
public:
    virtual BVRESULT get_RefComponentCount(int* count) = 0;
    virtual BVRESULT get_RefComponentAt(int index, IBvRefComponentDiscovery** component) = 0;
    virtual BVRESULT Reserved5() = 0;
    virtual BVRESULT Reserved6() = 0;
    virtual BVRESULT get_AssemblyCount(int* count) = 0;
    virtual BVRESULT get_AssemblyAt(int index, IBvAssemblyDiscovery** assembly) = 0;
    virtual BVRESULT Reserved9() = 0;
    virtual BVRESULT Reserved10() = 0;
    virtual BVRESULT Reserved11() = 0;
    virtual BVRESULT Reserved12() = 0;
};

// Descriptors. getNumber is the descriptor's position in the list it was made
// for; getReserved is always 0 and getReservedText always empty. Texts are
// returned by reference and stay valid while the caller holds the descriptor.

// Interface 3: a component class of the project's components section.
class IBvRefComponentDiscovery : public virtual IQueryInterface
{
public:
    virtual int getNumber() = 0;
    virtual int getReserved() = 0;
    virtual CMetaString const& getName() = 0;
    virtual CMetaString const& getClassId() = 0;
    virtual CMetaString const& getModule() = 0;
    virtual CMetaString const& getPath() = 0;
    virtual CMetaString const& getReservedText() = 0;
    virtual BVRESULT Reserved10() = 0;
    virtual BVRESULT Reserved11() = 0;
    virtual BVRESULT Reserved12() = 0;
    virtual BVRESULT Reserved13() = 0;
    virtual BVRESULT Reserved14() = 0;
    virtual BVRESULT Reserved15() = 0;
    virtual BVRESULT Reserved16() = 0;
    virtual BVRESULT Reserved17() = 0;
};

// Interface 4: an input pin of a component class; getIndex is 0 when the pin
// declares none.
class IBvRefInputDiscovery : public virtual IQueryInterface
{
public:
    virtual int getNumber() = 0;
    virtual int getReserved() = 0;
    virtual int getIndex() = 0;
    virtual CMetaString const& getName() = 0;
};

// Interface 5: an output pin of a component class.
class IBvRefOutputDiscovery : public virtual IQueryInterface
{
public:
    virtual int getNumber() = 0;
    virtual int getReserved() = 0;
    virtual int getIndex() = 0;
    virtual CMetaString const& getName() = 0;
};

// Interface 6: an assembly of the project's assembly section.
class IBvAssemblyDiscovery : public virtual IQueryInterface
{
public:
    virtual int getNumber() = 0;
    virtual int getReserved() = 0;
    virtual CMetaString const& getName() = 0;
    virtual CMetaString const& getReservedText() = 0;
    virtual BVRESULT Reserved7() = 0;
    virtual BVRESULT Reserved8() = 0;
    virtual BVRESULT Reserved9() = 0;
    virtual BVRESULT Reserved10() = 0;
    virtual BVRESULT Reserved11() = 0;
    virtual BVRESULT Reserved12() = 0;
    virtual BVRESULT Reserved13() = 0;
    virtual BVRESULT Reserved14() = 0;
    virtual BVRESULT Reserved15() = 0;
    virtual BVRESULT Reserved16() = 0;
    virtual BVRESULT Reserved17() = 0;
    virtual BVRESULT Reserved18() = 0;
    virtual BVRESULT Reserved19() = 0;
    virtual BVRESULT Reserved20() = 0;
    virtual BVRESULT Reserved21() = 0;
    virtual BVRESULT Reserved22() = 0;
    virtual BVRESULT Reserved23() = 0;
    virtual BVRESULT Reserved24() = 0;
    virtual BVRESULT Reserved25() = 0;
    virtual BVRESULT Reserved26() = 0;
};
