// The record written from found title sets, and the overlay that offers it: the limits of what
// a record holds, the track it adds, and the medium's failures passed on as they are.
#include "host/scan/ScanRecord.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "tempvmgi/RecordLayout.h"
#include "tests/scan/MemoryMedium.h"

namespace {

// A title set of titles titles at sector first: 1 sector of information file, 10 of title video
// objects, 1 of backup.
FoundTitleSet SetAt(uint64_t first, size_t titles) {
    // Both copies are read from their own places here, as in an undamaged set.
    FoundTitleSet set;
    set.firstSector = set.informationSector = first;
    set.backupSector = set.backupCopySector = first + 11;
    // These addresses count from the set's first sector. A last sector of 11 makes the set 12
    // sectors long; with first at 1012 the information file is 1012, the video objects are 1013 to
    // 1022 and the backup is 1023.
    set.mat.VTS_LSN.Set(11);
    set.mat.VTSI_LSN.Set(0);
    set.mat.VTSTT_VOBS_SA.Set(1);
    // One entry for each title, with one chapter in each.
    set.chapters.assign(titles, 1);
    return set;
}

// Copying the bytes out avoids reading the header through a cast pointer, which would depend on
// the buffer's alignment.
TempVMGIHeader HeaderOf(const std::vector<uint8_t>& record) {
    TempVMGIHeader header;
    std::memcpy(&header, record.data(), sizeof header);
    return header;
}

TEST(ScanRecord, HoldsNoMoreThanDvdVideoDoes) {
    struct Case {
        const char* name;
        size_t sets;
        size_t titlesEach;
        size_t recordedSets;
        size_t recordedTitles;
    };
    // A set is recorded whole or not at all. With three sets of 40 titles the first two make 80
    // and the third would make 120, past 99, so it is left out and not cut down to 19.
    const Case cases[] = {
        {"one set", 1, 3, 1, 3},
        {"99 sets of one title", 99, 1, 99, 99},
        {"100 sets: the last left out", 100, 1, 99, 99},
        {"titles past 99: the set that would pass them left out", 3, 40, 2, 80},
        {"a set of 99 titles", 1, 99, 1, 99},
    };
    for (const Case& c : cases) {
        // The sets are placed 12 sectors apart, which is the length of one, so they follow each
        // other without a gap or an overlap.
        std::vector<FoundTitleSet> sets;
        for (size_t n = 0; n < c.sets; ++n)
            sets.push_back(SetAt(1000 + 12 * n, c.titlesEach));
        EXPECT_EQ(RecordedTitleSets(sets), c.recordedSets) << c.name;
        const std::vector<uint8_t> record = RecordFor(sets);
        const TempVMGIHeader header = HeaderOf(record);
        EXPECT_EQ(header.vtsCount, c.recordedSets) << c.name;
        EXPECT_EQ(header.titleCount, c.recordedTitles) << c.name;
        // The offset is that of the last byte, so one more gives the record's size.
        EXPECT_EQ(header.lastByteOffset.Get() + 1u, record.size()) << c.name;
        EXPECT_EQ(header.titleTableOffset.Get() % 512, 0u) << c.name;
        // The title table is the last part of the record, with nothing behind it.
        EXPECT_EQ(header.titleTableOffset.Get() + c.recordedTitles * sizeof(TempVMGITitleRecord),
                  record.size())
            << c.name;
        // Whatever the sets, the record fits where the track-end search reads it.
        MemoryMedium medium(100);
        EXPECT_NO_THROW(RecordOverlay(medium, record)) << c.name;
    }
}

TEST(ScanRecord, TitlesNumberedInDiscOrder) {
    const std::vector<uint8_t> record = RecordFor({SetAt(1000, 2), SetAt(1012, 1)});
    const TempVMGIHeader header = HeaderOf(record);
    // Each pair is the title set and the title's number within it. That second number starts again
    // at 1 with each set, while the row is the title's number on the disc.
    const uint8_t expected[3][2] = {{1, 1}, {1, 2}, {2, 1}};
    for (size_t t = 0; t < 3; ++t) {
        TempVMGITitleRecord title;
        std::memcpy(&title, record.data() + header.titleTableOffset.Get() + t * sizeof title,
                    sizeof title);
        EXPECT_EQ(title.vtsNumber, expected[t][0]) << "title " << t + 1;
        EXPECT_EQ(title.vtsTitleNumber, expected[t][1]) << "title " << t + 1;
    }
    TempVMGIVTSRecord second;
    // Adding the size of one entry skips the first set's record and reaches the second's.
    std::memcpy(&second, record.data() + header.vtsTableOffset.Get() + sizeof second,
                sizeof second);
    EXPECT_EQ(second.ifoStartSector.Get(), 1012u);
    EXPECT_EQ(second.titleVobStartSector.Get(), 1013u);
    // The length comes from the sectors between the information file and the backup: 1023 - 1013 =
    // 10.
    EXPECT_EQ(second.titleVobSectors.Get(), 10u);
    EXPECT_EQ(second.bupStartSector.Get(), 1023u);
}

TEST(RecordOverlay, AddsTheRecordsTrackAndPassesTheMediumsFailuresOn) {
    MemoryMedium medium(100);
    // Each sector begins with its own number, so the bytes read show which sector they came from.
    for (uint64_t s = 0; s < 100; ++s)
        medium.Sector(s)[0] = static_cast<uint8_t>(s);
    medium.failing = {40};
    const std::vector<uint8_t> record = RecordFor({SetAt(10, 1)});
    RecordOverlay overlay(medium, record);

    ASSERT_EQ(overlay.Tracks().size(), 2u);
    // The medium's sectors are 0 to 99, so the added track begins at 100, right behind them.
    EXPECT_EQ(overlay.Tracks()[1].firstSector, 100);
    EXPECT_EQ(overlay.Tracks()[1].sectorCount, kTempVMGITrackEndDistance);
    EXPECT_EQ(overlay.RecordSector(), 100u);
    // The size stays that of the medium, although the added track reaches past it.
    EXPECT_EQ(overlay.SizeBytes(), medium.SizeBytes());

    std::vector<uint8_t> bytes(kTempVMGITrackEndDistance * kTarnSectorSize);
    uint64_t got = 0;
    ASSERT_EQ(overlay.ReadSectors(bytes.data(), 100, kTempVMGITrackEndDistance, &got), 0u);
    EXPECT_EQ(got, static_cast<uint64_t>(kTempVMGITrackEndDistance));
    // The record lies at the start of its track, and the zeros checked next fill the remainder.
    EXPECT_TRUE(std::equal(record.begin(), record.end(), bytes.begin()));
    EXPECT_TRUE(std::all_of(bytes.begin() + static_cast<long>(record.size()), bytes.end(),
                            [](uint8_t b) { return b == 0; }));

    // An ordinary read reaches the medium: of sectors 30 to 34 the fourth is 33.
    ASSERT_EQ(overlay.ReadSectors(bytes.data(), 30, 5, &got), 0u);
    EXPECT_EQ(bytes[3 * kTarnSectorSize], 33);

    // A read across the failing sector fails as the medium's read failed, and both say why.
    EXPECT_EQ(overlay.ReadSectors(bytes.data(), 38, 4, &got), HostBlockAccess::kStatusReadError);
    // The read covers 38 to 41. The failure names sector 40, which could not be read, and not 38,
    // where the read began.
    EXPECT_EQ(overlay.LastFailure().kind, SectorFailure::Kind::ReadError);
    EXPECT_EQ(overlay.LastFailure().sector, 40u);
    EXPECT_EQ(medium.LastFailure().sector, 40u);
    // Past the record's track nothing lies.
    EXPECT_EQ(overlay.ReadSectors(bytes.data(), 116, 1, &got),
              HostBlockAccess::kStatusOutsideImage);
}

}  // namespace
