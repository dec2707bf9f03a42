#pragma once
// Loads the plug-in the way the host application does: opens the library, resolves its seven
// exports by name and checks that it is a file-system driver.

#include <stdexcept>
#include <string>

#include "host/io/HostError.h"
#include "host/tree/WideText.h"
#include "plugin/PluginExports.h"

class PluginLoadError : public HostError {
public:
    using HostError::HostError;
};

class PluginLibrary {
public:
    // Throws PluginLoadError naming the path and what is wrong.
    explicit PluginLibrary(const std::string& path);
    ~PluginLibrary();
    PluginLibrary(const PluginLibrary&) = delete;
    PluginLibrary& operator=(const PluginLibrary&) = delete;

    const std::string& Path() const { return m_path; }

    TarnPluginGetVersionFn GetVersion = nullptr;
    TarnPluginGetInterfaceVersionFn GetInterfaceVersion = nullptr;
    TarnPluginSetInterfaceVersionFn SetInterfaceVersion = nullptr;
    TarnPluginGetStringFn GetPluginType = nullptr;
    TarnPluginGetStringFn GetPluginName = nullptr;
    TarnPluginSetVendorInformationsFn SetVendorInformations = nullptr;
    TarnFileSystemDriverCreateFn CreateDriver = nullptr;

    // The plug-in's name as UTF-8.
    std::string Name() const;

private:
    void* Resolve(const char* name);

    std::string m_path;
    void* m_handle = nullptr;
};

// Where the tool finds the plug-in unless told otherwise, relative to the running program:
// installed, PREFIX/bin/tempvmgi -> PREFIX/lib/tempvmgi/libtarnfs_tempvmgi.so; where that is
// missing and ../lib/libtarnfs_tempvmgi.so exists (the build tree: build/bin and build/lib),
// that one. Throws PluginLoadError naming both places when neither holds it. Falls back to the
// bare library name (the loader's search path) when the program's own path cannot be read.
std::string DefaultPluginPath();
