/*
 * Probes the medium once, at construction; the resulting volume count of 0 or 1 is what makes the
 * factory decline or return the driver.
 */
#include "plugin/TEMPVMGIFileSystemDriver.h"

#include <utility>

#include "tempvmgi/TEMPVMGIFileSystemVolume.h"

CTEMPVMGIFileSystemDriver::CTEMPVMGIFileSystemDriver(ITarnBlockAccess* blockAccess,
                                                     int32_t hostValue) {
    TarnPtr<CTEMPVMGIFileSystemVolume> volume(
        new CTEMPVMGIFileSystemVolume(blockAccess, hostValue));
    // Without a root entry the volume stays in the local pointer, which destroys it on return.
    if (volume->GetRootEntry() != nullptr)
        m_volume = std::move(volume);
}

CTEMPVMGIFileSystemDriver::~CTEMPVMGIFileSystemDriver() {
    m_volume.reset();
}

uint32_t CTEMPVMGIFileSystemDriver::GetVolumeCount() {
    return m_volume != nullptr ? 1 : 0;
}

ITarnFileSystemVolume* CTEMPVMGIFileSystemDriver::GetVolume(uint32_t index) {
    // Null for index 1 and up, and for index 0 when no volume was kept.
    return index == 0 ? m_volume.get() : nullptr;
}
