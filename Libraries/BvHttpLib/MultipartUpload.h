#pragma once

#include <string>

namespace bvhttp {

// The content of the first part of a multipart/form-data body, found by the
// boundary that contentType names. False when contentType is not multipart
// with a boundary, or the body has no complete first part (opening
// delimiter, header block ended by an empty line, closing or next delimiter).
bool extractMultipartFile(char const* contentType, std::string const& body, std::string& content);

}  // namespace bvhttp
