#pragma once
// The names by which our hosts resolve the plug-in's seven exports, and on Windows their
// ordinals: one table, in the order of the DLL's export table (tarnfs_tempvmgi.def), so that the
// export at index i has ordinal i + 1. The plug-in declares the functions in PluginExports.h; the
// linker keeps them by exports.map and the .def file, which tests/check_exports.sh and
// tests/check_exports_windows.sh check the built library against.

#include <cstddef>
#include <cstdint>

enum class TarnPluginExport : uint8_t {
    GetInterfaceVersion,
    GetPluginName,
    GetPluginType,
    GetVersion,
    SetInterfaceVersion,
    SetVendorInformations,
    FileSystemDriverCreate,
};

constexpr const char* kTarnPluginExportNames[] = {
    "TARN_PLUGIN_GetInterfaceVersion",    // @1
    "TARN_PLUGIN_GetPluginName",          // @2
    "TARN_PLUGIN_GetPluginType",          // @3
    "TARN_PLUGIN_GetVersion",             // @4
    "TARN_PLUGIN_SetInterfaceVersion",    // @5
    "TARN_PLUGIN_SetVendorInformations",  // @6
    "TarnFileSystemDriver_Create",        // @7
};
constexpr size_t kTarnPluginExportCount = sizeof kTarnPluginExportNames / sizeof(const char*);
static_assert(kTarnPluginExportCount == 7, "the plug-in has seven exports");
static_assert(static_cast<size_t>(TarnPluginExport::FileSystemDriverCreate) + 1 ==
                  kTarnPluginExportCount,
              "one name for each export");

constexpr const char* TarnPluginExportName(TarnPluginExport which) {
    return kTarnPluginExportNames[static_cast<size_t>(which)];
}

// The ordinal at which the DLL exports it.
constexpr uint16_t TarnPluginExportOrdinal(TarnPluginExport which) {
    return static_cast<uint16_t>(static_cast<size_t>(which) + 1);
}
