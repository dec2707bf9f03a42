#include "export/ExportModuleLibrary.h"

#include <dlfcn.h>
#include <unistd.h>

#include "host/io/PosixIo.h"

namespace {

constexpr const char* kLibrary = "libtempvmgi_export.so";

// "a", "a or b", "a, b or c".
std::string Either(const std::vector<std::string>& paths) {
    std::string text;
    for (size_t i = 0; i < paths.size(); ++i)
        text += (i == 0 ? "" : i + 1 == paths.size() ? " or " : ", ") + paths[i];
    return text;
}

}  // namespace

ExportModuleLibrary::ExportModuleLibrary(const std::vector<std::string>& paths) {
    for (const std::string& path : paths) {
        if (path.find('/') == std::string::npos || ::access(path.c_str(), F_OK) == 0) {
            m_path = path;
            break;
        }
    }
    if (m_path.empty())
        throw ExportModuleError("the export module is missing: there is no " + Either(paths));
    // Once loaded, the module and libav stay to the program's end, as linked libraries do:
    // unloading them gains nothing, and the memory libav's globals hold would look lost to a
    // leak checker once they were unmapped.
    m_handle = dlopen(m_path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (m_handle == nullptr)
        throw ExportModuleError(m_path +
                                ": cannot load the export module: " + LoadFailureReason(m_path));
    const auto entry =
        reinterpret_cast<exportmodule::EntryPoint>(dlsym(m_handle, exportmodule::kEntryPoint));
    if (entry != nullptr)
        m_interface = entry(exportmodule::kInterfaceVersion);
    // A module of this version has every entry: one without them all is not this build's.
    if (m_interface == nullptr || m_interface->version != exportmodule::kInterfaceVersion ||
        m_interface->pictureOfTitle == nullptr || m_interface->contactSheetPng == nullptr ||
        m_interface->picturePng == nullptr) {
        dlclose(m_handle);
        throw ExportModuleError(
            entry == nullptr ? m_path + " does not export " + exportmodule::kEntryPoint +
                                   "; is it the export module?"
                             : m_path + " is an export module of another version than this tool's");
    }
}

ExportModuleLibrary::~ExportModuleLibrary() {
    dlclose(m_handle);
}

std::vector<std::string> DefaultExportModulePaths() {
    return CompanionLibraryPaths(kLibrary);
}
