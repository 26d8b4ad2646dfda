/*
 * Declares the boolean parameter as the shared base plus a COM-style interface and an internal
 * one. Almost every member is an inline forward: the get_/put_ methods delegate to the lowercase
 * methods or to the base's copy and store helpers, so both interfaces see the same state. Only
 * construction, copying, QueryInterface, load, save, translate and setting the value or default
 * are left without bodies here.
 */
#pragma once

#include "BvTypeBase.h"

// A boolean parameter. Value and default are kept as given by the
// constructor and become 0 or 1 with the first set or load; the apply
// callback may refuse a value.
class BV_BOOL : public BV_TYPE_BASE, public virtual IxParameterBool, public virtual IBvParameterBool
{
public:
    BV_BOOL(IQueryInterface* owner, CMetaString const& name, int value, int defaultValue);
    BV_BOOL(BV_BOOL const& source);
    BV_BOOL& operator=(BV_BOOL const& source);
    ~BV_BOOL() override;

    // The capitalised persistence calls forward to the lowercase virtuals, so a deriving class
    // overrides load, save or translate once for both interfaces.
    BVRESULT Load(IXmlEntry* entry) override { return load(entry); }
    BVRESULT Save(IXmlEntry* entry) override { return save(entry); }
    BVRESULT Translate(IXmlEntry* entry) override { return translate(entry); }

    BVRESULT QueryInterface(__BVIID__ iid, void** out) override;
    // Both return 1 and change nothing, so Release never destroys the object.
    unsigned int AddRef() override { return 1; }
    unsigned int Release() override { return 1; }

    BVRESULT get_Type(int* type) override { return copyType(type); }
    BVRESULT get_AccessFlags(int* flags) override { return copyAccessFlags(flags); }
    // The int is reinterpreted as unsigned bits: -1 sets every flag, including the run-time change
    // bit 0x80000000.
    BVRESULT put_AccessFlags(int flags) override { return setAccessFlags(static_cast<unsigned int>(flags)); }
    BVRESULT get_Name(CMetaString& name) override { return copyName(name); }
    BVRESULT get_DisplayText(CMetaString& text) override { return copyDisplayText(text); }
    // The host is handed out without a new reference, so the caller must not release it.
    BVRESULT get_Owner(IBvParameterHost** host) override { return copyHost(host); }
    BVRESULT get_Value(int* value) override { return copyValue(value); }
    BVRESULT put_Value(int value) override { return setValue(value); }
    BVRESULT get_DefaultValue(int* value) override { return copyDefault(value); }
    BVRESULT put_DefaultValue(int value) override { return setDefaultValue(value); }
    BVRESULT put_ApplyCallback(void* userData, BV_APPLY_CALLBACK callback) override
    {
        return storeApplyCallback(userData, callback);
    }

    BVRESULT load(IXmlEntry* entry) override;
    BVRESULT save(IXmlEntry* entry) override;
    BVRESULT translate(IXmlEntry* entry) override;
    int getType() override { return m_Type; }
    CMetaString const& getName() override { return m_Name; }
    IBvParameterHost* getOwner() override { return m_Host; }
    // Returns the host's QueryInterface result. On failure the parameter is left with no host at
    // all.
    BVRESULT setOwner(IBvParameterHost* host) override { return replaceHost(host); }
    unsigned int getAccessFlags() override { return m_AccessFlags; }
    BVRESULT setAccessFlags(unsigned int flags) override { return storeAccessFlags(flags); }
    CMetaString const& getDisplayText() override { return m_DisplayText; }
    BVRESULT setDisplayText(CMetaString const& text) override { return storeDisplayText(text); }
    // Reports the low 32 bits of the shared 64-bit value. Booleans offer no 64-bit getter.
    int getValue() override { return bvLow32(m_Value); }
    BVRESULT setValue(int value) override;
    int getDefaultValue() override { return bvLow32(m_Default); }
    BVRESULT setDefaultValue(int value) override;
};
