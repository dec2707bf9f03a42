#include "plugin/TEMPVMGIFileSystemDriver.h"

#include <memory>

#include "tempvmgi/TEMPVMGIFileSystemVolume.h"

CTEMPVMGIFileSystemDriver::CTEMPVMGIFileSystemDriver(ITarnBlockAccess* blockAccess,
                                                     int32_t hostValue) {
    auto volume = std::make_unique<CTEMPVMGIFileSystemVolume>(blockAccess, hostValue);
    if (volume->GetRootEntry() != nullptr) m_volume = volume.release();
}

CTEMPVMGIFileSystemDriver::~CTEMPVMGIFileSystemDriver() {
    delete m_volume;
    m_volume = nullptr;
}

uint32_t CTEMPVMGIFileSystemDriver::GetVolumeCount() { return m_volume != nullptr ? 1 : 0; }

ITarnFileSystemVolume* CTEMPVMGIFileSystemDriver::GetVolume(uint32_t index) {
    return index == 0 ? m_volume : nullptr;
}
