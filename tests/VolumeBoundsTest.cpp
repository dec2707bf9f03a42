// What a record can make the plug-in build is bounded by the medium it lies on: files that would
// start past the medium's end are left out, none is larger than the medium, and the clock is
// converted a few times per volume rather than several times per entry.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "plugin/PluginExports.h"
#include "plugin/TarnObject.h"
#include "support/PlatformTime.h"
#include "tests/support/FakeMedium.h"
#include "tests/support/RecorderDisc.h"
#include "tests/support/TreeWalk.h"

namespace {

using recorder::Disc;
using recorder::Placement;
using recorder::TitleSet;

constexpr uint64_t kPieceSectors = recorder::kTitlePieceSectors;

struct Extent {
    uint64_t startSector;
    uint64_t size;
};
bool operator==(const Extent& a, const Extent& b) {
    return a.startSector == b.startSector && a.size == b.size;
}
std::ostream& operator<<(std::ostream& os, const Extent& e) {
    return os << e.size << " bytes @" << e.startSector;
}

// The disc-mapped files of the volume the factory makes for the disc, by name.
std::map<std::string, Extent> DiscFiles(const Disc& disc, FakeMedium& medium) {
    recorder::LayOut(disc, medium);
    const TarnPtr<ITarnMediumDriver> driver(TarnFileSystemDriver_Create(&medium, 0));
    std::map<std::string, Extent> files;
    if (!driver || driver->GetVolumeCount() != 1)
        return files;
    for (const auto& [path, node] : treewalk::Walk(driver->GetVolume(0)->GetRootEntry()))
        if (node.startSector != kTarnNoSector)
            files[path.substr(9)] = {node.startSector, node.size};
    return files;
}

struct BoundCase {
    const char* name;
    TitleSet set;
    int64_t trackSectors;
    std::map<std::string, Extent> expected;
};

TitleSet With(TitleSet set, void (*change)(TitleSet&)) {
    change(set);
    return set;
}

const BoundCase kBoundCases[] = {
    {"TitleSetPastTheEndIsLeftOut", TitleSet::BackToBack(5000, 3, 2, 40), 4000, {}},
    {"BackupPastTheEndIsLeftOut",
     TitleSet::BackToBack(3000, 3, 0, 997),
     4000,
     {{"VTS_01_0.IFO", {3000, 3 * 2048}}, {"VTS_01_1.VOB", {3003, 997 * 2048}}}},
    // An image cut short inside a file: the file keeps its length, and its missing end shows
    // when it is read.
    {"FileRunningPastTheEndKeepsItsLength",
     TitleSet::BackToBack(3000, 3, 0, 995),
     4000,
     {{"VTS_01_0.IFO", {3000, 3 * 2048}},
      {"VTS_01_1.VOB", {3003, 995 * 2048}},
      {"VTS_01_0.BUP", {3998, 3 * 2048}}}},
    {"NoFileIsLargerThanTheMedium",
     With(TitleSet::BackToBack(2000, 3, 0, 1),
          [](TitleSet& s) {
              s.menuVobPresent = 1;
              s.menuVobStartSector = 2003;
              s.menuVobSectors = 5000;
          }),
     4000,
     {{"VTS_01_0.IFO", {2000, 3 * 2048}},
      {"VTS_01_0.VOB", {2003, 4000 * 2048}},
      {"VTS_01_1.VOB", {2003, 2048}},
      {"VTS_01_0.BUP", {2004, 3 * 2048}}}},
    // Pieces stop where the medium ends; together they are no larger than the medium.
    {"TitlePiecesStopAtTheMediumsEnd",
     With(TitleSet::BackToBack(2000, 1, 0, 0),
          [](TitleSet& s) {
              s.titleVobSectors = 0xFFFFFFFF;
              s.bupStartSector = 1900;
          }),
     1200000,
     {{"VTS_01_0.IFO", {2000, 2048}},
      {"VTS_01_1.VOB", {2001, kPieceSectors * 2048}},
      {"VTS_01_2.VOB", {2001 + kPieceSectors, kPieceSectors * 2048}},
      {"VTS_01_3.VOB", {2001 + 2 * kPieceSectors, (1200000 - 2 * kPieceSectors) * 2048}},
      {"VTS_01_0.BUP", {1900, 2048}}}},
    {"EmptyFilesPastTheEndAreKept",
     With(TitleSet::BackToBack(2000, 1, 0, 1),
          [](TitleSet& s) {
              s.menuVobPresent = 1;
              s.menuVobStartSector = 90000;
          }),
     4000,
     {{"VTS_01_0.IFO", {2000, 2048}},
      {"VTS_01_0.VOB", {90000, 0}},
      {"VTS_01_1.VOB", {2001, 2048}},
      {"VTS_01_0.BUP", {2002, 2048}}}},
};

class MediumBound : public testing::TestWithParam<BoundCase> {};

TEST_P(MediumBound, FilesAreBoundedByTheMedium) {
    Disc disc;
    disc.placement = Placement::Anchor704;
    disc.titleSets = {GetParam().set};
    disc.trackSectors = GetParam().trackSectors;
    FakeMedium medium;
    std::map<std::string, Extent> expected = GetParam().expected;
    EXPECT_EQ(DiscFiles(disc, medium), expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, MediumBound, testing::ValuesIn(kBoundCases),
                         [](const testing::TestParamInfo<BoundCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(MediumBound, AHostileRecordBuildsNoMoreThanTheMediumHolds) {
    FakeMedium medium;
    const std::map<std::string, Extent> files = DiscFiles(recorder::HostileRecord(4000), medium);
    // Unbounded, the first title set alone would have 8193 pieces, the record 2 million files.
    const std::map<std::string, Extent> expected = {
        {"VTS_01_0.IFO", {2000, 4000 * 2048}},
        {"VTS_01_0.VOB", {2100, 4000 * 2048}},
        {"VTS_01_1.VOB", {2200, 4000 * 2048}},
        {"VTS_01_0.BUP", {3000, 4000 * 2048}},
    };
    EXPECT_EQ(files, expected);
}

TEST(MediumBound, EveryTitleSetOnTheMediumIsLaidOutInFull) {
    // The medium ends exactly where the last file does: nothing is cut.
    Disc disc = recorder::TwoTitleSets();
    disc.titleSets.push_back(TitleSet::BackToBack(2200, 2, 0, 2 * kPieceSectors + 5));
    disc.trackSectors = disc.titleSets.back().EndSector();
    disc.placement = Placement::Anchor704;
    FakeMedium medium;
    const std::map<std::string, Extent> files = DiscFiles(disc, medium);
    std::map<std::string, Extent> expected;
    for (const recorder::ExpectedEntry& e : recorder::ExpectedTree(disc))
        if (!e.folder && !e.inMemory)
            expected[e.path.substr(9)] = {e.startSector, e.size};
    EXPECT_EQ(files, expected);
}

// --- the clock -------------------------------------------------------------------------------

TEST(VolumeTime, TheClockIsConvertedPerSecondNotPerEntry) {
    Disc disc;
    disc.placement = Placement::Anchor704;
    disc.recordSector = 2000;
    for (uint32_t n = 0; n < 200; ++n)
        disc.titleSets.push_back(TitleSet::BackToBack(4000 + 4 * n, 1, 1, 1));
    FakeMedium medium;
    recorder::LayOut(disc, medium);

    const uint64_t before = PlatformTime::LocalConversions();
    const TarnPtr<ITarnMediumDriver> driver(TarnFileSystemDriver_Create(&medium, 0));
    ASSERT_NE(driver, nullptr);
    const uint64_t built = PlatformTime::LocalConversions() - before;
    ITarnFileSystemEntry* root = driver->GetVolume(0)->GetRootEntry();
    const size_t entries = treewalk::Walk(root).size();
    ASSERT_EQ(entries, 1 + 2 + 2 + 200 * 4u);  // the root, its folders, the Video Manager
    // A few conversions for each second the construction took; one per entry would be
    // hundreds.
    EXPECT_LT(built * 20, entries) << built << " conversions for " << entries << " entries";

    const uint64_t beforeClone = PlatformTime::LocalConversions();
    const TarnPtr<ITarnFileSystemEntry> clone(root->Clone());
    ASSERT_NE(clone, nullptr);
    const uint64_t cloned = PlatformTime::LocalConversions() - beforeClone;
    EXPECT_LT(cloned * 20, entries) << cloned << " conversions for " << entries << " entries";
}

}  // namespace
