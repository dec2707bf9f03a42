#pragma once
// The plug-in's seven exports, under plain C names. Everything else in the library is hidden.

#include <cstdint>

#include "plugin/TarnBlockAccess.h"
#include "plugin/TarnInterfaces.h"

#if defined(_WIN32)
#define TARN_PLUGIN_EXPORT extern "C"
#else
#define TARN_PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))
#endif

TARN_PLUGIN_EXPORT int32_t TARN_PLUGIN_GetVersion();
TARN_PLUGIN_EXPORT int32_t TARN_PLUGIN_GetInterfaceVersion();
TARN_PLUGIN_EXPORT void TARN_PLUGIN_SetInterfaceVersion(int32_t version);
TARN_PLUGIN_EXPORT const wchar_t* TARN_PLUGIN_GetPluginType();
TARN_PLUGIN_EXPORT const wchar_t* TARN_PLUGIN_GetPluginName();
// The host passes vendor details; the plug-in has no use for them. The caller cleans the stack,
// so whatever the host passes is accepted.
TARN_PLUGIN_EXPORT void TARN_PLUGIN_SetVendorInformations(const void* information);
// Returns a driver for a medium that holds a temporary VMGI, else null so that the host can try
// its other drivers.
TARN_PLUGIN_EXPORT ITarnMediumDriver* TarnFileSystemDriver_Create(ITarnBlockAccess* blockAccess,
                                                                  int32_t hostValue);

// The same signatures as function pointer types, for hosts that resolve the exports by name.
using TarnPluginGetVersionFn = int32_t (*)();
using TarnPluginGetInterfaceVersionFn = int32_t (*)();
using TarnPluginSetInterfaceVersionFn = void (*)(int32_t);
using TarnPluginGetStringFn = const wchar_t* (*)();
using TarnPluginSetVendorInformationsFn = void (*)(const void*);
using TarnFileSystemDriverCreateFn = ITarnMediumDriver* (*)(ITarnBlockAccess*, int32_t);
