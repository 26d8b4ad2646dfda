// The upload parser on arbitrary bodies: the first line is the content type.

#include <cstddef>
#include <cstdint>
#include <string>

#include "MultipartUpload.h"

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    std::string const input(reinterpret_cast<char const*>(data), size);
    std::string::size_type const newline = input.find('\n');
    std::string const type = input.substr(0, newline);
    std::string const body = newline == std::string::npos ? "" : input.substr(newline + 1);
    std::string_view content;
    if (bvhttp::extractMultipartFile(type.c_str(), body, content) && content.size() > body.size())
        __builtin_trap();
    return 0;
}
