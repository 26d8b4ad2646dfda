/*
 * Fills an interface choice parameter and the matching record list in one pass: an "any" record at
 * position 0, then each interface the socket layer reports, with item 0 selected. Callers index
 * the records with the selected value.
 */
#include "NetworkInterfaceList.h"

#include <list>

void listNetworkInterfaces(BV_ENUM& parameter, std::vector<_NetworkInterface>& records)
{
    std::list<_NetworkInterface> found;
    CMetaSocket::listInterfaces(found);
    records.clear();
    records.push_back({CMetaString("any"), CMetaString("0"), CMetaString(), CMetaString()});
    records.insert(records.end(), found.begin(), found.end());
    parameter.recreateItems(static_cast<unsigned int>(records.size()));
    parameter.setItem(0, 1, 0, CMetaString("any (use route table)"), CMetaString("any (use route table)"));
    for (unsigned int i = 1; i < records.size(); ++i) {
        CMetaString const text("%s (%s)", 1, records[i].name.charArray(), records[i].address.charArray());
        parameter.setItem(i, 1, i, text, text);
    }
    parameter.selectValue(0);
}
