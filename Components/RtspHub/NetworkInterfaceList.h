#pragma once

#include <vector>

#include "BvParameters.h"
#include "MetaSocket.h"

// Fills a "Multicast interface" parameter: item 0 "any (use route table)",
// then one item per network interface ("name (address)"), with the records
// behind the items in the same order (record 0 named "any", address "0").
void listNetworkInterfaces(BV_ENUM& parameter, std::vector<_NetworkInterface>& records);
