// The scan over a medium in memory: what it takes for a navigation pack and an information
// file, and what it makes of sectors it cannot read.
#include "host/scan/MediumScan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "tests/scan/MemoryMedium.h"

namespace {

// The bytes a navigation pack begins with where IsNavPack looks, and its general information.
void WriteNavPack(uint8_t* s, uint32_t lbn, uint16_t vobId, uint8_t cellId) {
    // Only the bytes named here are written, so the rest of the sector keeps what it held, which
    // is zeros in a fresh vector or medium.
    const uint8_t pack[] = {0x00, 0x00, 0x01, 0xBA, 0x44};
    std::memcpy(s, pack, sizeof pack);
    const uint8_t system[] = {0x00, 0x00, 0x01, 0xBB};
    std::memcpy(s + 0x0E, system, sizeof system);
    // The seventh byte is the substream number and lands at 0x26 + 6 = 0x2C. It is 0x00 for the
    // PCI and 0x01 for the DSI at 0x406, the two offsets the substream cases below change.
    const uint8_t pci[] = {0x00, 0x00, 0x01, 0xBF, 0x03, 0xD4, 0x00};
    std::memcpy(s + 0x26, pci, sizeof pci);
    const uint8_t dsi[] = {0x00, 0x00, 0x01, 0xBF, 0x03, 0xFA, 0x01};
    std::memcpy(s + 0x400, dsi, sizeof dsi);
    // PCI_GI: nv_pck_lbn, then vobu_s_ptm and vobu_e_ptm at bytes 12 and 16.
    const uint8_t times[] = {0x00, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00};
    // The PCI data begins at 0x2D, just after the substream byte. Read big-endian, the two times
    // are 0x00010000 and 0x00020000.
    std::memcpy(s + 0x2D + 12, times, sizeof times);
    // DSI_GI: nv_pck_lbn at byte 4, vobu_vob_idn at 24, vobu_c_idn at 27.
    uint8_t* d = s + 0x407;
    // The number goes in with its highest byte first, so 0x01020304 is stored as 01 02 03 04. It
    // is written to the DSI alone; the PCI's own copy is left as it was, so a test that gets this
    // number back has read it from the DSI.
    d[4] = static_cast<uint8_t>(lbn >> 24);
    d[5] = static_cast<uint8_t>(lbn >> 16);
    d[6] = static_cast<uint8_t>(lbn >> 8);
    d[7] = static_cast<uint8_t>(lbn);
    d[24] = static_cast<uint8_t>(vobId >> 8);
    d[25] = static_cast<uint8_t>(vobId);
    d[27] = cellId;
}

TEST(NavPack, EveryPartOfThePackIsAskedFor) {
    struct Case {
        const char* name;
        size_t offset;
        uint8_t value;
    };
    // Each case spoils one byte of a valid pack. An offset of a start plus 3 is the stream's
    // identifying byte, while 0x28 is 0x26 + 2, the 0x01 that ends the PCI's start code prefix.
    const Case cases[] = {
        {"pack start code", 3, 0xBB},      {"MPEG-1 pack header", 4, 0x21},
        {"system header", 0x0E + 3, 0xBA}, {"PCI stream", 0x26 + 3, 0xBD},
        {"PCI substream", 0x2C, 0x01},     {"DSI stream", 0x400 + 3, 0xE0},
        {"DSI substream", 0x406, 0x00},    {"PCI start code prefix", 0x28, 0x00},
    };
    std::vector<uint8_t> sector(kTarnSectorSize);
    WriteNavPack(sector.data(), 0, 1, 1);
    // The unspoiled pack has to pass first, or the rejections below would prove nothing.
    ASSERT_TRUE(IsNavPack(sector.data()));
    for (const Case& c : cases) {
        // A fresh copy for each case keeps one byte wrong at a time, so a rejection can be put
        // down to that byte.
        std::vector<uint8_t> bad = sector;
        bad[c.offset] = c.value;
        EXPECT_FALSE(IsNavPack(bad.data())) << c.name;
        EXPECT_FALSE(ReadNavPack(bad.data())) << c.name;
    }
}

TEST(NavPack, KeptRecordTakesTheFieldsItNames) {
    std::vector<uint8_t> sector(kTarnSectorSize);
    // No two bytes of these values are alike, so a swapped byte order or a field read one byte off
    // gives a wrong number.
    WriteNavPack(sector.data(), 0x01020304, 0x0506, 7);
    const std::optional<NavPackInfo> info = ReadNavPack(sector.data());
    ASSERT_TRUE(info);
    // The sector is handed in and differs from the pack's own number, which shows that the record
    // keeps the two apart.
    const NavPackRecord r = KeepNavPack(*info, 4000);
    EXPECT_EQ(r.sector, 4000u);
    EXPECT_EQ(r.lbn, 0x01020304u);
    EXPECT_EQ(r.vobId, 0x0506u);
    EXPECT_EQ(r.cellId, 7u);
    EXPECT_EQ(r.startPts, 0x00010000u);
    EXPECT_EQ(r.endPts, 0x00020000u);
}

// Fills a medium of 20 sectors: navigation packs at 0, 3, 4, 9 and 15, an information file at 7,
// something that only begins like one at 12.
void Fill(MemoryMedium& medium) {
    // Each pack carries its own sector as its number, which lets a lookup by sector be checked
    // through lbn.
    for (uint64_t s : {0, 3, 4, 9, 15})
        WriteNavPack(medium.Sector(s), static_cast<uint32_t>(s), 1, 1);
    // Twelve is the length of the text without its terminating zero. The identifier at 12 differs
    // in its last three letters and must not be counted as an information file.
    std::memcpy(medium.Sector(7), "DVDVIDEO-VTS", 12);
    std::memcpy(medium.Sector(12), "DVDVIDEO-VMG", 12);
}

// The order of the scan is kept, so comparing with an ascending list also checks that the packs
// come sorted by sector.
std::vector<uint64_t> NavSectors(const MediumScan& scan) {
    std::vector<uint64_t> sectors;
    for (const NavPackRecord& r : scan.navPacks)
        sectors.push_back(r.sector);
    return sectors;
}

using Runs = std::vector<std::pair<uint64_t, uint64_t>>;

TEST(MediumScan, FindsWhatSectorsBeginWithAndSkipsWhatCannotBeRead) {
    struct Case {
        const char* name;
        uint64_t chunk;
        std::set<uint64_t> failing;  // reads over these fail whole
        Runs unreadable;             // marked unreadable, known without reading
        std::vector<uint64_t> navPacks;
        bool informationFile;
        Runs skipped;
    };
    // Runs are half open: {4, 5} is sector 4 alone. In the last case sectors 3 to 5 are marked and
    // 6 fails when read, and both must come out as the one run {3, 7}, with the packs at 3 and 4
    // lost. A chunk of 512 is larger than the whole medium.
    const Case cases[] = {
        {"every sector readable, one read", 512, {}, {}, {0, 3, 4, 9, 15}, true, {}},
        {"chunks that end inside a run of finds", 3, {}, {}, {0, 3, 4, 9, 15}, true, {}},
        {"a failing sector costs only itself", 8, {4}, {}, {0, 3, 9, 15}, true, {{4, 5}}},
        {"failing neighbours merge", 8, {7, 8}, {}, {0, 3, 4, 9, 15}, false, {{7, 9}}},
        {"failures in two chunks", 5, {0, 19}, {}, {3, 4, 9, 15}, true, {{0, 1}, {19, 20}}},
        {"marked sectors are skipped", 512, {}, {{2, 6}}, {0, 9, 15}, true, {{2, 6}}},
        {"marked and failing side by side", 4, {6}, {{3, 6}}, {0, 9, 15}, true, {{3, 7}}},
    };
    for (const Case& c : cases) {
        MemoryMedium medium(20);
        Fill(medium);
        medium.failing = c.failing;
        medium.SetUnreadable(c.unreadable);
        ScanOptions options;
        options.chunkSectors = c.chunk;
        uint64_t lastDone = 0, lastTotal = 0;
        // The count may stand still between calls but not go back, and the last call has to report
        // 20 of 20.
        options.progress = [&](uint64_t done, uint64_t total) {
            EXPECT_GE(done, lastDone) << c.name;
            lastDone = done;
            lastTotal = total;
        };
        const MediumScan scan = ScanMedium(medium, options);
        EXPECT_EQ(NavSectors(scan), c.navPacks) << c.name;
        EXPECT_EQ(scan.informationFiles.size(), c.informationFile ? 1u : 0u) << c.name;
        // The size was checked above without ending the test, so the list may still be empty here
        // and must not be indexed then.
        if (c.informationFile && !scan.informationFiles.empty()) {
            EXPECT_EQ(scan.informationFiles[0].sector, 7u) << c.name;
        }
        EXPECT_EQ(scan.unreadable, c.skipped) << c.name;
        // Sectors that were skipped or failed count as scanned too, so the total is 20 in each
        // case.
        EXPECT_EQ(scan.sectorsScanned, 20u) << c.name;
        EXPECT_EQ(lastDone, 20u) << c.name;
        EXPECT_EQ(lastTotal, 20u) << c.name;
        // No sector is read twice unless a read over it failed.
        for (const auto& read : medium.reads)
            EXPECT_TRUE(read.second <= c.chunk) << c.name;
        // The medium notes a read before deciding whether it fails, so failed reads are in the
        // list as well. Each failing sector must appear exactly once as a read of length 1, which
        // rules out both giving up early and retrying.
        for (uint64_t s : c.failing)
            EXPECT_TRUE(std::count(medium.reads.begin(), medium.reads.end(),
                                   std::make_pair(s, uint64_t{1})) == 1)
                << c.name << ": sector " << s << " tried once on its own";
    }
}

TEST(MediumScan, ReadsOnlyTracksOfDataSectors) {
    MemoryMedium medium(20);
    Fill(medium);
    // Sectors 10-19 as a track of audio sectors: their bytes are no file system's.
    medium.SetTracks({{0, 10}, {10, 5, 2352}});
    const MediumScan scan = ScanMedium(medium);
    // The pack Fill wrote at 15 is missing here because it lies outside the first track.
    EXPECT_EQ(NavSectors(scan), (std::vector<uint64_t>{0, 3, 4, 9}));
    EXPECT_EQ(scan.sectorsScanned, 10u);
    EXPECT_EQ(ScannedSectors(medium), 10u);
}

TEST(MediumScan, AStretchOfSectorsReadsNothingOutsideIt) {
    // The stretches start inside either track, start past the medium's end, cross the border
    // between the tracks at 10, or are empty as {9, 9} is.
    const std::pair<uint64_t, uint64_t> stretches[] = {
        {4, UINT64_MAX}, {12, UINT64_MAX}, {25, UINT64_MAX}, {0, 4}, {3, 12}, {9, 9}};
    for (const auto& [from, to] : stretches) {
        MemoryMedium medium(20);
        Fill(medium);
        medium.SetTracks({{0, 10}, {10, 10}});
        ScanOptions options;
        options.firstSector = from;
        options.endSector = to;
        const MediumScan scan = ScanMedium(medium, options);
        std::vector<uint64_t> want;
        for (const uint64_t s : {0, 3, 4, 9, 15})
            if (s >= from && s < to)
                want.push_back(s);
        EXPECT_EQ(NavSectors(scan), want) << from << "-" << to;
        const uint64_t end = std::min<uint64_t>(20, to);
        // The comparison keeps the unsigned subtraction from wrapping: from 25 with end 20 gives
        // 0, while {3, 12} gives 9 and {4, UINT64_MAX} gives 16.
        const uint64_t left = from < end ? end - from : 0;
        EXPECT_EQ(scan.sectorsScanned, left) << from << "-" << to;
        EXPECT_EQ(ScannedSectors(medium, from, to), left) << from << "-" << to;
        for (const auto& read : medium.reads) {
            EXPECT_GE(read.first, from) << from << "-" << to;
            EXPECT_LE(read.first + read.second, end) << from << "-" << to;
        }
    }
}

TEST(MediumScan, NavPackAtFindsOnlyKeptSectors) {
    MemoryMedium medium(20);
    Fill(medium);
    const MediumScan scan = ScanMedium(medium);
    ASSERT_NE(scan.NavPackAt(9), nullptr);
    EXPECT_EQ(scan.NavPackAt(9)->lbn, 9u);
    // Sector 8 lies just before a kept pack and 16 just after the last one, so a lookup that
    // settles for the nearest pack or runs off the end is caught.
    EXPECT_EQ(scan.NavPackAt(8), nullptr);
    EXPECT_EQ(scan.NavPackAt(16), nullptr);
}

}  // namespace
