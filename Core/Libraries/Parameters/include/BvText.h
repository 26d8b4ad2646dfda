#pragma once

#include "BvEnum.h"

// A free text, kept as the text of item 0 of an enumeration. Everything but
// the text, its storage and the interfaces it answers is the enumeration's.
class BV_TEXT : public virtual BV_ENUM, public virtual IBvParameterText
{
public:
    // The enumeration's arguments; usually one pair whose text is the
    // initial text. Value and default end as 0.
    BV_TEXT(IQueryInterface* owner, CMetaString const& name, long long value,
            long long defaultValue, unsigned int count, ...);
    BV_TEXT(BV_TEXT const& source);
    BV_TEXT& operator=(BV_TEXT const& source);
    ~BV_TEXT() override;

    BVRESULT Save(IXmlEntry* entry) override { return save(entry); }
    BVRESULT QueryInterface(__BVIID__ iid, void** out) override;
    BVRESULT get_Text(CMetaString& text) override;
    // Tells the callback (which cannot refuse), replaces the text and
    // notifies the host; 1 when there is no item to hold the text.
    BVRESULT put_Text(CMetaString const& text) override;
    BVRESULT save(IXmlEntry* entry) override;
};
