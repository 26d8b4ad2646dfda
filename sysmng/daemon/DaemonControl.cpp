/*
 * Holds the service's one control block pointer and maps a stream id to its list position, -1 when
 * absent.
 */
#include "DaemonControl.h"

DaemonControl* pDaemonControl = nullptr;

int DaemonControl::streamPosition(int32_t id) const
{
    for (std::size_t i = 0; i < streams.entries.size(); ++i)
        if (streams.entries[i].id == id)
            return static_cast<int>(i);
    return -1;
}
