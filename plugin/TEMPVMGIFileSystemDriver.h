#pragma once
#include <cstdint>

#include "plugin/ExtensionCollector.h"
#include "plugin/TarnBlockAccess.h"
#include "plugin/TarnInterfaces.h"

class CTEMPVMGIFileSystemVolume;

// The medium driver the factory hands to the host. It owns one volume or none, fixed at
// construction: a volume without content (no temporary VMGI found) is discarded at once.
class CTEMPVMGIFileSystemDriver final
    : public CExtensionCollector<ITarnMediumDriver, ITarnFileSystemMediumExtension,
                                 TarnFSExtensionsType> {
public:
    CTEMPVMGIFileSystemDriver(ITarnBlockAccess* blockAccess, int32_t hostValue);
    // Destroys the volume, then the collector its extensions.
    ~CTEMPVMGIFileSystemDriver();

    uint32_t GetVolumeCount() override;
    ITarnFileSystemVolume* GetVolume(uint32_t index) override;
    void* DeletingDestructor(uint32_t flags) override { return TarnDeleteSelf(this, flags); }

private:
    TarnPtr<CTEMPVMGIFileSystemVolume> m_volume;
};
