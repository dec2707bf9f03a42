#pragma once
#include <cstdint>

#include "plugin/TarnInterfaces.h"

// Where the search found the temporary VMGI; set once, never changed. Owned by the volume.
class CTarnFSExtTEMPVMGILocation final : public ITarnFSExtTEMPVMGILocation {
public:
    CTarnFSExtTEMPVMGILocation(uint64_t startSector, uint64_t secondarySector, uint64_t size)
        : m_startSector(startSector), m_secondarySector(secondarySector), m_size(size) {}

    uint64_t GetStartSector() override { return m_startSector; }
    uint64_t GetSecondarySector() override { return m_secondarySector; }
    uint64_t GetSize() override { return m_size; }
    void* DeletingDestructor(uint32_t flags) override { return TarnDeleteSelf(this, flags); }

private:
    uint64_t m_startSector;
    uint64_t m_secondarySector;
    uint64_t m_size;
};
