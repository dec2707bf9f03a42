// The sample discs made with dvdauthor's title sets, read through our host's block access and
// the plug-in: every title set file must come back byte for byte as dvdauthor wrote it, and the
// synthesised Video Manager must list dvdauthor's titles.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "host/medium/ImageBlockAccess.h"
#include "plugin/PluginExports.h"
#include "tests/support/TreeWalk.h"

namespace {

const std::string kSample = TEMPVMGI_SAMPLE_DIR;

std::vector<uint8_t> FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

struct Layout {
    const char* image;
    uint32_t mediumType;
};

class SampleDisc : public testing::TestWithParam<Layout> {};

TEST_P(SampleDisc, TitleSetFilesComeBackAsDvdauthorWroteThem) {
    ImageBlockAccess medium(kSample + "/" + GetParam().image);
    medium.SetMediumType(GetParam().mediumType);
    TarnPtr<ITarnMediumDriver> driver(TarnFileSystemDriver_Create(&medium, 0));
    ASSERT_NE(driver, nullptr) << "the plug-in declined " << GetParam().image;
    ITarnFileSystemEntry* root = driver->GetVolume(0)->GetRootEntry();
    ITarnFileSystemEntry* videoTs = treewalk::Find(root, "VIDEO_TS");
    ASSERT_NE(videoTs, nullptr);

    const std::vector<std::string> names = treewalk::ChildNames(videoTs);
    size_t vtsFiles = 0;
    for (const std::string& name : names) {
        if (name.rfind("VTS_", 0) != 0)
            continue;
        ++vtsFiles;
        const std::vector<uint8_t> reference = FileBytes(kSample + "/reference/VIDEO_TS/" + name);
        ASSERT_FALSE(reference.empty()) << name << " has no reference";
        bool ok = false;
        const std::vector<uint8_t> bytes =
            treewalk::ReadAll(treewalk::FindChild(videoTs, name), 1 << 20, &ok);
        EXPECT_TRUE(ok) << name;
        EXPECT_TRUE(bytes == reference) << name << " differs from dvdauthor's file";
    }
    EXPECT_EQ(vtsFiles, 7u);  // IFO, menu, titles, BUP of set 1; IFO, titles, BUP of set 2

    // Titles: set 1 holds titles 1 (3 chapters) and 2 (2 chapters), set 2 title 1 (1 chapter).
    const std::vector<uint8_t> ifo =
        treewalk::ReadAll(treewalk::FindChild(videoTs, "VIDEO_TS.IFO"), 1 << 20);
    ASSERT_GE(ifo.size(), 3u * 2048);
    const size_t tt = 2048 * ((ifo[196] << 24) | (ifo[197] << 16) | (ifo[198] << 8) | ifo[199]);
    ASSERT_LT(tt + 8 + 36, ifo.size());
    EXPECT_EQ(ifo[tt + 1], 3);
    const uint8_t expected[3][3] = {{1, 1, 3}, {1, 2, 2}, {2, 1, 1}};
    for (int i = 0; i < 3; ++i) {
        const uint8_t* e = &ifo[tt + 8 + 12 * i];
        EXPECT_EQ(e[6], expected[i][0]) << "title " << i + 1;
        EXPECT_EQ(e[7], expected[i][1]) << "title " << i + 1;
        EXPECT_EQ(e[3], expected[i][2]) << "title " << i + 1;
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, SampleDisc,
                         testing::Values(Layout{"sample-anchor.img", kMediumTypeAnchorSearch},
                                         Layout{"sample-trackend.img", 0}),
                         [](const testing::TestParamInfo<Layout>& info) {
                             return std::string(info.param.mediumType == 0 ? "TrackEnd" : "Anchor");
                         });

}  // namespace
