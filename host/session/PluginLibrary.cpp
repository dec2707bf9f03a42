#include "host/session/PluginLibrary.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <cwchar>

#include "plugin/PluginExportNames.h"

PluginLibrary::PluginLibrary(const std::string& path) : m_path(path) {
    m_handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (m_handle == nullptr) {
        // dlerror() begins with the path for most failures: said once is enough.
        const char* error = dlerror();
        std::string why = error != nullptr ? error : "unknown error";
        if (why.rfind(path + ": ", 0) == 0)
            why.erase(0, path.size() + 2);
        throw PluginLoadError(path + ": cannot load the plug-in: " + why);
    }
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
    constexpr const char* kLibrary = "libtarnfs_tempvmgi.so";
    char self[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return kLibrary;
    std::string dir(self, static_cast<size_t>(n));
    const size_t slash = dir.rfind('/');
    if (slash == std::string::npos)
        return kLibrary;
    // The folder above the program's: PREFIX for PREFIX/bin/tempvmgi.
    dir.resize(slash);
    const size_t parent = dir.rfind('/');
    dir.resize(parent == std::string::npos ? 0 : parent);
    // Installed, the plug-in has a folder of its own under PREFIX/lib; in the build tree it lies
    // in lib/ beside bin/.
    const std::string installed = dir + "/lib/tempvmgi/" + kLibrary;
    const std::string built = dir + "/lib/" + kLibrary;
    if (::access(installed.c_str(), F_OK) == 0 || ::access(built.c_str(), F_OK) != 0)
        return installed;
    return built;
}
