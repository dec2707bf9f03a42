/*
 * Checks how VMGI_MAT writes and reads its fixed 1024-byte image and the program chain behind it.
 * SetUp fills one table before each test; the tests dump it with DumpToBytes, compare bytes at
 * fixed offsets and load the dump into a second table with ReadFromBytes. The last two tests cut
 * the source or the target short and check the result code, the reported source line and the byte
 * counter from GetSize(0).
 */
#include <gtest/gtest.h>

#include <cstring>

#include "DVDVideoStructures/DVDVideo/HighLevel/VMGI_MAT.h"
#include "tests/support/DVDTableTestSupport.h"

namespace {

using DVDVideo::VMGI_MAT;
using DVDVideo::VMGI_MATImage;

constexpr const char* kSource = "../DVDVideoStructures\\DVDVideo/HighLevel/VMGI_MAT";
constexpr const char* kPGCISource = "dvdvideostructures\\dvdvideo\\highlevel\\PGCI";

// Filled the way the Video Manager builder fills it.
class VMGI_MATTest : public ::testing::Test {
protected:
    void SetUp() override {
        VMGI_MATImage& image = table.image;
        std::memset(&image, 0, sizeof image);
        std::memcpy(image.VMG_ID, "DVDVIDEO-VMG", 12);
        image.VERN().Set(0x11);
        image.Side().Set(1);
        image.VolumeNumber().Set(1);
        image.VolumeCount().Set(1);
        image.VTS_Ns().Set(200);
        std::memcpy(image.PVR_ID, "TARN_DISC_AUTHOR", 17);
        image.FP_PGCI_SA.Set(1024);
        image.TT_SRPT_SA.Set(1);
        image.VTS_ATRT_SA.Set(2);

        DVDVideo::PGCI& pgc = table.FP_PGC;
        pgc.generalInformation.FrameRate().Set(1);
        // The command table starts right behind the 236 bytes of general information. Its end
        // address, set below, names its last byte: an 8-byte header and one 8-byte command give
        // 15.
        pgc.generalInformation.PGC_CMDT_SA.Set(236);
        pgc.commandTable.header.PRE_CMD_Ns.Set(1);
        pgc.commandTable.header.PGC_CMDT_EA.Set(15);
        pgc.commandTable.preCommands.push_back({{0x30, 0x02, 0, 0, 0, 1, 0, 0}});
    }

    VMGI_MAT table;
};

TEST_F(VMGI_MATTest, ImageIsTheTableFollowedByTheProgramChain) {
    const Bytes image = DumpToBytes(table);
    // 1024 bytes of image, 236 of general information, 8 of command table header and one 8-byte
    // command make 1276.
    ASSERT_EQ(image.size(), 1276u);
    EXPECT_EQ(table.GetSize(0), 1276u);
    EXPECT_EQ(std::memcmp(image.data(), "DVDVIDEO-VMG", 12), 0);
    EXPECT_EQ(Bytes(image.begin() + 32, image.begin() + 34), (Bytes{0x00, 0x11}));
    EXPECT_EQ(Bytes(image.begin() + 38, image.begin() + 46), (Bytes{0, 1, 0, 1, 1, 0, 0, 0}));
    EXPECT_EQ(Bytes(image.begin() + 62, image.begin() + 64), (Bytes{0x00, 0xC8}));
    EXPECT_EQ(Bytes(image.begin() + 132, image.begin() + 136), (Bytes{0, 0, 4, 0}));
    EXPECT_EQ(Bytes(image.begin() + 196, image.begin() + 200), (Bytes{0, 0, 0, 1}));
    EXPECT_EQ(Bytes(image.begin() + 208, image.begin() + 212), (Bytes{0, 0, 0, 2}));
    // Frame rate 1 is stored six bits up in byte 7 of the chain, hence 0x40.
    EXPECT_EQ(image[1031], 0x40);
    EXPECT_EQ(Bytes(image.begin() + 1252, image.begin() + 1254), (Bytes{0x00, 0xEC}));
    EXPECT_EQ(Bytes(image.begin() + 1260, image.begin() + 1262), (Bytes{0x00, 0x01}));
    EXPECT_EQ(Bytes(image.begin() + 1266, image.begin() + 1268), (Bytes{0x00, 0x0F}));
    EXPECT_EQ(Bytes(image.begin() + 1268, image.end()), (Bytes{0x30, 0x02, 0, 0, 0, 1, 0, 0}));
}

TEST_F(VMGI_MATTest, RoundTrip) {
    // Bytes no code sets are moved like every other byte.
    table.image.menuAttributes[767] = 0x77;
    table.image.VMG_CAT.Set(0x12345678);
    const Bytes image = DumpToBytes(table);
    VMGI_MAT copy;
    ExpectSuccess(ReadFromBytes(copy, image));
    EXPECT_EQ(copy.GetSize(0), 1276u);
    // Get keeps the low seven bits, so 200 reads as 72. The stored byte is still 0xC8, or the dump
    // of the copy would differ from the image below.
    EXPECT_EQ(copy.image.VTS_Ns().Get(), 200u & 0x7F);
    EXPECT_EQ(copy.FP_PGC.commandTable.preCommands.size(), 1u);
    EXPECT_EQ(DumpToBytes(copy), image);
}

TEST_F(VMGI_MATTest, ProgramChainFollowsWhateverFP_PGCI_SASays) {
    table.image.FP_PGCI_SA.Set(0);
    const Bytes image = DumpToBytes(table);
    ASSERT_EQ(image.size(), 1276u);
    EXPECT_EQ(image[1024 + 229], 0xEC);
    VMGI_MAT copy;
    ExpectSuccess(ReadFromBytes(copy, image));
    EXPECT_EQ(copy.FP_PGC.generalInformation.PGC_CMDT_SA.Get(), 236u);
}

TEST_F(VMGI_MATTest, ShortReads) {
    const Bytes image = DumpToBytes(table);
    struct Case {
        std::size_t bytes;
        const char* file;
        uint32_t line;
        uint32_t counter;
    };
    // 1000 bytes end inside the image, so nothing is counted. 1024 bytes leave nothing for the
    // chain, and 1270 end two bytes into the command at 1268; both keep the counter at 1024,
    // because a chain read in part is not added.
    for (const Case& c : {Case{1000, kSource, 72, 0}, Case{1024, kPGCISource, 94, 1024},
                          Case{1270, kPGCISource, 40, 1024}}) {
        VMGI_MAT copy;
        copy.FP_PGC.programMap = {9};
        ExpectResult(ReadFromBytes(copy, Bytes(image.begin(), image.begin() + c.bytes)), 2, c.file,
                     c.line);
        EXPECT_EQ(copy.GetSize(0), c.counter) << c.bytes;
        EXPECT_EQ(copy.FP_PGC.programMap.size(), 1u);
    }
}

TEST_F(VMGI_MATTest, ShortWrites) {
    Bytes buffer(1276, 0xEE);
    CVMGDumper dumper(buffer.data(), 1000);
    // Its own short write carries the short-read code.
    ExpectResult(table.Write(dumper), 2, kSource, 84);
    EXPECT_EQ(table.GetSize(0), 0u);
    // The 1000 bytes that fit do reach the buffer, although the counter stays 0.
    EXPECT_EQ(std::memcmp(buffer.data(), &table.image, 1000), 0);
    EXPECT_EQ(buffer[1000], 0xEE);

    // The image fits, but only 76 bytes are left for the chain's first 236.
    CVMGDumper programChainShort(buffer.data(), 1100);
    ExpectResult(table.Write(programChainShort), 1, kPGCISource, 134);
    EXPECT_EQ(table.GetSize(0), 1024u);
}

}  // namespace
