#pragma once
// Loads the export module (export/ExportModule.h) as the tool does when pictures are asked for
// (thumbnails, export --thumbnails): finds it beside the plug-in, opens it with dlopen and takes
// its interface.

#include <stdexcept>
#include <string>
#include <vector>

#include "export/ExportModule.h"

class ExportModuleError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class ExportModuleLibrary {
public:
    // Loads the first of paths that exists (a bare name: as the dynamic loader finds it).
    // Throws ExportModuleError naming the paths when none exists, or the path and what is
    // wrong when it cannot be loaded or is not this build's module.
    explicit ExportModuleLibrary(const std::vector<std::string>& paths);
    ~ExportModuleLibrary();
    ExportModuleLibrary(const ExportModuleLibrary&) = delete;
    ExportModuleLibrary& operator=(const ExportModuleLibrary&) = delete;

    const std::string& Path() const { return m_path; }
    const exportmodule::Interface& Interface() const { return *m_interface; }

private:
    std::string m_path;
    void* m_handle = nullptr;
    const exportmodule::Interface* m_interface = nullptr;
};

// Where the tool looks for the module, relative to the running program, in this order:
// installed, PREFIX/bin/tempvmgi -> PREFIX/lib/tempvmgi/libtempvmgi_export.so beside the
// plug-in; in the build tree (build/bin and build/lib), ../lib/libtempvmgi_export.so. The bare
// library name (the loader's search path) when the program's own path cannot be read.
std::vector<std::string> DefaultExportModulePaths();
