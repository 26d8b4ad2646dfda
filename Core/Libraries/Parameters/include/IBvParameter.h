#pragma once

#include "bv/IQueryInterface.h"

class CMetaString;
class IXmlEntry;
class IBvParameterHost;

// The direct family of parameter interfaces, used by the owning component's
// own code: getters return the value, setters return a BVRESULT (0 done,
// 1 refused with nothing changed). The 64-bit integer interface is the only
// way to reach values beyond 32 bits.
class IBvParameter : public virtual IQueryInterface
{
public:
    virtual BVRESULT load(IXmlEntry* entry) = 0;
    virtual BVRESULT save(IXmlEntry* entry) = 0;
    virtual BVRESULT translate(IXmlEntry* entry) = 0;
    virtual int getType() = 0;
    virtual CMetaString const& getName() = 0;
    virtual IBvParameterHost* getOwner() = 0;
    // Drops the current host, then asks host (when not null) for interface
    // 22 and answers the result of that question.
    virtual BVRESULT setOwner(IBvParameterHost* host) = 0;
    virtual unsigned int getAccessFlags() = 0;
    virtual BVRESULT setAccessFlags(unsigned int flags) = 0;
    virtual CMetaString const& getDisplayText() = 0;
    virtual BVRESULT setDisplayText(CMetaString const& text) = 0;
    virtual int getValue() = 0;
    virtual BVRESULT setValue(int value) = 0;
    virtual int getDefaultValue() = 0;
    virtual BVRESULT setDefaultValue(int value) = 0;

protected:
    ~IBvParameter() override = default;
};

class IBvParameterInt : public virtual IBvParameter
{
public:
    virtual int getMin() = 0;
    virtual BVRESULT setMin(int min) = 0;
    virtual int getMax() = 0;
    virtual BVRESULT setMax(int max) = 0;
    virtual int getQuant() = 0;
    virtual BVRESULT setQuant(int quant) = 0;
    virtual BVRESULT getRange(int* min, int* max, int* quant) = 0;
    virtual BVRESULT setRange(int min, int max, int quant) = 0;

protected:
    ~IBvParameterInt() override = default;
};

class IBvParameterInt64 : public virtual IBvParameter
{
public:
    virtual long long getValue64() = 0;
    virtual BVRESULT setValue64(long long value) = 0;
    virtual long long getDefaultValue64() = 0;
    virtual BVRESULT setDefaultValue64(long long value) = 0;
    virtual long long getMin64() = 0;
    virtual BVRESULT setMin64(long long min) = 0;
    virtual long long getMax64() = 0;
    virtual BVRESULT setMax64(long long max) = 0;
    virtual int getQuant() = 0;
    virtual BVRESULT setQuant(int quant) = 0;
    virtual BVRESULT getRange64(long long* min, long long* max, int* quant) = 0;
    virtual BVRESULT setRange64(long long min, long long max, int quant) = 0;

protected:
    ~IBvParameterInt64() override = default;
};

class IBvParameterBool : public virtual IBvParameter
{
protected:
    ~IBvParameterBool() override = default;
};

// An item list: each item has a visible flag, a 64-bit value, a text and a
// display text. Indexes count every item, hidden ones included; selection
// and iteration consider visible items only.
class IBvParameterEnum : public virtual IBvParameter
{
public:
    virtual BVRESULT selectValue(long long value) = 0;
    virtual BVRESULT selectText(CMetaString const& text) = 0;
    virtual CMetaString const& getSelectionText() = 0;
    virtual CMetaString const& getSelectionDisplayText() = 0;
    virtual unsigned int getItemNum() = 0;
    virtual unsigned long getItemVisible(unsigned int index) = 0;
    virtual long long getItemValue(unsigned int index) = 0;
    virtual CMetaString const& getItemText(unsigned int index) = 0;
    virtual CMetaString const& getItemDisplayText(unsigned int index) = 0;
    virtual BVRESULT setItem(unsigned int index, unsigned long visible, long long value,
                             CMetaString const& text, CMetaString const& displayText) = 0;
    virtual BVRESULT setItemValue(unsigned int index, long long value) = 0;
    virtual BVRESULT setItemText(unsigned int index, CMetaString const& text) = 0;
    virtual BVRESULT setItemDisplayText(unsigned int index, CMetaString const& text) = 0;
    virtual BVRESULT setValueText(long long value, CMetaString const& text) = 0;
    virtual BVRESULT setValueDisplayText(long long value, CMetaString const& text) = 0;
    virtual BVRESULT recreateItems(unsigned int count) = 0;

protected:
    ~IBvParameterEnum() override = default;
};

class IBvParameterText : public virtual IBvParameterEnum
{
protected:
    ~IBvParameterText() override = default;
};
