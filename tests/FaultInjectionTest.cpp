// A host whose reads fail: failed and short reads at chosen sectors of a recorder's disc, seen
// through the plug-in's exports. The search goes on with the next candidate, a record that
// breaks off keeps what was read before, and a title object read through a failing sector keeps
// its position and reads on once the fault is gone.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "plugin/PluginExports.h"
#include "tempvmgi/TarnFSExtTEMPVMGILocation.h"
#include "tests/support/FakeMedium.h"
#include "tests/support/RecordSectors.h"
#include "tests/support/RecorderDisc.h"
#include "tests/support/TreeWalk.h"

namespace {

using recorder::Disc;
using recorder::Placement;
using recorder::TitleSet;

constexpr uint32_t kHostStatus = 5;

enum class Fault { Fail, Short };

// Faults that can be taken away again, as a drive's are when the disc is cleaned or the read is
// retried later.
class FaultyMedium : public FakeMedium {
public:
    void Inject(uint64_t sector, Fault fault) { m_faults[sector] = fault; }
    void FailEverything() { m_failEverything = true; }
    void Heal() {
        m_faults.clear();
        m_failEverything = false;
    }

    uint32_t ReadSectors(void* buffer, uint64_t firstSector, uint64_t sectorCount,
                         uint64_t* sectorsRead) override {
        if (m_failEverything)
            return kHostStatus;
        for (uint64_t i = 0; i < sectorCount; ++i) {
            auto it = m_faults.find(firstSector + i);
            if (it == m_faults.end())
                continue;
            if (it->second == Fault::Fail)
                return kHostStatus;
            // Short: the sectors before the faulty one, nothing from it on.
            if (i == 0) {
                *sectorsRead = 0;
                return 0;
            }
            return FakeMedium::ReadSectors(buffer, firstSector, i, sectorsRead);
        }
        return FakeMedium::ReadSectors(buffer, firstSector, sectorCount, sectorsRead);
    }

private:
    std::map<uint64_t, Fault> m_faults;
    bool m_failEverything = false;
};

std::vector<uint8_t> Padded(const Disc& disc) {
    std::vector<uint8_t> bytes = recorder::RecordBytes(disc);
    bytes.resize((bytes.size() + 2047) / 2048 * 2048, 0);
    return bytes;
}

struct Mounted {
    TarnPtr<ITarnMediumDriver> driver;
    ITarnFileSystemVolume* volume = nullptr;
    ITarnFileSystemEntry* root = nullptr;

    explicit Mounted(FaultyMedium& medium) {
        driver.reset(TarnFileSystemDriver_Create(&medium, 0));
        if (driver && driver->GetVolumeCount() == 1)
            volume = driver->GetVolume(0);
        if (volume != nullptr)
            root = volume->GetRootEntry();
    }
    uint64_t StartSector() {
        auto* location = static_cast<ITarnFSExtTEMPVMGILocation*>(
            volume != nullptr ? volume->FindExtension(TarnFSExt_TEMPVMGILocation) : nullptr);
        return location != nullptr ? location->GetStartSector() : kTarnNoSector;
    }
};

// --- recognition ----------------------------------------------------------------------------

// The record at 1900, named by anchors at 704 and 736.
void TwoAnchors(FaultyMedium& medium) {
    Disc disc = recorder::TwoTitleSets();
    disc.placement = Placement::Anchor704;
    disc.recordSector = 1900;
    recorder::LayOut(disc, medium);
    medium.Write(736, recorder::AnchorSector(1900, 1950));
}

// The anchor at 704 names the record at 1900 and a second copy at 1950.
void AnchorWithSecondCopy(FaultyMedium& medium) {
    Disc disc = recorder::TwoTitleSets();
    disc.placement = Placement::Anchor704;
    disc.recordSector = 1900;
    disc.secondRecordSector = 1950;
    disc.secondCopy = true;
    recorder::LayOut(disc, medium);
}

// No anchor; the record at the first fall-back sector, 1248, and again at the second, 1760.
void TwoFallBacks(FaultyMedium& medium) {
    Disc disc = recorder::TwoTitleSets();
    disc.placement = Placement::FallBack;
    disc.recordSector = 1248;
    recorder::LayOut(disc, medium);
    medium.Write(1760, Padded(disc));
}

// Medium type 0, two tracks, a record 16 sectors before the end of each.
void TwoTrackEnds(FaultyMedium& medium) {
    Disc disc = recorder::TwoTitleSets();
    disc.placement = Placement::TrackEnd;
    recorder::LayOut(disc, medium);
    const int64_t end = medium.Tracks().front().sectorCount;
    medium.AddTrack({end, 100});
    medium.Write(static_cast<uint64_t>(end + 100 - 16), Padded(disc));
}

struct RecognitionCase {
    const char* name;
    void (*layOut)(FaultyMedium&);
    std::vector<std::pair<uint64_t, Fault>> faults;
    uint64_t expectedStart;  // all ones: the medium is declined
};

// The records of TwoTrackEnds: 16 sectors before the end of the first track and of the second.
const uint64_t kTrackEndFirst =
    static_cast<uint64_t>(recorder::TrackSectors(recorder::TwoTitleSets()) - 16);
const uint64_t kTrackEndSecond = kTrackEndFirst + 100;

const RecognitionCase kRecognitionCases[] = {
    {"AnchorAt704FailsAnchorAt736Names", TwoAnchors, {{704, Fault::Fail}}, 1900},
    {"AnchorAt704ShortAnchorAt736Names", TwoAnchors, {{704, Fault::Short}}, 1900},
    {"BothAnchorsFailFallBacksFindNothing",
     TwoAnchors,
     {{704, Fault::Fail}, {736, Fault::Short}},
     kTarnNoSector},
    {"RecordFailsSecondCopyFound", AnchorWithSecondCopy, {{1900, Fault::Fail}}, 1950},
    {"RecordShortSecondCopyFound", AnchorWithSecondCopy, {{1900, Fault::Short}}, 1950},
    {"FirstFallBackFailsSecondFound", TwoFallBacks, {{1248, Fault::Fail}}, 1760},
    {"FirstFallBackShortSecondFound", TwoFallBacks, {{1248, Fault::Short}}, 1760},
    {"LastTrackEndFailsFirstTrackEndFound",
     TwoTrackEnds,
     {{kTrackEndSecond, Fault::Fail}},
     kTrackEndFirst},
    {"BothTrackEndsFail",
     TwoTrackEnds,
     {{kTrackEndSecond, Fault::Fail}, {kTrackEndFirst, Fault::Short}},
     kTarnNoSector},
};

class RecognitionTest : public testing::TestWithParam<RecognitionCase> {};

TEST_P(RecognitionTest, SearchGoesOnWithTheNextCandidate) {
    const RecognitionCase& c = GetParam();
    FaultyMedium medium;
    c.layOut(medium);
    for (const auto& [sector, fault] : c.faults)
        medium.Inject(sector, fault);

    Mounted m(medium);
    if (c.expectedStart == kTarnNoSector) {
        EXPECT_EQ(m.driver, nullptr);
        return;
    }
    ASSERT_NE(m.root, nullptr);
    EXPECT_EQ(m.StartSector(), c.expectedStart);
    // The whole tree of the record found.
    const auto tree = treewalk::Walk(m.root);
    EXPECT_EQ(tree.count("VIDEO_TS/VTS_02_0.BUP"), 1u);
    EXPECT_EQ(tree.at("VIDEO_TS/VTS_01_1.VOB").startSector, 2005u);
}

INSTANTIATE_TEST_SUITE_P(Faults, RecognitionTest, testing::ValuesIn(kRecognitionCases),
                         [](const testing::TestParamInfo<RecognitionCase>& info) {
                             return std::string(info.param.name);
                         });

// Fourteen title sets: the records of the first twelve fill the record's first sector, the
// rest and the title records lie in its second.
class BrokenRecordTest : public testing::TestWithParam<Fault> {};

TEST_P(BrokenRecordTest, TitleSetsReadBeforeTheFaultAreKept) {
    Disc disc;
    for (uint32_t i = 0; i < 14; ++i)
        disc.titleSets.push_back(TitleSet::BackToBack(2000 + 40 * i, 2, 0, 30));
    disc.titles = {{1, 1, 0x3C, 1}, {14, 1, 0x3C, 1}};
    disc.placement = Placement::FallBack;
    FaultyMedium medium;
    recorder::LayOut(disc, medium);
    medium.Inject(disc.recordSector + 1, GetParam());

    Mounted m(medium);
    ASSERT_NE(m.root, nullptr);
    const auto tree = treewalk::Walk(m.root);
    EXPECT_EQ(tree.count("VIDEO_TS/VTS_12_0.BUP"), 1u);
    EXPECT_EQ(tree.count("VIDEO_TS/VTS_13_0.IFO"), 0u);
    EXPECT_EQ(tree.count("VIDEO_TS/VTS_14_0.IFO"), 0u);
    // The Video Manager is still made, and both its files read whole.
    bool ok = false;
    const auto ifo = treewalk::ReadAll(treewalk::Find(m.root, "VIDEO_TS/VIDEO_TS.IFO"), 4096, &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(ifo.size(), tree.at("VIDEO_TS/VIDEO_TS.IFO").size);
    EXPECT_EQ(ifo, treewalk::ReadAll(treewalk::Find(m.root, "VIDEO_TS/VIDEO_TS.BUP"), 4096));
}

INSTANTIATE_TEST_SUITE_P(Faults, BrokenRecordTest, testing::Values(Fault::Fail, Fault::Short),
                         [](const testing::TestParamInfo<Fault>& info) {
                             return std::string(info.param == Fault::Fail ? "Fail" : "Short");
                         });

// --- reading a title object -------------------------------------------------------------------

struct ReadCase {
    const char* name;
    const char* file;
    int64_t chunk;
    int64_t startPosition;
    uint64_t faultSector;  // counted from the file's first sector
    Fault fault;
};

const ReadCase kReadCases[] = {
    {"FailInTheMiddle", "VTS_01_1.VOB", 4096, 0, 10, Fault::Fail},
    {"FailUnalignedChunks", "VTS_01_1.VOB", 3000, 100, 17, Fault::Fail},
    {"FailAtTheFirstSector", "VTS_01_1.VOB", 2048, 0, 0, Fault::Fail},
    {"FailAtTheLastSector", "VTS_01_1.VOB", 8192, 0, 39, Fault::Fail},
    {"FailInTheSecondPiece", "VTS_01_2.VOB", 5000, 0, 1, Fault::Fail},
    {"ShortInTheMiddle", "VTS_01_1.VOB", 6144, 100, 10, Fault::Short},
    {"ShortAtTheFirstSector", "VTS_01_1.VOB", 4096, 0, 0, Fault::Short},
    {"ShortAtTheLastSector", "VTS_01_1.VOB", 3000, 0, 39, Fault::Short},
    {"ShortInTheSecondPiece", "VTS_01_2.VOB", 4096, 1000, 2, Fault::Short},
};

class TitleObjectFaultTest : public testing::TestWithParam<ReadCase> {};

TEST_P(TitleObjectFaultTest, PositionHoldsAndTheRestReadsOnceTheFaultIsGone) {
    const ReadCase& c = GetParam();
    // One title set whose title objects make a full piece and a second one of 40 sectors.
    Disc disc;
    disc.titleSets.push_back(TitleSet::BackToBack(2000, 2, 0, 524287 + 40));
    disc.titles = {{1, 1, 0x3C, 1}};
    FaultyMedium medium;
    recorder::LayOut(disc, medium);
    Mounted m(medium);
    ASSERT_NE(m.root, nullptr);
    // VTS_01_1.VOB is read only in its first 40 sectors.
    ITarnFileSystemEntry* file = treewalk::Find(m.root, std::string("VIDEO_TS/") + c.file);
    ASSERT_NE(file, nullptr);
    const uint64_t first = file->GetStartSector();
    const int64_t end = std::min<int64_t>(static_cast<int64_t>(file->GetSize()), 40 * 2048);
    std::vector<uint8_t> expected;
    for (uint64_t s = 0; s < 40; ++s) {
        const std::vector<uint8_t> bytes = medium.SectorBytes(first + s);
        expected.insert(expected.end(), bytes.begin(), bytes.end());
    }

    ITarnFileSystemFileHandle* raw = nullptr;
    ASSERT_EQ(file->OpenFile(&raw), kTarnFSOk);
    TarnPtr<ITarnFileSystemFileHandle> handle(raw);
    ASSERT_EQ(handle->Seek(c.startPosition, kTarnFSSeekSet), c.startPosition);
    medium.Inject(first + c.faultSector, c.fault);

    const int64_t faultByte = static_cast<int64_t>(c.faultSector) * 2048;
    std::vector<uint8_t> chunk(static_cast<size_t>(c.chunk));
    int64_t position = c.startPosition;
    bool stopped = false;
    while (position < end) {
        const int64_t want = std::min(c.chunk, end - position);
        const int64_t got = handle->Read(chunk.data(), want);
        if (c.fault == Fault::Fail && position + want > faultByte) {
            // The read that touches the faulty sector: nothing comes, the host's status stays,
            // the position does not move.
            EXPECT_EQ(got, 0) << "at " << position;
            EXPECT_EQ(handle->GetLastError(), kHostStatus);
            EXPECT_EQ(handle->Seek(0, kTarnFSSeekCurrent), position);
            stopped = true;
            break;
        }
        if (c.fault == Fault::Short && position + want > faultByte) {
            // The sectors before the faulty one come; the read then stands at the fault.
            EXPECT_EQ(got, std::max<int64_t>(faultByte - position, 0)) << "at " << position;
            EXPECT_EQ(handle->GetLastError(), kTarnFSOk);
            ASSERT_GE(got, 0);
            EXPECT_TRUE(
                std::equal(chunk.begin(), chunk.begin() + got, expected.begin() + position));
            position += got;
            EXPECT_EQ(handle->Seek(0, kTarnFSSeekCurrent), position);
            EXPECT_EQ(position, std::max(faultByte, c.startPosition));
            EXPECT_EQ(handle->Read(chunk.data(), want), 0);
            EXPECT_EQ(handle->Seek(0, kTarnFSSeekCurrent), position);
            stopped = true;
            break;
        }
        ASSERT_EQ(got, want) << "at " << position;
        EXPECT_TRUE(std::equal(chunk.begin(), chunk.begin() + got, expected.begin() + position));
        position += got;
    }
    ASSERT_TRUE(stopped) << "the fault was never reached";

    // The fault is gone: the rest of the file's first 40 sectors reads from where it stood.
    medium.Heal();
    std::vector<uint8_t> rest;
    while (position < end) {
        const int64_t got = handle->Read(chunk.data(), std::min(c.chunk, end - position));
        ASSERT_GT(got, 0) << "at " << position;
        rest.insert(rest.end(), chunk.begin(), chunk.begin() + got);
        position += got;
    }
    EXPECT_EQ(handle->GetLastError(), kTarnFSOk);
    const size_t from = static_cast<size_t>(end) - rest.size();
    EXPECT_TRUE(std::equal(rest.begin(), rest.end(), expected.begin() + static_cast<long>(from)));
}

INSTANTIATE_TEST_SUITE_P(Faults, TitleObjectFaultTest, testing::ValuesIn(kReadCases),
                         [](const testing::TestParamInfo<ReadCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(MemoryFileFaultTest, VideoManagerReadsWhenTheMediumFailsAfterMounting) {
    FaultyMedium medium;
    recorder::LayOut(recorder::TwoTitleSets(), medium);
    Mounted m(medium);
    ASSERT_NE(m.root, nullptr);
    medium.FailEverything();
    for (const char* name : {"VIDEO_TS/VIDEO_TS.IFO", "VIDEO_TS/VIDEO_TS.BUP"}) {
        bool ok = false;
        const auto bytes = treewalk::ReadAll(treewalk::Find(m.root, name), 1000, &ok);
        EXPECT_TRUE(ok) << name;
        EXPECT_EQ(bytes.size(), 6144u) << name;
    }
    // A disc-mapped file does see the fault.
    ITarnFileSystemFileHandle* raw = nullptr;
    ASSERT_EQ(treewalk::Find(m.root, "VIDEO_TS/VTS_01_0.IFO")->OpenFile(&raw), kTarnFSOk);
    TarnPtr<ITarnFileSystemFileHandle> handle(raw);
    std::vector<uint8_t> buffer(2048);
    EXPECT_EQ(handle->Read(buffer.data(), 2048), 0);
    EXPECT_EQ(handle->GetLastError(), kHostStatus);
}

}  // namespace
