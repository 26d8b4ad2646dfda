// Multipart bodies: the first byte cuts the rest into two pieces; whatever
// the bytes, the parser stays inside them and every stored file lies in the
// upload folder itself.

#include "FuzzRoot.h"
#include "WebModule.h"
#include "WebMultipart.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    useFuzzRoot();
    if (size < 1)
        return 0;
    const char* body = reinterpret_cast<const char*>(data) + 1;
    size_t const length = size - 1;
    size_t const cut = length ? data[0] % (length + 1) : 0;
    static std::string const folder = sp_path(kSysMngUploadFolder) + "/";
    array* params = array_init();
    MultipartParser parser;
    parser.multipart_parser_init("b", 1);
    parser.parse_multipart_chunk(nullptr, body, cut, params);
    parser.parse_multipart_chunk(nullptr, body + cut, length - cut, params);
    parser.finish();
    // A plain field may hold any text, a path below the folder too; what
    // exists there was stored by the parser.
    struct stat seen;
    for (size_t i = 0; i < params->used; ++i) {
        const char* value = params->data[i]->value->ptr;
        if (value && strncmp(value, folder.c_str(), folder.size()) == 0 &&
            strchr(value + folder.size(), '/') && lstat(value, &seen) == 0)
            abort();  // a stored file outside the folder itself
    }
    array_free(params);
    return 0;
}
