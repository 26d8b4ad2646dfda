// URL-encoded pieces: any bytes give pairs whose keys and values read back.

#include "WebModule.h"

#include <stdint.h>
#include <stdlib.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    array* params = array_init();
    parse_urlencoded_chunk(reinterpret_cast<const char*>(data), size, params);
    for (size_t i = 0; i < params->used; ++i) {
        const char* value = get_value(params, params->data[i]->key->ptr);
        if (!value)
            abort();  // every stored key must be found again
    }
    get_array_element_value(params, "id", 0);
    get_2darray_element_value(params, "sdiHdmiOutput", 3, 3);
    array_free(params);
    return 0;
}
