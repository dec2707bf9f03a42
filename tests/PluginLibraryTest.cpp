// The built plug-in, opened with dlopen and used only through its exports, as the host does.
#include <gtest/gtest.h>

#include "host/session/PluginLibrary.h"
#include "tests/support/FakeMedium.h"

namespace {

TEST(PluginLibrary, ResolvesTheSevenExportsByName) {
    PluginLibrary plugin(TEMPVMGI_PLUGIN_PATH);
    EXPECT_EQ(plugin.GetVersion(), 0x10000);
    EXPECT_EQ(plugin.GetInterfaceVersion(), 3);
    plugin.SetInterfaceVersion(4);
    EXPECT_EQ(plugin.GetInterfaceVersion(), 4);
    // dlopen does not load a library afresh while it is still loaded in the process, so the value
    // set here could reach another user of it; 3 is put back.
    plugin.SetInterfaceVersion(3);
    EXPECT_STREQ(plugin.GetPluginType(), L"TarnFSDriver");
    EXPECT_EQ(plugin.Name(), "TarnFS Panasonic Temp VMGI Importer");
    plugin.SetVendorInformations(nullptr);

    FakeMedium medium(100000);
    EXPECT_EQ(plugin.CreateDriver(&medium, -1), nullptr);
    // -1 must be refused before the medium is called.
    EXPECT_TRUE(medium.Log().empty());
    EXPECT_EQ(plugin.CreateDriver(nullptr, 0), nullptr);
    EXPECT_EQ(plugin.CreateDriver(&medium, 0), nullptr);  // no record on this medium
}

TEST(PluginLibrary, MissingLibraryIsAClearError) {
    try {
        PluginLibrary plugin("/nonexistent/libtarnfs_tempvmgi.so");
        // FAIL records the failure and ends the test, so a successful load cannot pass unnoticed.
        FAIL() << "loaded a library that does not exist";
    } catch (const PluginLoadError& e) {
        // The message has to carry the path, so that its reader can tell which library is missing.
        EXPECT_NE(std::string(e.what()).find("/nonexistent/libtarnfs_tempvmgi.so"),
                  std::string::npos);
    }
}

}  // namespace
