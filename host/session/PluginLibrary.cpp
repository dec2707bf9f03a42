/*
 * Loads a plug-in with dlopen, fills the public function pointers from its exports and accepts it
 * only when its type string is TarnFSDriver. The library stays loaded from the constructor to the
 * destructor, so neither the pointers nor objects whose code lies in the library may be used once
 * the PluginLibrary is gone. DefaultPluginPath picks the library's place separately, before there
 * is anything to load.
 */
#include "host/session/PluginLibrary.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cwchar>

#include "host/io/PosixIo.h"
#include "plugin/PluginExportNames.h"

PluginLibrary::PluginLibrary(const std::string& path) : m_path(path) {
    // RTLD_NOW makes a missing function show up here and not in the middle of a later call;
    // RTLD_LOCAL keeps the plug-in's symbols from being used to resolve libraries loaded later.
    m_handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (m_handle == nullptr)
        throw PluginLoadError(path + ": cannot load the plug-in: " + LoadFailureReason(path));
    try {
        const auto resolve = [this](TarnPluginExport which) {
            return Resolve(TarnPluginExportName(which));
        };
        GetVersion =
            reinterpret_cast<TarnPluginGetVersionFn>(resolve(TarnPluginExport::GetVersion));
        GetInterfaceVersion = reinterpret_cast<TarnPluginGetInterfaceVersionFn>(
            resolve(TarnPluginExport::GetInterfaceVersion));
        SetInterfaceVersion = reinterpret_cast<TarnPluginSetInterfaceVersionFn>(
            resolve(TarnPluginExport::SetInterfaceVersion));
        GetPluginType =
            reinterpret_cast<TarnPluginGetStringFn>(resolve(TarnPluginExport::GetPluginType));
        GetPluginName =
            reinterpret_cast<TarnPluginGetStringFn>(resolve(TarnPluginExport::GetPluginName));
        SetVendorInformations = reinterpret_cast<TarnPluginSetVendorInformationsFn>(
            resolve(TarnPluginExport::SetVendorInformations));
        CreateDriver = reinterpret_cast<TarnFileSystemDriverCreateFn>(
            resolve(TarnPluginExport::FileSystemDriverCreate));
        const wchar_t* type = GetPluginType();
        if (type == nullptr || std::wcscmp(type, L"TarnFSDriver") != 0)
            throw PluginLoadError(path + " is not a file-system driver plug-in (its type is \"" +
                                  WideToUtf8(type) + "\")");
    } catch (...) {
        // A constructor that throws gets no destructor call, so the handle is closed here. The
        // exception's text was put together beforehand, while the type string could still be read
        // from the library.
        dlclose(m_handle);
        throw;
    }
}

PluginLibrary::~PluginLibrary() {
    dlclose(m_handle);
}

void* PluginLibrary::Resolve(const char* name) {
    void* symbol = dlsym(m_handle, name);
    if (symbol == nullptr)
        throw PluginLoadError(m_path + " does not export " + name + "; is it the right plug-in?");
    return symbol;
}

std::string PluginLibrary::Name() const {
    return WideToUtf8(GetPluginName());
}

std::string DefaultPluginPath() {
    // A single place is returned without a look at the disk, since it may be a bare name for the
    // loader to search for.
    const std::vector<std::string> places = CompanionLibraryPaths("libtarnfs_tempvmgi.so");
    if (places.size() == 1)
        return places[0];
    // The installed place unless only the build tree's exists.
    if (::access(places[0].c_str(), F_OK) == 0)
        return places[0];
    if (::access(places[1].c_str(), F_OK) == 0)
        return places[1];
    // The loader would name only the one place it was given.
    throw PluginLoadError("the plug-in is missing: there is no " + places[0] + " or " + places[1]);
}
