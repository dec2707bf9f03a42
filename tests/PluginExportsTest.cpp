/*
 * Calls the plug-in's exported functions directly, without loading a library, and checks what they
 * report and when the factory refuses a medium. The first tests cover the fixed descriptions and
 * the interface version, a value kept between calls and shared by the tests in the process. The
 * others hand the factory a FakeMedium, whose log shows whether the medium was touched, or a
 * medium that throws, and expect a null driver. The last one builds the driver class itself to
 * look at it without a volume.
 */
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

#include "plugin/PluginExports.h"
#include "plugin/TEMPVMGIFileSystemDriver.h"
#include "tests/support/FakeMedium.h"

namespace {

TEST(PluginExports, DescribeThePlugin) {
    EXPECT_EQ(TARN_PLUGIN_GetVersion(), 0x10000);
    EXPECT_STREQ(TARN_PLUGIN_GetPluginType(), L"TarnFSDriver");
    EXPECT_STREQ(TARN_PLUGIN_GetPluginName(), L"TarnFS Panasonic Temp VMGI Importer");
    // The strings are static: the same pointer every time.
    EXPECT_EQ(TARN_PLUGIN_GetPluginType(), TARN_PLUGIN_GetPluginType());
    // Nothing is read back here; the calls only have to accept null as well as a text.
    TARN_PLUGIN_SetVendorInformations(nullptr);
    TARN_PLUGIN_SetVendorInformations("any vendor");
}

TEST(PluginExports, InterfaceVersionIsThreeUntilSetThenTheLastValueSet) {
    EXPECT_EQ(TARN_PLUGIN_GetInterfaceVersion(), 3);
    TARN_PLUGIN_SetInterfaceVersion(7);
    TARN_PLUGIN_SetInterfaceVersion(-2);
    EXPECT_EQ(TARN_PLUGIN_GetInterfaceVersion(), -2);
    // The value outlives the test, so the starting value 3 is put back.
    TARN_PLUGIN_SetInterfaceVersion(3);
}

TEST(PluginExports, HostValueMinusOneIsRefusedWithoutTouchingTheMedium) {
    FakeMedium medium(100000);
    EXPECT_EQ(TarnFileSystemDriver_Create(&medium, -1), nullptr);
    EXPECT_TRUE(medium.Log().empty());
}

TEST(PluginExports, NullBlockAccessIsRefused) {
    EXPECT_EQ(TarnFileSystemDriver_Create(nullptr, 0), nullptr);
}

TEST(PluginExports, MediumWithoutRecordIsDeclined) {
    FakeMedium medium(100000);
    EXPECT_EQ(TarnFileSystemDriver_Create(&medium, 0), nullptr);
    EXPECT_GT(medium.CountCalls(FakeMedium::Slot::ReadSectors), 0u);  // it did search
}

// A host's block access that throws: whatever it throws stays inside the factory, which then
// declines the medium.
class ThrowingMedium final : public FakeMedium {
public:
    explicit ThrowingMedium(int what) : FakeMedium(100000), m_what(what) {}
    uint32_t ReadSectors(void*, uint64_t, uint64_t, uint64_t*) override {
        if (m_what == 0)
            throw std::bad_alloc();
        if (m_what == 1)
            throw std::runtime_error("the drive went away");
        // A plain int is no std::exception, so a handler for that type alone would let it through.
        throw m_what;
    }

private:
    int m_what;
};

TEST(PluginExports, NothingThrownWhileExaminingTheMediumLeavesTheFactory) {
    for (int what : {0, 1, 2}) {
        ThrowingMedium medium(what);
        // Starts as a non-null marker, so that null can come only from the factory's return value.
        ITarnMediumDriver* driver = reinterpret_cast<ITarnMediumDriver*>(1);
        EXPECT_NO_THROW(driver = TarnFileSystemDriver_Create(&medium, 0)) << what;
        EXPECT_EQ(driver, nullptr) << what;
    }
}

TEST(MediumDriver, WithoutRecordHoldsNoVolume) {
    FakeMedium medium(100000);
    // Built directly, because the factory returns null for such a medium.
    CTEMPVMGIFileSystemDriver driver(&medium, 0);
    EXPECT_EQ(driver.GetVolumeCount(), 0u);
    EXPECT_EQ(driver.GetVolume(0), nullptr);
    EXPECT_EQ(driver.GetVolume(1), nullptr);
    EXPECT_EQ(driver.GetExtensionCount(), 0u);
    EXPECT_EQ(driver.FindExtension(TarnFSExt_TEMPVMGILocation), nullptr);
}

}  // namespace
