// Feeds arbitrary bytes as one datagram of the network monitor's rtnetlink
// socket (first byte 0) or as a netmask text (first byte 1). Beyond not
// reading outside the message: a message changes the change counter by at
// most one, only a known interface changes, and an accepted mask is the
// mask of its prefix length.

#include "SysMngNetworkModel.h"
#include "SysMngNetworkText.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

void require(bool condition)
{
    if (!condition)
        __builtin_trap();
}

void datagram(uint8_t const* data, std::size_t size)
{
    // A copy with the alignment the kernel gives its messages.
    std::vector<uint32_t> aligned((size + 3) / 4 + 1);
    std::memcpy(aligned.data(), data, size);
    SysMngNetworkModel model;
    auto known = std::make_unique<SysMngInterface>();
    known->index = 2;
    model.add(std::move(known));
    SysMngNetworkModel::AddressDump const dump = [](int, std::vector<SysMngAddress>& ipv4,
                                                    std::vector<SysMngAddress>&) {
        ipv4.push_back(SysMngAddress{});
        return 0;
    };
    auto const* message = reinterpret_cast<nlmsghdr const*>(aligned.data());
    for (auto left = static_cast<unsigned>(size); NLMSG_OK(message, left);
         message = NLMSG_NEXT(message, left)) {
        uint32_t const before = model.counter;
        model.handleMessage(message, dump);
        require(model.counter - before <= 1);
        require(model.interfaces().size() == 1 && model.interfaces()[0]->index == 2);
        SysMngLinkReport link;
        if (sysmng_parse_link(message, link))
            require(link.name.size() < 4096);
    }
}

void mask(uint8_t const* data, std::size_t size)
{
    std::string const text(reinterpret_cast<const char*>(data), size);
    uint32_t prefix = 99;
    if (SysMngNetworkMaskToPrefix(text.c_str(), &prefix) != 0)
        return;
    require(prefix <= 32);
    uint32_t again = 99;
    require(SysMngNetworkMaskToPrefix(sysmng_ipv4_mask_text(prefix).c_str(), &again) == 0);
    require(again == prefix);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size)
{
    if (size == 0)
        return 0;
    if (data[0] == 0)
        datagram(data + 1, size - 1);
    else if (data[0] == 1)
        mask(data + 1, size - 1);
    return 0;
}
