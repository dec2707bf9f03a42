// The volume's search for the temporary VMGI, observed through the location extension it
// publishes and through the calls it makes on the fake medium.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tempvmgi/TEMPVMGIFileSystemVolume.h"
#include "tests/support/FakeMedium.h"
#include "tests/support/RecordSectors.h"

namespace {

// The secondary sector reported when no anchor was found: the record came from the fall-back table
// or from a track's end.
constexpr uint64_t kNone = kTarnNoSector;

// An anchor names two candidates for the record. The search tries first, then second, and reports
// second as the secondary sector even when the record turns up elsewhere.
struct Anchor {
    uint64_t sector;
    uint32_t first;
    uint32_t second;
};
struct Record {
    uint64_t sector;
    // Offset of the last byte, so one less than the size: 4095 gives 4096, and 0xFFFFFFFF gives
    // 4294967296, which needs the 64 bits of Expected::size.
    uint32_t lastByteOffset = 4095;
    uint8_t separator = 0x20;
};
struct Expected {
    uint64_t start;
    uint64_t secondary;
    uint64_t size;
};

struct SearchCase {
    std::string name;
    std::optional<uint32_t> mediumType;
    std::vector<FakeMedium::Track> tracks;
    std::vector<Anchor> anchors;
    std::vector<Record> records;
    std::optional<Expected> expected;  // nullopt: nothing found
    // An upper limit, not an exact count. It covers the search alone, without the header read that
    // follows a hit.
    size_t maxSectorReads;
};

std::ostream& operator<<(std::ostream& os, const SearchCase& c) {
    return os << c.name;
}

// Stands above kSearchCases because that table copies it during static initialisation, which runs
// in order of definition within a file.
const std::vector<FakeMedium::Track> kOneTrack = {{0, 100000}};

// An anchor search costs at most 38 reads: 2 anchors, 2 named sectors for each of them and 32
// fall-back sectors. SecondAnchorWinsOverFallback takes 5: 704, its sectors 10 and 11, then 736
// and 2000. A track-end search looks 16 sectors before the end of a track, last track first:
// {2000, 1000} gives 2000 + 1000 - 16 = 2984 and {500, 16} gives 500. Tracks shorter than 16
// sectors cost no read.
const SearchCase kSearchCases[] = {
    {"AnchorAt704NamesAValidRecord",
     kMediumTypeAnchorSearch,
     kOneTrack,
     {{704, 2000, 3000}},
     {{2000, 8191}},
     Expected{2000, 3000, 8192},
     2},
    {"AnchorAt736WhenNoneAt704",
     kMediumTypeAnchorSearch,
     kOneTrack,
     {{736, 2100, 3100}},
     {{2100}},
     Expected{2100, 3100, 4096},
     3},
    {"FirstSectorInvalidSecondValid",
     kMediumTypeAnchorSearch,
     kOneTrack,
     {{704, 2000, 3000}},
     {{3000}},
     Expected{3000, 3000, 4096},
     3},
    {"BothNamedInvalidFallsBackTo1760",
     kMediumTypeAnchorSearch,
     kOneTrack,
     {{704, 2000, 3000}},
     {{1760}},
     Expected{1760, 3000, 4096},
     3 + 2 + 2},
    {"FallbackTableOrder1248Before1280",
     kMediumTypeAnchorSearch,
     kOneTrack,
     {},
     {{1280}, {1248}},
     Expected{1248, kNone, 4096},
     2 + 1},
    {"LastFallbackSector1280",
     kMediumTypeAnchorSearch,
     kOneTrack,
     {},
     {{1280}},
     Expected{1280, kNone, 4096},
     2 + 32},
    {"SecondAnchorWinsOverFallback",
     kMediumTypeAnchorSearch,
     kOneTrack,
     {{704, 10, 11}, {736, 2000, 2001}},
     {{2000}, {1248}},
     Expected{2000, 2001, 4096},
     5},
    {"SeparatorNotSpaceIsRejected",
     kMediumTypeAnchorSearch,
     kOneTrack,
     {{704, 2000, 3000}},
     {{2000, 4095, 0x00}},
     std::nullopt,
     38},
    {"LengthTwoToTheThirtySecond",
     kMediumTypeAnchorSearch,
     kOneTrack,
     {{704, 2000, 3000}},
     {{2000, 0xFFFFFFFF}},
     Expected{2000, 3000, 4294967296ull},
     2},
    {"NoRecordAtAllReadsAtMost38Sectors",
     kMediumTypeAnchorSearch,
     kOneTrack,
     {{704, 2000, 3000}, {736, 2001, 3001}},
     {},
     std::nullopt,
     38},
    {"AnchorSearchOnATrackOf2352ByteSectorsReadsNothing",
     kMediumTypeAnchorSearch,
     {{0, 100000, 2352}},
     {},
     {},
     std::nullopt,
     0},
    {"NoTracksReadsNothing", kMediumTypeAnchorSearch, {}, {}, {}, std::nullopt, 0},
    {"TrackEndLastTrackWins",
     0u,
     {{0, 1000}, {1000, 1000}, {2000, 1000}},
     {},
     {{984}, {1984}, {2984}},
     Expected{2984, kNone, 4096},
     1},
    {"TrackEndShortTracksSkipped",
     0u,
     {{0, 1000}, {1000, 15}, {1015, 0}},
     {},
     {{984}},
     Expected{984, kNone, 4096},
     1},
    {"TrackEndTrackOfExactly16Sectors",
     0u,
     {{500, 16}},
     {},
     {{500}},
     Expected{500, kNone, 4096},
     1},
    {"TrackEndEarlierTrackWhenLastHasNone",
     0u,
     {{0, 1000}, {1000, 1000}},
     {},
     {{984}},
     Expected{984, kNone, 4096},
     2},
    {"NoMediumExtensionMeansTrackEnd",
     std::nullopt,
     {{0, 1000}},
     {{704, 984, 0}},
     {{984}},
     Expected{984, kNone, 4096},
     1},
    {"OtherMediumTypeIgnoresAnchors",
     0x08000002u,
     kOneTrack,
     {{704, 2000, 3000}},
     {{2000}},
     std::nullopt,
     1},
};

class Search : public testing::TestWithParam<SearchCase> {};

TEST_P(Search, FindsTheRecordWhereExpected) {
    const SearchCase& c = GetParam();
    FakeMedium medium;
    medium.SetMediumType(c.mediumType);
    for (const auto& t : c.tracks)
        medium.AddTrack(t);
    for (const auto& a : c.anchors)
        medium.Write(a.sector, recorder::AnchorSector(a.first, a.second));
    for (const auto& r : c.records)
        medium.Write(r.sector, recorder::RecordHeaderSector(r.lastByteOffset, r.separator));

    // The constructor runs the whole search, so the medium must have its type, tracks and sectors
    // before this line. It is declared first and so outlives the volume.
    CTEMPVMGIFileSystemVolume volume(&medium, 0);

    auto* found = volume.FindExtension(TarnFSExt_TEMPVMGILocation);
    if (!c.expected) {
        EXPECT_EQ(found, nullptr);
        EXPECT_EQ(volume.GetExtensionCount(), 0u);
    } else {
        ASSERT_NE(found, nullptr);
        // The cast checks that the object behind the type code really has the location interface.
        auto* location = dynamic_cast<ITarnFSExtTEMPVMGILocation*>(found);
        ASSERT_NE(location, nullptr);
        EXPECT_EQ(location->GetType(), TarnFSExt_TEMPVMGILocation);
        EXPECT_EQ(location->GetStartSector(), c.expected->start);
        EXPECT_EQ(location->GetSecondarySector(), c.expected->secondary);
        EXPECT_EQ(location->GetSize(), c.expected->size);
    }
    // Once found, the record's header is read too: one more read of one sector (the records
    // here count no title sets and no titles).
    EXPECT_LE(medium.CountCalls(FakeMedium::Slot::ReadSectors),
              c.maxSectorReads + (c.expected ? 1 : 0));
    for (const auto& call : medium.Log()) {
        if (call.slot == FakeMedium::Slot::ReadSectors) {
            EXPECT_EQ(call.count, 1u);
        }
    }
    // Content exactly when the record was found.
    EXPECT_EQ(volume.GetRootEntry() != nullptr, c.expected.has_value());
    EXPECT_STREQ(volume.GetName(), L"TEMPVMGI");
    EXPECT_EQ(volume.GetVolumeType(), 2);
}

// The case name becomes part of the test name, so it must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Locator, Search, testing::ValuesIn(kSearchCases),
                         [](const auto& info) { return info.param.name; });

// With no anchor and no record the search runs to its end, so the log shows the full order: both
// anchors, then 16 pairs of sectors 512 apart. Each pair lies 32 sectors below the one before,
// from 1248 and 1760 down to 768 and 1280.
TEST(Locator, AnchorSearchProbesFallbackSectorsInTableOrder) {
    FakeMedium medium(100000);
    CTEMPVMGIFileSystemVolume volume(&medium, 0);
    const std::vector<uint64_t> expected = {704,  736,  1248, 1760, 1216, 1728, 1184, 1696, 1152,
                                            1664, 1120, 1632, 1088, 1600, 1056, 1568, 1024, 1536,
                                            992,  1504, 960,  1472, 928,  1440, 896,  1408, 864,
                                            1376, 832,  1344, 800,  1312, 768,  1280};
    EXPECT_EQ(medium.ReadSectorsStarts(), expected);
}

// A candidate beyond the track is passed over without ending the search. Of the 32 fall-back
// sectors, 24 lie at 1024 or above and drop out; 8 remain besides the two anchors.
TEST(Locator, SectorsOutsideEveryTrackAreNeverRead) {
    // The fall-back sectors from 1024 on lie beyond the track's end.
    FakeMedium medium(1000);
    CTEMPVMGIFileSystemVolume volume(&medium, 0);
    for (uint64_t sector : medium.ReadSectorsStarts())
        EXPECT_LT(sector, 1000u);
    // 704, 736, then 992, 960, ..., 768.
    EXPECT_EQ(medium.CountCalls(FakeMedium::Slot::ReadSectors), 10u);
}

// Neither kind of failure ends the search: with both named sectors lost it goes on to 1248, the
// first fall-back sector. The anchor itself was read, so its second sector, 3000, is still
// reported.
TEST(Locator, FailedAndShortReadsMakeTheCandidateFail) {
    FakeMedium medium(100000);
    medium.Write(704, recorder::AnchorSector(2000, 3000));
    medium.Write(2000, recorder::RecordHeaderSector(4095));
    medium.Write(1248, recorder::RecordHeaderSector(8191));
    medium.FailAt(2000, 5);  // the named record cannot be read
    medium.ShortAt(3000);    // the second copy comes back with no sector
    CTEMPVMGIFileSystemVolume volume(&medium, 0);
    auto* location =
        dynamic_cast<ITarnFSExtTEMPVMGILocation*>(volume.FindExtension(TarnFSExt_TEMPVMGILocation));
    ASSERT_NE(location, nullptr);
    EXPECT_EQ(location->GetStartSector(), 1248u);
    EXPECT_EQ(location->GetSecondarySector(), 3000u);
    EXPECT_EQ(location->GetSize(), 8192u);
}

// Both sectors lie in the second track, as the first holds only 0 to 99. The counts are exact, so
// keeping the track list between reads would fail here.
TEST(Locator, EveryReadWalksTheTrackListAfresh) {
    FakeMedium medium;
    medium.AddTrack({0, 100});
    medium.AddTrack({100, 100000});
    medium.Write(704, recorder::AnchorSector(2000, 3000));
    medium.Write(2000, recorder::RecordHeaderSector(4095));
    CTEMPVMGIFileSystemVolume volume(&medium, 0);
    // Two search reads (anchor, record), each asking for the count and describing both tracks;
    // then the record's header, read through a file handle, which asks for neither.
    EXPECT_EQ(medium.CountCalls(FakeMedium::Slot::ReadSectors), 3u);
    EXPECT_EQ(medium.CountCalls(FakeMedium::Slot::GetTrackCount), 2u);
    EXPECT_EQ(medium.CountCalls(FakeMedium::Slot::GetTrackInfo), 4u);
}

// Without a description a track has neither bounds to test a sector against nor an end to count
// back from, so both kinds of search finish without a read.
TEST(Locator, TrackTheHostCannotDescribeHoldsNoSector) {
    FakeMedium medium;
    medium.AddTrack({0, 100000});
    medium.AddTrack({100000, 1000});
    medium.SetNullTrackInfo(0);
    medium.SetNullTrackInfo(1);
    medium.Write(704, recorder::AnchorSector(2000, 3000));
    medium.Write(2000, recorder::RecordHeaderSector(4095));
    CTEMPVMGIFileSystemVolume anchorVolume(&medium, 0);
    EXPECT_EQ(anchorVolume.FindExtension(TarnFSExt_TEMPVMGILocation), nullptr);
    EXPECT_EQ(medium.CountCalls(FakeMedium::Slot::ReadSectors), 0u);

    medium.SetMediumType(0);
    medium.ClearLog();
    CTEMPVMGIFileSystemVolume trackEndVolume(&medium, 0);
    EXPECT_EQ(trackEndVolume.FindExtension(TarnFSExt_TEMPVMGILocation), nullptr);
    EXPECT_EQ(medium.CountCalls(FakeMedium::Slot::ReadSectors), 0u);
}

// Start plus length of the first track exceeds a signed 64-bit number, and such an overflow is
// undefined in C++. The second track lies wholly below sector 0, from -100 to -51. Neither may
// yield a record.
TEST(Locator, HostileTrackTableDoesNotOverflow) {
    FakeMedium medium;
    medium.SetMediumType(0);
    medium.AddTrack({INT64_MAX - 4, INT64_MAX});
    medium.AddTrack({-100, 50});
    CTEMPVMGIFileSystemVolume volume(&medium, 0);
    EXPECT_EQ(volume.FindExtension(TarnFSExt_TEMPVMGILocation), nullptr);
}

// Construction must succeed without a medium: the volume keeps its name and is merely empty.
TEST(Locator, NullBlockAccessFindsNothing) {
    CTEMPVMGIFileSystemVolume volume(nullptr, 0);
    EXPECT_EQ(volume.GetExtensionCount(), 0u);
    EXPECT_EQ(volume.GetRootEntry(), nullptr);
    EXPECT_STREQ(volume.GetName(), L"TEMPVMGI");
}

}  // namespace
