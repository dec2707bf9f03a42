#include "host/rescue/RescueStrategy.h"

RescueStep ForwardPassStrategy::Attempt(HostBlockAccess& medium, uint64_t first, uint64_t count,
                                        uint8_t* buffer) {
    uint64_t read = 0;
    const uint32_t status = medium.ReadSectors(buffer, first, count, &read);
    if (status == 0 && read > 0)
        return {read, 0};
    // The first sector of the request could not be read: noted, and passed.
    const uint64_t failed = medium.LastFailure().sector;
    const uint64_t bad = status != 0 && failed >= first && failed < first + count ? failed : first;
    return {0, bad - first + 1};
}
