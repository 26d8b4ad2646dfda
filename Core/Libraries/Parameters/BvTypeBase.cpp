/*
 * Holds the state and plumbing shared by every parameter class. The owner host is found by asking
 * an object for IBvParameterHost through QueryInterface. It is kept until replaceHost swaps it or
 * the destructor releases it. The remaining helpers give typed, null-checked access to the fields
 * for the derived classes' getters, and 64-bit numbers are reported by their low 32 bits.
 */
#include "BvTypeBase.h"

namespace {

// Returns the reference QueryInterface handed out, and the caller then owns it. The result is null
// when there is no object or it has no host interface.
IBvParameterHost* askForHost(IQueryInterface* object)
{
    void* host = nullptr;
    if (!object || object->QueryInterface(BVIID_IBvParameterHost, &host) != BV_OK)
        return nullptr;
    return static_cast<IBvParameterHost*>(host);
}

} // namespace

BV_TYPE_BASE::BV_TYPE_BASE() = default;

BV_TYPE_BASE::BV_TYPE_BASE(int type, IQueryInterface* owner, CMetaString const& name)
    : m_Type(type), m_Name(name), m_DisplayText(name), m_Host(askForHost(owner))
{
}

// The copy asks the source's host again instead of copying the pointer. That way each object's
// destructor releases a reference that was obtained for that object.
BV_TYPE_BASE::BV_TYPE_BASE(int type, BV_TYPE_BASE const& source)
    : m_Type(type),
      m_AccessFlags(source.m_AccessFlags),
      m_Name(source.m_Name),
      m_DisplayText(source.m_DisplayText),
      m_Host(askForHost(source.m_Host))
{
}

BV_TYPE_BASE::~BV_TYPE_BASE()
{
    if (m_Host)
        m_Host->Release();
}

void BV_TYPE_BASE::assignCommon(BV_TYPE_BASE const& source)
{
    // A source without a host leaves the target's current host in place, so assignment never drops
    // a host.
    if (source.m_Host)
        replaceHost(source.m_Host);
    m_Name = source.m_Name;
    m_DisplayText = source.m_DisplayText;
    m_AccessFlags = source.m_AccessFlags;
}

BVRESULT BV_TYPE_BASE::replaceHost(IBvParameterHost* host)
{
    // The new reference is taken before the old one goes, so that handing a
    // parameter the host it already has cannot drop the host's last count.
    IBvParameterHost* previous = m_Host;
    m_Host = nullptr;
    BVRESULT result = BV_OK;
    if (host) {
        void* answer = nullptr;
        result = host->QueryInterface(BVIID_IBvParameterHost, &answer);
        // On failure m_Host stays null and the failure code is returned. The previous host is
        // released either way.
        if (result == BV_OK)
            m_Host = static_cast<IBvParameterHost*>(answer);
    }
    if (previous)
        previous->Release();
    return result;
}

// The host is handed out without taking a reference, so the caller must not release it.
BVRESULT BV_TYPE_BASE::copyHost(IBvParameterHost** out) const
{
    if (!out)
        return BV_FAIL;
    *out = m_Host;
    return BV_OK;
}

void BV_TYPE_BASE::notifyHost(IxParameter* view) const
{
    if (m_Host)
        m_Host->OnParameterChanged(view);
}

BVRESULT BV_TYPE_BASE::runApplyCallback(int value, CMetaString const& text) const
{
    return m_Callback ? m_Callback(m_CallbackData, value, text) : BV_OK;
}

BVRESULT BV_TYPE_BASE::runApplyCallback(int value) const
{
    return m_Callback ? m_Callback(m_CallbackData, value, CMetaString()) : BV_OK;
}

BVRESULT BV_TYPE_BASE::storeApplyCallback(void* userData, BV_APPLY_CALLBACK callback)
{
    m_CallbackData = userData;
    m_Callback = callback;
    return BV_OK;
}

BVRESULT BV_TYPE_BASE::copyName(CMetaString& out) const
{
    out = m_Name;
    return BV_OK;
}

BVRESULT BV_TYPE_BASE::copyDisplayText(CMetaString& out) const
{
    out = m_DisplayText;
    return BV_OK;
}

BVRESULT BV_TYPE_BASE::copyType(int* out) const
{
    if (!out)
        return BV_FAIL;
    *out = m_Type;
    return BV_OK;
}

BVRESULT BV_TYPE_BASE::copyAccessFlags(int* out) const
{
    if (!out)
        return BV_FAIL;
    *out = static_cast<int>(m_AccessFlags);
    return BV_OK;
}

BVRESULT BV_TYPE_BASE::copyValue(int* out) const
{
    if (!out)
        return BV_FAIL;
    *out = bvLow32(m_Value);
    return BV_OK;
}

BVRESULT BV_TYPE_BASE::copyDefault(int* out) const
{
    if (!out)
        return BV_FAIL;
    *out = bvLow32(m_Default);
    return BV_OK;
}
