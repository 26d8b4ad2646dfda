#pragma once

#include "BvTypeBase.h"

// An integer parameter with a 64-bit value, default and range and a quantum:
// every value it accepts is clamped into the range and truncated toward zero
// to a multiple of the quantum; where that multiple would leave the range,
// the next one inside it is taken, and where the range holds none, the
// clamped value. The apply callback may refuse a value.
//
// A quantum below 1 is never used as a divisor: values are then not
// quantised, and setRange refuses it.
class BV_INT : public BV_TYPE_BASE,
               public virtual IxParameterInt,
               public virtual IBvParameterInt,
               public virtual IBvParameterInt64
{
public:
    // The numbers are stored as given: no range check, no quantisation.
    BV_INT(IQueryInterface* owner, CMetaString const& name, long long value,
           long long defaultValue, long long min, long long max, int quant);
    BV_INT(BV_INT const& source);
    BV_INT& operator=(BV_INT const& source);
    ~BV_INT() override;

    BVRESULT Load(IXmlEntry* entry) override { return load(entry); }
    BVRESULT Save(IXmlEntry* entry) override { return save(entry); }
    BVRESULT Translate(IXmlEntry* entry) override { return translate(entry); }

    BVRESULT QueryInterface(__BVIID__ iid, void** out) override;
    unsigned int AddRef() override { return 1; }
    unsigned int Release() override { return 1; }

    BVRESULT get_Type(int* type) override { return copyType(type); }
    BVRESULT get_AccessFlags(int* flags) override { return copyAccessFlags(flags); }
    BVRESULT put_AccessFlags(int flags) override { return setAccessFlags(static_cast<unsigned int>(flags)); }
    BVRESULT get_Name(CMetaString& name) override { return copyName(name); }
    BVRESULT get_DisplayText(CMetaString& text) override { return copyDisplayText(text); }
    BVRESULT get_Owner(IBvParameterHost** host) override { return copyHost(host); }
    BVRESULT get_Value(int* value) override { return copyValue(value); }
    BVRESULT put_Value(int value) override { return setValue(value); }
    BVRESULT get_DefaultValue(int* value) override { return copyDefault(value); }
    BVRESULT put_DefaultValue(int value) override { return setDefaultValue(value); }
    BVRESULT put_ApplyCallback(void* userData, BV_APPLY_CALLBACK callback) override
    {
        return storeApplyCallback(userData, callback);
    }
    BVRESULT get_Min(int* min) override;
    BVRESULT get_Max(int* max) override;
    BVRESULT get_Quant(int* quant) override;
    BVRESULT get_Range(int* min, int* max, int* quant) override { return getRange(min, max, quant); }
    BVRESULT put_Range(int min, int max, int quant) override { return setRange(min, max, quant); }

    BVRESULT load(IXmlEntry* entry) override;
    BVRESULT save(IXmlEntry* entry) override;
    BVRESULT translate(IXmlEntry* entry) override;
    int getType() override { return m_Type; }
    CMetaString const& getName() override { return m_Name; }
    IBvParameterHost* getOwner() override { return m_Host; }
    BVRESULT setOwner(IBvParameterHost* host) override { return replaceHost(host); }
    unsigned int getAccessFlags() override { return m_AccessFlags; }
    BVRESULT setAccessFlags(unsigned int flags) override { return storeAccessFlags(flags); }
    CMetaString const& getDisplayText() override { return m_DisplayText; }
    BVRESULT setDisplayText(CMetaString const& text) override { return storeDisplayText(text); }
    int getValue() override { return bvLow32(m_Value); }
    BVRESULT setValue(int value) override { return setValue64(value); }
    int getDefaultValue() override { return bvLow32(m_Default); }
    BVRESULT setDefaultValue(int value) override { return setDefaultValue64(value); }
    int getMin() override { return bvLow32(m_Min); }
    BVRESULT setMin(int min) override { return setMin64(min); }
    int getMax() override { return bvLow32(m_Max); }
    BVRESULT setMax(int max) override { return setMax64(max); }
    int getQuant() override { return m_Quant; }
    BVRESULT setQuant(int quant) override;
    BVRESULT getRange(int* min, int* max, int* quant) override;
    BVRESULT setRange(int min, int max, int quant) override { return setRange64(min, max, quant); }

    long long getValue64() override { return m_Value; }
    BVRESULT setValue64(long long value) override;
    long long getDefaultValue64() override { return m_Default; }
    BVRESULT setDefaultValue64(long long value) override;
    long long getMin64() override { return m_Min; }
    BVRESULT setMin64(long long min) override;
    long long getMax64() override { return m_Max; }
    BVRESULT setMax64(long long max) override;
    BVRESULT getRange64(long long* min, long long* max, int* quant) override;
    BVRESULT setRange64(long long min, long long max, int quant) override;

private:
    long long quantise(long long value) const;
    // value, already inside the range, on a multiple of the quantum that is
    // also inside it; value itself when the range holds no such multiple.
    long long fitted(long long value) const;

    BvSharedNumber m_Min;
    BvSharedNumber m_Max;
    int m_Quant;
};
