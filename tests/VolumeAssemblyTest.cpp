// A recorder's disc offered through the plug-in's exports, as the host offers it: the tree the
// host sees, the files' extents, the bytes they read and the synthesised Video Manager.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "plugin/PluginExports.h"
#include "plugin/TarnObject.h"
#include "tempvmgi/TarnFSExtTEMPVMGILocation.h"
#include "tests/support/FakeMedium.h"
#include "tests/support/RecorderDisc.h"
#include "tests/support/TreeWalk.h"

namespace {

using recorder::Disc;
using recorder::Placement;
using recorder::TitleSet;

// Expected for files with no place on the medium, such as the synthesised VIDEO_TS.IFO.
constexpr uint64_t kNone = kTarnNoSector;
// 524287 sectors of 2048 bytes, one sector less than 2^30 bytes.
constexpr uint64_t kPiece = 1073739776;  // the largest title video object piece

// The driver and the volume the factory made for a disc laid out on a fake medium.
struct Mounted {
    // Declared before the driver, so it is destroyed after it: the driver was created with a
    // pointer to this medium. volume and root are plain pointers obtained through the driver and
    // are not released here.
    FakeMedium medium;
    TarnPtr<ITarnMediumDriver> driver;
    ITarnFileSystemVolume* volume = nullptr;
    ITarnFileSystemEntry* root = nullptr;

    explicit Mounted(const Disc& disc) {
        recorder::LayOut(disc, medium);
        driver.reset(TarnFileSystemDriver_Create(&medium, 0));
        // Without a driver, or with a volume count other than one, volume and root stay null. That
        // is why the tests assert root before they use anything else.
        if (driver && driver->GetVolumeCount() == 1)
            volume = driver->GetVolume(0);
        if (volume != nullptr)
            root = volume->GetRootEntry();
    }
    // A failed read is recorded against the path but does not stop the test; the bytes obtained so
    // far are still returned.
    std::vector<uint8_t> Read(const std::string& path, size_t chunk = 65536) {
        bool ok = false;
        std::vector<uint8_t> bytes = treewalk::ReadAll(treewalk::Find(root, path), chunk, &ok);
        EXPECT_TRUE(ok) << path;
        return bytes;
    }
    std::vector<uint8_t> Ifo() { return Read("VIDEO_TS/VIDEO_TS.IFO"); }
};

// at() throws on a short file, so the test fails instead of reading past the end. The bytes are
// widened before the shift because a byte of 0x80 or more moved up 24 bits would not fit an int.
uint32_t Be32(const std::vector<uint8_t>& b, size_t at) {
    return (uint32_t{b.at(at)} << 24) | (uint32_t{b.at(at + 1)} << 16) |
           (uint32_t{b.at(at + 2)} << 8) | b.at(at + 3);
}
uint16_t Be16(const std::vector<uint8_t>& b, size_t at) {
    return static_cast<uint16_t>((b.at(at) << 8) | b.at(at + 1));
}
// The range is not checked here, unlike in Be32 and Be16: at + n must not exceed the size of b.
std::vector<uint8_t> Bytes(const std::vector<uint8_t>& b, size_t at, size_t n) {
    return std::vector<uint8_t>(b.begin() + static_cast<long>(at),
                                b.begin() + static_cast<long>(at + n));
}

struct FileExtent {
    std::string name;
    uint64_t size;
    uint64_t startSector;
};

// The VIDEO_TS files other than the Video Manager's, in name order.
std::vector<FileExtent> VtsFiles(Mounted& m) {
    std::vector<FileExtent> files;
    for (const auto& [path, node] : treewalk::Walk(m.root)) {
        // rfind with position 0 can match only at the start, so this is a prefix test;
        // VIDEO_TS.IFO and VIDEO_TS.BUP do not pass it.
        if (path.rfind("VIDEO_TS/VTS_", 0) != 0)
            continue;
        // 9 is the length of "VIDEO_TS/", which leaves the bare file name.
        files.push_back({path.substr(9), node.size, node.startSector});
    }
    return files;
}

// Lets EXPECT_EQ compare whole vectors of extents, so a missing, extra or misplaced file fails the
// same check; the stream operator below makes the difference readable.
bool operator==(const FileExtent& a, const FileExtent& b) {
    return a.name == b.name && a.size == b.size && a.startSector == b.startSector;
}
std::ostream& operator<<(std::ostream& os, const FileExtent& f) {
    return os << f.name << " " << f.size << " @" << f.startSector;
}

// --- the tree --------------------------------------------------------------------------------

class PlacementTest : public testing::TestWithParam<Placement> {};

TEST_P(PlacementTest, TwoTitleSetsGiveTheWholeTree) {
    Disc disc = recorder::TwoTitleSets();
    // Set before Mounted is made, because its constructor lays the disc out. A later change to
    // disc would reach the expected values but not the medium.
    disc.placement = GetParam();
    Mounted m(disc);
    ASSERT_NE(m.root, nullptr);
    EXPECT_STREQ(m.volume->GetName(), L"TEMPVMGI");
    EXPECT_STREQ(m.root->GetName(), L"TEMPVMGI");

    const auto tree = treewalk::Walk(m.root);
    std::vector<std::string> paths;
    for (const auto& entry : tree)
        paths.push_back(entry.first);
    // The walk gives the root under an empty path, which has to be added in front of the entries
    // that ExpectedTree names.
    std::vector<std::string> expected = {""};
    std::vector<FileExtent> files;
    for (const recorder::ExpectedEntry& e : recorder::ExpectedTree(disc)) {
        expected.push_back(e.path);
        if (e.path.rfind("VIDEO_TS/VTS_", 0) == 0)
            files.push_back({e.path.substr(9), e.size, e.startSector});
    }
    EXPECT_EQ(paths, expected);
    EXPECT_TRUE(tree.at("AUDIO_TS").folder);
    EXPECT_TRUE(tree.at("VIDEO_TS").folder);
    EXPECT_EQ(treewalk::ChildNames(treewalk::Find(m.root, "AUDIO_TS")).size(), 0u);

    EXPECT_EQ(VtsFiles(m), files);
    EXPECT_EQ(tree.at("VIDEO_TS/VIDEO_TS.IFO").startSector, kNone);
    // Three sectors: one for the management table, one for the title table and one for the
    // attribute table.
    EXPECT_EQ(tree.at("VIDEO_TS/VIDEO_TS.IFO").size, 6144u);

    auto* location = static_cast<ITarnFSExtTEMPVMGILocation*>(
        m.volume->FindExtension(TarnFSExt_TEMPVMGILocation));
    ASSERT_NE(location, nullptr);
    // The extension must report the record where this placement put it, and with the length of the
    // record itself.
    EXPECT_EQ(location->GetStartSector(), recorder::RecordStartSector(disc));
    EXPECT_EQ(location->GetSize(), recorder::RecordBytes(disc).size());
}

// Indexed by the numeric value of the placement, so the names must stay in the order of the
// enumerators. GoogleTest makes test names of them, which allows no spaces or punctuation.
std::string PlacementName(const testing::TestParamInfo<Placement>& info) {
    const char* const names[] = {"Anchor704", "Anchor736", "FallBack", "TrackEnd"};
    return names[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Placements, PlacementTest,
                         testing::Values(Placement::Anchor704, Placement::Anchor736,
                                         Placement::FallBack, Placement::TrackEnd),
                         PlacementName);

struct SplitCase {
    const char* name;
    uint32_t titleVobSectors;
    std::vector<FileExtent> vobs;  // the title video object pieces expected
};

// The title set starts at 3000 with one IFO sector and no menu, so its title object starts at
// 3001. Of 524288 sectors the first piece takes 524287 and the second the one left, at 3001 +
// 524287. No sectors give no piece at all, not an empty one.
const SplitCase kSplitCases[] = {
    {"NoTitleSectorsNoPiece", 0, {}},
    {"OneSectorShortOfAGibibyteIsOnePiece", 524287, {{"VTS_01_1.VOB", kPiece, 3001}}},
    {"OneSectorMoreStartsASecondPiece",
     524288,
     {{"VTS_01_1.VOB", kPiece, 3001}, {"VTS_01_2.VOB", 2048, 3001 + 524287}}},
};

class SplitTest : public testing::TestWithParam<SplitCase> {};

TEST_P(SplitTest, TitleVideoObjectsAreCutIntoPieces) {
    Disc disc;
    disc.titleSets.push_back(TitleSet::BackToBack(3000, 1, 0, GetParam().titleVobSectors));
    disc.placement = Placement::Anchor704;
    Mounted m(disc);
    ASSERT_NE(m.root, nullptr);
    std::vector<FileExtent> vobs;
    // The length test keeps the subtraction from wrapping on a short name. A menu object would
    // pass this filter too, but the set here has no menu sectors.
    for (const FileExtent& f : VtsFiles(m))
        if (f.name.size() > 9 && f.name.compare(f.name.size() - 4, 4, ".VOB") == 0)
            vobs.push_back(f);
    EXPECT_EQ(vobs, GetParam().vobs);
}

INSTANTIATE_TEST_SUITE_P(Cases, SplitTest, testing::ValuesIn(kSplitCases),
                         [](const testing::TestParamInfo<SplitCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(VolumeAssembly, MoreThanNinePiecesAndAHundredthTitleSetAreNamedInFull) {
    Disc disc;
    for (uint32_t n = 0; n < 100; ++n)
        disc.titleSets.push_back(TitleSet::BackToBack(2000 + 10 * n, 1, 0, 1));
    // The hundredth: eleven pieces, the last of three sectors.
    disc.titleSets.back().titleVobSectors = 10 * 524287 + 3;
    // BackToBack placed the backup behind a single title sector; with the object grown it has to
    // move to the new end. Only the last set can grow like this without running into a following
    // one.
    disc.titleSets.back().bupStartSector =
        disc.titleSets.back().titleVobStartSector + disc.titleSets.back().titleVobSectors;
    disc.placement = Placement::Anchor704;
    Mounted m(disc);
    ASSERT_NE(m.root, nullptr);
    const auto tree = treewalk::Walk(m.root);
    const uint64_t first = disc.titleSets.back().titleVobStartSector;
    EXPECT_EQ(tree.count("VIDEO_TS/VTS_99_0.IFO"), 1u);
    EXPECT_EQ(tree.count("VIDEO_TS/VTS_100_0.IFO"), 1u);
    EXPECT_EQ(tree.count("VIDEO_TS/VTS_100_9.VOB"), 1u);
    // Pieces count from 1, so piece 10 starts after nine full ones and piece 11 after ten. Names
    // are checked on both sides of the change from two digits to three and from one to two.
    EXPECT_EQ(tree.at("VIDEO_TS/VTS_100_10.VOB").startSector, first + 9 * 524287);
    EXPECT_EQ(tree.at("VIDEO_TS/VTS_100_11.VOB").size, 3u * 2048);
    EXPECT_EQ(tree.at("VIDEO_TS/VTS_100_11.VOB").startSector, first + 10 * 524287);
    EXPECT_EQ(tree.count("VIDEO_TS/VTS_100_12.VOB"), 0u);
}

TEST(VolumeAssembly, MenuFlagDecidesTheMenuVideoObject) {
    Disc disc;
    // The flag alone creates the file: here it is set with no menu sectors, which must give
    // VTS_01_0.VOB with size 0. The next set has five sectors but no flag and must give no file.
    // The third shows that any bit of the flag counts, not just the lowest.
    TitleSet flagWithoutSectors = TitleSet::BackToBack(2000, 1, 0, 4);
    flagWithoutSectors.menuVobPresent = 1;
    flagWithoutSectors.menuVobStartSector = 2001;
    TitleSet sectorsWithoutFlag = TitleSet::BackToBack(2100, 1, 5, 4);
    sectorsWithoutFlag.menuVobPresent = 0;
    TitleSet anyNonZeroFlag = TitleSet::BackToBack(2200, 1, 5, 4);
    anyNonZeroFlag.menuVobPresent = 0x80;
    disc.titleSets = {flagWithoutSectors, sectorsWithoutFlag, anyNonZeroFlag};
    disc.placement = Placement::Anchor704;
    Mounted m(disc);
    ASSERT_NE(m.root, nullptr);
    const auto tree = treewalk::Walk(m.root);
    ASSERT_EQ(tree.count("VIDEO_TS/VTS_01_0.VOB"), 1u);
    EXPECT_EQ(tree.at("VIDEO_TS/VTS_01_0.VOB").size, 0u);
    EXPECT_EQ(tree.count("VIDEO_TS/VTS_02_0.VOB"), 0u);
    ASSERT_EQ(tree.count("VIDEO_TS/VTS_03_0.VOB"), 1u);
    EXPECT_EQ(tree.at("VIDEO_TS/VTS_03_0.VOB").size, 5u * 2048);
    // One IFO sector follows the start at 2200, so the menu begins at 2201.
    EXPECT_EQ(tree.at("VIDEO_TS/VTS_03_0.VOB").startSector, 2201u);
    // An empty file reads as empty: nothing may come from the medium behind it.
    EXPECT_TRUE(m.Read("VIDEO_TS/VTS_01_0.VOB").empty());
}

TEST(VolumeAssembly, DiscMappedFilesReadTheBytesOfTheirSectors) {
    Mounted m(recorder::TwoTitleSets());
    ASSERT_NE(m.root, nullptr);
    for (const FileExtent& f : VtsFiles(m)) {
        // An odd chunk size makes reads begin and end inside sectors.
        const std::vector<uint8_t> bytes = m.Read("VIDEO_TS/" + f.name, 3000);
        // Fatal, because the comparison below takes its length from the sector and would otherwise
        // run past a short result.
        ASSERT_EQ(bytes.size(), f.size) << f;
        for (uint64_t s = 0; s < f.size / 2048; ++s) {
            const std::vector<uint8_t> sector = m.medium.SectorBytes(f.startSector + s);
            ASSERT_TRUE(std::equal(sector.begin(), sector.end(), bytes.begin() + s * 2048))
                << f << " sector " << s;
        }
    }
}

TEST(VolumeAssembly, VtsFilesAreNotReadWhileTheTreeIsBuilt) {
    Disc disc = recorder::TwoTitleSets();
    // Nothing is opened or read once the driver exists, so the starts the medium records come from
    // making the driver, not from reading file contents.
    FakeMedium medium;
    recorder::LayOut(disc, medium);
    const TarnPtr<ITarnMediumDriver> driver(TarnFileSystemDriver_Create(&medium, 0));
    ASSERT_NE(driver, nullptr);
    for (uint64_t start : medium.ReadSectorsStarts()) {
        EXPECT_FALSE(start >= 2000 && start < 2129) << "read sector " << start;
    }
}

TEST(VolumeAssembly, DiscWithoutARecordIsDeclined) {
    FakeMedium medium(5000);
    medium.SetPatternFill(true);
    // Declining gives a null driver, not a driver without volumes; Mounted tests for null first
    // for that reason.
    EXPECT_EQ(TarnFileSystemDriver_Create(&medium, 0), nullptr);
    medium.SetMediumType(0);
    EXPECT_EQ(TarnFileSystemDriver_Create(&medium, 0), nullptr);
}

// --- the Video Manager -----------------------------------------------------------------------

TEST(VideoManager, EmptyRecordGivesThreeSectors) {
    Disc disc;
    disc.placement = Placement::Anchor704;
    Mounted m(disc);
    ASSERT_NE(m.root, nullptr);
    const std::vector<uint8_t> ifo = m.Ifo();
    ASSERT_EQ(ifo.size(), 6144u);
    EXPECT_EQ(std::string(ifo.begin(), ifo.begin() + 12), "DVDVIDEO-VMG");
    // The last sector of the whole Video Manager counts IFO and BUP together: 2 * 3 - 1 = 5. The
    // next field counts the IFO alone, 3 - 1 = 2.
    EXPECT_EQ(Be32(ifo, 12), 5u);        // VMG_LSN
    EXPECT_EQ(Be32(ifo, 28), 2u);        // VMGI_LSN
    EXPECT_EQ(Be32(ifo, 128), 2047u);    // VMGI_MAT_EA
    EXPECT_EQ(Be32(ifo, 196), 1u);       // TT_SRPT_SA
    EXPECT_EQ(Be32(ifo, 208), 2u);       // VTS_ATRT_SA
    EXPECT_EQ(Be16(ifo, 62), 0u);        // VTS_Ns
    // Both tables consist of their 8-byte header only, so the last byte is 7.
    EXPECT_EQ(Be32(ifo, 2048 + 4), 7u);  // TT_SRPT_EA
    EXPECT_EQ(Be32(ifo, 4096 + 4), 7u);  // VTS_ATRT_EA
    EXPECT_EQ(m.Read("VIDEO_TS/VIDEO_TS.BUP"), ifo);
}

TEST(VideoManager, FixedFieldsAndTheFirstPlayProgramChain) {
    Mounted m(recorder::TwoTitleSets());
    ASSERT_NE(m.root, nullptr);
    const std::vector<uint8_t> ifo = m.Ifo();
    ASSERT_EQ(ifo.size(), 6144u);
    EXPECT_EQ(Bytes(ifo, 32, 2), (std::vector<uint8_t>{0x00, 0x11}));
    // One volume, this being volume 1, on disc side 1.
    EXPECT_EQ(Bytes(ifo, 38, 8), (std::vector<uint8_t>{0, 1, 0, 1, 1, 0, 0, 0}));
    EXPECT_EQ(ifo[63], 2);
    EXPECT_EQ(std::string(ifo.begin() + 64, ifo.begin() + 80), "TARN_DISC_AUTHOR");
    EXPECT_EQ(Bytes(ifo, 80, 16), std::vector<uint8_t>(16, 0));
    EXPECT_EQ(Be32(ifo, 132), 1024u);

    // 236 bytes of header, 8 of command table header and one command of 8. There are no programs
    // or cells, and the 0x40 in the time field is zero time at 25 frames per second.
    std::vector<uint8_t> pgc(252, 0);
    pgc[7] = 0x40;
    pgc[228] = 0x00;
    // The command table starts at 0xEC = 236. It counts one pre-command at 237, and its end
    // address of 15 at 243 covers its 16 bytes.
    pgc[229] = 0xEC;
    pgc[237] = 1;
    pgc[243] = 15;
    // Byte 5 carries the title number, here 1.
    const uint8_t jumpToTitle1[8] = {0x30, 0x02, 0, 0, 0, 0x01, 0, 0};
    std::memcpy(&pgc[244], jumpToTitle1, 8);
    EXPECT_EQ(Bytes(ifo, 1024, 252), pgc);
    EXPECT_EQ(Bytes(ifo, 1276, 2048 - 1276), std::vector<uint8_t>(2048 - 1276, 0));
}

TEST(VideoManager, TitlesPointAtTheirTitleSetsRelativeToTheFirst) {
    Disc disc;
    disc.titleSets = {TitleSet::BackToBack(1000, 2, 0, 10), TitleSet::BackToBack(5000, 2, 0, 10)};
    disc.titles = {{1, 1, 0x3C, 3}, {2, 1, 0x7C, 0x0C}, {2, 2, 0x3C, 1}};
    disc.placement = Placement::Anchor704;
    Mounted m(disc);
    ASSERT_NE(m.root, nullptr);
    const std::vector<uint8_t> ifo = m.Ifo();
    ASSERT_EQ(ifo.size(), 6144u);  // base 1000 - 16 - 6 = 978
    const size_t tt = 2048;
    EXPECT_EQ(Be16(ifo, tt), 3u);
    // Header and three entries of 12 bytes: 8 + 36 = 44, last byte 43.
    EXPECT_EQ(Be32(ifo, tt + 4), 43u);
    // In order: title type, one angle, 12 parts, no parental mask, title set 2, title 1 within it,
    // and the start sector 5000 - 978 = 4022 = 0x0FB6.
    const std::vector<uint8_t> secondEntry = {0x7C, 1, 0x00, 0x0C, 0, 0, 2, 1, 0, 0, 0x0F, 0xB6};
    EXPECT_EQ(Bytes(ifo, tt + 8 + 12, 12), secondEntry);
    EXPECT_EQ(Be32(ifo, tt + 8 + 8), 22u);
    // The third title lies in the same set as the second and so has the same start sector.
    EXPECT_EQ(Be32(ifo, tt + 8 + 24 + 8), 4022u);
}

TEST(VideoManager, AttributeTableCopiesEachTitleSetsAttributes) {
    Disc disc;
    disc.titleSets = {TitleSet::BackToBack(2000, 1, 0, 1), TitleSet::BackToBack(2010, 1, 0, 1)};
    // The bytes count up from 1, so a copied byte shows where it came from and a misplaced one
    // cannot pass for another.
    for (size_t i = 0; i < 64; ++i)
        disc.titleSets[1].attributes[i] = static_cast<uint8_t>(i + 1);
    disc.placement = Placement::Anchor704;
    Mounted m(disc);
    ASSERT_NE(m.root, nullptr);
    const std::vector<uint8_t> ifo = m.Ifo();
    const size_t at = 2048 * Be32(ifo, 208);
    EXPECT_EQ(Be16(ifo, at), 2u);
    // Header and two offsets take 16 bytes and each record 776, so the second record starts at 792
    // and the last byte is 16 + 2 * 776 - 1 = 1567.
    EXPECT_EQ(Be32(ifo, at + 4), 1567u);
    EXPECT_EQ(Be32(ifo, at + 8), 16u);
    EXPECT_EQ(Be32(ifo, at + 12), 792u);
    const size_t r = at + 792;  // the second title set's record
    EXPECT_EQ(Be32(ifo, r), 775u);
    // Record bytes 64-107 of the VTS record land at these VTS_ATR offsets.
    const struct {
        size_t recordByte, atrByte, n;
    } copies[] = {{64, 8, 2},   {66, 10, 2},  {68, 12, 2},   {70, 92, 2},   {72, 94, 2},
                  {80, 264, 2}, {82, 266, 2}, {84, 268, 16}, {100, 348, 2}, {102, 350, 6}};
    // What no entry of the list covers must be zero, so record bytes 74-79 may not turn up
    // anywhere. As an example of a copy, record byte 84 holds 84 - 64 + 1 = 21 and lands at 268.
    // Bytes 2 and 3 are the record's own end address, 0x0307 = 775.
    std::vector<uint8_t> expected(776, 0);
    expected[3] = 0x07;
    expected[2] = 0x03;
    for (const auto& c : copies)
        for (size_t k = 0; k < c.n; ++k)
            expected[c.atrByte + k] = static_cast<uint8_t>(c.recordByte - 64 + k + 1);
    EXPECT_EQ(Bytes(ifo, r, 776), expected);
}

TEST(VideoManager, LongTablesTakeMoreSectors) {
    Disc manyTitles;
    manyTitles.titleSets = {TitleSet::BackToBack(3000, 1, 0, 1)};
    for (int i = 0; i < 200; ++i)
        manyTitles.titles.push_back({1, static_cast<uint8_t>(i + 1), 0x3C, 1});
    manyTitles.placement = Placement::Anchor704;
    manyTitles.recordSector = 2000;  // 19 sectors: too long for the fall-back sectors' gaps
    Mounted titles(manyTitles);
    ASSERT_NE(titles.root, nullptr);
    const std::vector<uint8_t> ifo = titles.Ifo();
    EXPECT_EQ(Be32(ifo, 196), 1u);
    EXPECT_EQ(Be32(ifo, 2048 + 4), 2407u);  // TT_SRPT of 2408 bytes
    // The title table fills sector 1 and part of sector 2, which pushes the attribute table to 3.
    EXPECT_EQ(Be32(ifo, 208), 3u);
    EXPECT_EQ(ifo.size(), 4u * 2048);

    Disc threeSets;
    threeSets.titleSets = {TitleSet::BackToBack(3000, 1, 0, 1), TitleSet::BackToBack(3010, 1, 0, 1),
                           TitleSet::BackToBack(3020, 1, 0, 1)};
    threeSets.placement = Placement::Anchor704;
    Mounted sets(threeSets);
    ASSERT_NE(sets.root, nullptr);
    const std::vector<uint8_t> ifo3 = sets.Ifo();
    // 8 + 3 * 4 + 3 * 776 = 2348 bytes, so here it is the last table that takes two sectors.
    EXPECT_EQ(Be32(ifo3, 2048 * 2 + 4), 2347u);  // VTS_ATRT of 2348 bytes
    EXPECT_EQ(ifo3.size(), 4u * 2048);
    EXPECT_EQ(Be32(ifo3, 12), 7u);  // VMG_LSN = 2N - 1
}

TEST(VideoManager, TitleSetCountIsNotCutToSevenBits) {
    // 99 fits in seven bits, 200 does not: masked to seven bits it would read 72.
    for (const uint32_t count : {99u, 200u}) {
        SCOPED_TRACE(count);
        Disc disc;
        for (uint32_t n = 0; n < count; ++n)
            disc.titleSets.push_back(TitleSet::BackToBack(4000 + 4 * n, 1, 0, 1));
        disc.placement = Placement::Anchor704;
        disc.recordSector = 2000;
        Mounted m(disc);
        ASSERT_NE(m.root, nullptr);
        const std::vector<uint8_t> ifo = m.Ifo();
        EXPECT_EQ(ifo[62], 0);
        EXPECT_EQ(ifo[63], count);  // 200 sets bit 7 as well
        const size_t at = 2048 * Be32(ifo, 208);
        EXPECT_EQ(Be16(ifo, at), count);
        // A set adds 4 bytes of offset and 776 of record; the 8-byte header less one gives the 7.
        EXPECT_EQ(Be32(ifo, at + 4), 780 * count + 7);
    }
}

TEST(VideoManager, StartSectorsWrapAroundInThirtyTwoBits) {
    Disc disc;
    disc.titleSets = {TitleSet::BackToBack(10, 1, 0, 1), TitleSet::BackToBack(20, 1, 0, 1)};
    disc.titles = {{1, 1, 0x3C, 1}, {2, 1, 0x3C, 1}};
    disc.placement = Placement::Anchor704;
    Mounted m(disc);
    ASSERT_NE(m.root, nullptr);
    const std::vector<uint8_t> ifo = m.Ifo();
    ASSERT_EQ(ifo.size(), 6144u);
    // base = 10 - 16 - 6 wraps to 2^32 - 12; 10 - base and 20 - base wrap back to 22 and 32.
    EXPECT_EQ(Be32(ifo, 2048 + 8 + 8), 22u);
    EXPECT_EQ(Be32(ifo, 2048 + 8 + 12 + 8), 32u);
}

// --- damaged records -------------------------------------------------------------------------

TEST(DamagedRecord, TitleOfAMissingTitleSetKeepsStartSectorZero) {
    Disc disc;
    disc.titleSets = {TitleSet::BackToBack(2000, 1, 0, 1)};
    // Title sets count from 1, so with one set both 0 and 7 name none. These titles keep their
    // entries, and the valid one between them shows that its own start sector is unaffected.
    disc.titles = {{0, 1, 0x3C, 1}, {1, 1, 0x3C, 1}, {7, 1, 0x3C, 1}};
    disc.placement = Placement::Anchor704;
    Mounted m(disc);
    ASSERT_NE(m.root, nullptr);
    const std::vector<uint8_t> ifo = m.Ifo();
    EXPECT_EQ(Be32(ifo, 2048 + 8 + 8), 0u);
    EXPECT_EQ(Be32(ifo, 2048 + 8 + 12 + 8), 22u);
    EXPECT_EQ(Be32(ifo, 2048 + 8 + 24 + 8), 0u);
}

TEST(DamagedRecord, RecordCutInsideTheThirdTitleSetKeepsTwo) {
    Disc disc;
    disc.titleSets = {TitleSet::BackToBack(2000, 1, 0, 1), TitleSet::BackToBack(2010, 1, 0, 1),
                      TitleSet::BackToBack(2020, 1, 0, 1)};
    disc.titles = {{1, 1, 0x3C, 1}};
    // Titles before the VTS table, so they lie within the cut record.
    disc.titleTableOffset = 512;
    disc.vtsTableOffset = 512 + 192;
    // One title record of 192 bytes, two title set records of 128 and 60 bytes of the third: the
    // last byte is 1019.
    disc.lastByteOffset = 512 + 192 + 2 * 128 + 60 - 1;
    disc.placement = Placement::Anchor704;
    Mounted m(disc);
    ASSERT_NE(m.root, nullptr);
    const auto tree = treewalk::Walk(m.root);
    EXPECT_EQ(tree.count("VIDEO_TS/VTS_02_0.IFO"), 1u);
    EXPECT_EQ(tree.count("VIDEO_TS/VTS_03_0.IFO"), 0u);
    const std::vector<uint8_t> ifo = m.Ifo();
    EXPECT_EQ(Be16(ifo, 2048), 1u);  // the title was read
    EXPECT_EQ(Be32(ifo, 2048 + 8 + 8), 22u);
    // The Video Manager describes the two title sets held, everywhere alike.
    EXPECT_EQ(ifo[63], 2);
    const size_t at = 2048 * Be32(ifo, 208);
    EXPECT_EQ(Be16(ifo, at), 2u);
    EXPECT_EQ(Be32(ifo, at + 4), 1567u);
    EXPECT_EQ(Be32(ifo, at + 8), 16u);
    EXPECT_EQ(Be32(ifo, at + 12), 792u);
    EXPECT_EQ(Be32(ifo, at + 792), 775u);
}

TEST(DamagedRecord, TitlesCountedButNotReadAreNotListed) {
    Disc disc;
    disc.titleSets = {TitleSet::BackToBack(2000, 1, 0, 1)};
    disc.titles = {{1, 1, 0x3C, 1}, {1, 2, 0x3C, 1}, {1, 3, 0x3C, 1}};
    // The record ends inside the third title record.
    disc.lastByteOffset = 512 + 128 + 2 * 192 + 100 - 1;
    disc.placement = Placement::Anchor704;
    Mounted m(disc);
    ASSERT_NE(m.root, nullptr);
    const std::vector<uint8_t> ifo = m.Ifo();
    EXPECT_EQ(Be16(ifo, 2048), 2u);
    // Two entries are listed: 8 + 2 * 12 - 1 = 31.
    EXPECT_EQ(Be32(ifo, 2048 + 4), 31u);
    EXPECT_EQ(ifo[2048 + 8 + 12 + 7], 2);
    // A third entry would start at 8 + 24 = 32; its place must stay zero.
    EXPECT_EQ(Bytes(ifo, 2048 + 32, 12), std::vector<uint8_t>(12, 0));
}

TEST(DamagedRecord, ShortHeaderIsNotInterpretedBeyondWhatWasRead) {
    // Only 40 bytes of the record exist: the counts were read, the table offsets were not.
    Disc disc = recorder::TwoTitleSets();
    disc.lastByteOffset = 39;
    disc.placement = Placement::Anchor704;
    Mounted m(disc);
    ASSERT_NE(m.root, nullptr);
    const auto tree = treewalk::Walk(m.root);
    EXPECT_EQ(tree.count("VIDEO_TS/VIDEO_TS.IFO"), 1u);
    EXPECT_EQ(tree.count("VIDEO_TS/VTS_01_0.IFO"), 0u);
    // Two title sets and three titles counted, none read: the Video Manager lists none.
    const std::vector<uint8_t> ifo = m.Ifo();
    // The same three sectors as for an empty record: a disc whose record is cut this short is
    // still mounted, but with no title sets.
    EXPECT_EQ(ifo.size(), 6144u);
    EXPECT_EQ(ifo[63], 0);
    EXPECT_EQ(Be16(ifo, 2048), 0u);
    EXPECT_EQ(Be16(ifo, 4096), 0u);
}

}  // namespace
