#pragma once
// The search for the recorder's temporary VMGI on the medium: through the anchor record (at 704
// or 736) and then 32 fixed sectors on media of the anchor type, 16 sectors before the end of
// each track on every other medium. Every read is one 2048-byte sector; nothing is cached.

#include <cstdint>

#include "plugin/TarnBlockAccess.h"
#include "tempvmgi/RecordLayout.h"

// Where the search found the temporary VMGI.
struct TempVMGILocation {
    uint64_t startSector = 0;
    // The second sector of the last anchor record read, kTarnNoSector when none was read.
    uint64_t secondarySector = kTarnNoSector;
    uint64_t length = 0;  // bytes
};

class CTempVMGILocator {
public:
    // The block access stays the host's; null finds nothing.
    explicit CTempVMGILocator(ITarnBlockAccess* blockAccess) : m_blockAccess(blockAccess) {}

    // Runs the search. On success fills location and returns true; on failure leaves it
    // untouched.
    bool Locate(TempVMGILocation& location);

private:
    // 0 read; 3 not readable (in no track, or in a track whose sectors are not 2048 bytes, or
    // fewer sectors came); 10 no block access; anything else is the host's status.
    uint32_t ReadSector(uint64_t sector, void* buffer);
    uint32_t QueryMediumType();
    // On success sets both outputs; on failure leaves them alone.
    bool ReadAnchor(uint64_t sector, uint64_t& firstSector, uint64_t& secondSector);
    // Length in bytes of the temporary VMGI that starts at sector, or all ones.
    uint64_t ProbeTempVMGI(uint64_t sector);

    ITarnBlockAccess* m_blockAccess;
};
