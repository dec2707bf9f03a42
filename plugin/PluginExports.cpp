#include "plugin/PluginExports.h"

#include <new>

#include "plugin/TEMPVMGIFileSystemDriver.h"

namespace {

constexpr int32_t kPluginVersion = 0x10000;
constexpr int32_t kHostValueRefused = -1;

// Set by the host; nothing in the plug-in depends on it.
int32_t g_interfaceVersion = 3;

}  // namespace

int32_t TARN_PLUGIN_GetVersion() {
    return kPluginVersion;
}

int32_t TARN_PLUGIN_GetInterfaceVersion() {
    return g_interfaceVersion;
}

void TARN_PLUGIN_SetInterfaceVersion(int32_t version) {
    g_interfaceVersion = version;
}

const wchar_t* TARN_PLUGIN_GetPluginType() {
    return L"TarnFSDriver";
}

const wchar_t* TARN_PLUGIN_GetPluginName() {
    return L"TarnFS Panasonic Temp VMGI Importer";
}

void TARN_PLUGIN_SetVendorInformations(const void*) {}

ITarnMediumDriver* TarnFileSystemDriver_Create(ITarnBlockAccess* blockAccess, int32_t hostValue) {
    if (hostValue == kHostValueRefused)
        return nullptr;
    if (blockAccess == nullptr)
        return nullptr;
    // No exception may cross into a host built with another run-time: running out of memory,
    // or anything else thrown while the medium is examined (a host's block access included),
    // declines the medium instead, after everything built so far has been unwound.
    try {
        TarnPtr<CTEMPVMGIFileSystemDriver> driver(
            new CTEMPVMGIFileSystemDriver(blockAccess, hostValue));
        if (driver->GetVolumeCount() == 0)
            return nullptr;
        return driver.release();
    } catch (...) {
        return nullptr;
    }
}
