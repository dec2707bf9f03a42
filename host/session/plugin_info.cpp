// Prints what the plug-in says about itself through its exports, as the host first asks it.
#include <cstdio>

#include "host/session/PluginLibrary.h"

// Loads the plug-in named by the only argument and prints what its exports return. The version is
// split at bit 16, so 0x10002 prints as 1.2. The exit status is 2 for a wrong argument count, 1
// when the plug-in cannot be loaded and 0 otherwise.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s PLUGIN.so\n", argv[0]);
        return 2;
    }
    try {
        PluginLibrary plugin(argv[1]);
        std::printf("plug-in:           %s\n", plugin.Path().c_str());
        std::printf("type:              %s\n", WideToUtf8(plugin.GetPluginType()).c_str());
        std::printf("name:              %s\n", plugin.Name().c_str());
        const int32_t version = plugin.GetVersion();
        std::printf("version:           %d.%d (0x%X)\n", version >> 16, version & 0xFFFF,
                    static_cast<unsigned>(version));
        std::printf("interface version: %d\n", plugin.GetInterfaceVersion());
    } catch (const PluginLoadError& e) {
        std::fprintf(stderr, "tempvmgi-plugin-info: %s\n", e.what());
        return 1;
    }
    return 0;
}
