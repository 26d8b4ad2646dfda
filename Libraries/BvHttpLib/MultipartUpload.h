#pragma once

#include <string_view>

namespace bvhttp {

// The content of the first part of a multipart/form-data body, found by the
// boundary that contentType names. False when contentType is not multipart
// with a boundary, or the body has no complete first part (opening
// delimiter, header block ended by an empty line, closing or next delimiter).
// The content is a view into body: an upload is never copied.
bool extractMultipartFile(char const* contentType, std::string_view body,
                          std::string_view& content);

}  // namespace bvhttp
