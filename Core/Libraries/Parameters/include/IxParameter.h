#pragma once

#include "bv/IQueryInterface.h"

class CMetaString;
class IXmlEntry;
class IBvParameterHost;

// Called before a parameter takes a new value or text: the user data given
// with the callback, the new value (its low 32 bits) and, for a text, the new
// text (empty otherwise). Integers and booleans take a non-zero result as a
// refusal; enumerations and texts ignore the result.
typedef BVRESULT (*BV_APPLY_CALLBACK)(void* userData, int value, CMetaString const& text);

// The result-code family of parameter interfaces: what a component's
// parameter list hands out, what the engine reads and writes by name and what
// an owner host is notified with. Every operation returns a BVRESULT; values
// travel as their low 32 bits.
class IxParameter : public virtual IQueryInterface
{
public:
    // Persistence in a "Property" element below the entry; the results carry
    // no meaning.
    virtual BVRESULT Load(IXmlEntry* entry) = 0;
    virtual BVRESULT Save(IXmlEntry* entry) = 0;
    virtual BVRESULT Translate(IXmlEntry* entry) = 0;

    virtual BVRESULT get_Type(int* type) = 0;
    virtual BVRESULT get_AccessFlags(int* flags) = 0;
    virtual BVRESULT put_AccessFlags(int flags) = 0;
    virtual BVRESULT get_Name(CMetaString& name) = 0;
    virtual BVRESULT get_DisplayText(CMetaString& text) = 0;
    // The host without an added reference.
    virtual BVRESULT get_Owner(IBvParameterHost** host) = 0;
    virtual BVRESULT get_Value(int* value) = 0;
    virtual BVRESULT put_Value(int value) = 0;
    virtual BVRESULT get_DefaultValue(int* value) = 0;
    virtual BVRESULT put_DefaultValue(int value) = 0;
    // A null callback switches the callback off.
    virtual BVRESULT put_ApplyCallback(void* userData, BV_APPLY_CALLBACK callback) = 0;

protected:
    ~IxParameter() override = default;
};

class IxParameterInt : public IxParameter
{
public:
    virtual BVRESULT get_Min(int* min) = 0;
    virtual BVRESULT get_Max(int* max) = 0;
    virtual BVRESULT get_Quant(int* quant) = 0;
    virtual BVRESULT get_Range(int* min, int* max, int* quant) = 0;
    virtual BVRESULT put_Range(int min, int max, int quant) = 0;

protected:
    ~IxParameterInt() override = default;
};

class IxParameterBool : public IxParameter
{
protected:
    ~IxParameterBool() override = default;
};

// Enumerations and texts. Iteration runs over the visible items with three
// independent cursors (text, display text, value); a First operation resets
// its cursor, a Next operation answers 1 past the last visible item.
class IxParameterEnum : public IxParameter
{
public:
    virtual BVRESULT get_Text(CMetaString& text) = 0;
    virtual BVRESULT put_Text(CMetaString const& text) = 0;
    virtual BVRESULT get_ListSize(int* size) = 0;
    virtual BVRESULT get_FirstText(CMetaString& text) = 0;
    virtual BVRESULT put_FirstText(CMetaString const& text) = 0;
    virtual BVRESULT get_NextText(CMetaString& text) = 0;
    virtual BVRESULT put_NextText(CMetaString const& text) = 0;
    virtual BVRESULT get_FirstValue(int* value) = 0;
    virtual BVRESULT put_FirstValue(int value) = 0;
    virtual BVRESULT get_NextValue(int* value) = 0;
    virtual BVRESULT put_NextValue(int value) = 0;
    virtual BVRESULT get_FirstDisplayText(CMetaString& text) = 0;
    virtual BVRESULT put_FirstDisplayText(CMetaString const& text) = 0;
    virtual BVRESULT get_NextDisplayText(CMetaString& text) = 0;
    virtual BVRESULT put_NextDisplayText(CMetaString const& text) = 0;

protected:
    ~IxParameterEnum() override = default;
};
