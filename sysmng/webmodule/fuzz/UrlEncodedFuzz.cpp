// URL-encoded pieces: any bytes give pairs whose keys and values read back.

#include "WebModule.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    array* params = array_init();
    parse_urlencoded_chunk(reinterpret_cast<const char*>(data), size, params);
    for (size_t i = 0; i < params->used; ++i) {
        const buffer* key = params->data[i]->key;
        // Every stored key must be found again by its bytes; by name only
        // when it holds no NUL, which a C-string lookup cannot name.
        if (!array_get_element_klen(params, key->ptr, key->used - 1))
            abort();
        if (strlen(key->ptr) == key->used - 1 && !get_value(params, key->ptr))
            abort();
    }
    get_array_element_value(params, "id", 0);
    get_2darray_element_value(params, "sdiHdmiOutput", 3, 3);
    array_free(params);
    return 0;
}
