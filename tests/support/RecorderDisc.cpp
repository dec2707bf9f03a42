/*
 * Turns a Disc description into record bytes, a track length, a filled FakeMedium or an image
 * file, and separately into the file tree to expect from it. RecordBytes serialises the header and
 * both tables; TrackSectors and RecordStartSector derive the geometry; LayOut combines the three
 * on a medium, and WriteImage dumps that medium sector by sector. ExpectedTree works from the
 * title set list alone, so count overrides and the track's length do not change its answer.
 * Nothing is cached: each function computes afresh from the Disc, which must therefore stay
 * unchanged between calls whose results are compared.
 */
#include "tests/support/RecorderDisc.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "tests/support/RecordSectors.h"

namespace recorder {
namespace {

void PutBigEndian16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

// The least size of a record, then the strides of its two tables. RecordBytes uses them both to
// size the buffer and to place each entry.
constexpr size_t kHeaderSize = 512;
constexpr size_t kVtsRecordSize = 128;
constexpr size_t kTitleRecordSize = 192;

}  // namespace

// Advances next past each part in turn, so 2000, 3, 2, 40 gives the menu at 2003, the titles at
// 2005 and the backup at 2045. Without a menu, its three fields stay zero and the titles follow
// the IFO directly.
TitleSet TitleSet::BackToBack(uint32_t firstSector, uint16_t ifoSectors, uint32_t menuSectors,
                              uint32_t titleSectors) {
    TitleSet set;
    set.ifoStartSector = firstSector;
    set.ifoSectors = ifoSectors;
    uint32_t next = firstSector + ifoSectors;
    if (menuSectors > 0) {
        set.menuVobPresent = 1;
        set.menuVobStartSector = next;
        set.menuVobSectors = menuSectors;
        next += menuSectors;
    }
    set.titleVobStartSector = next;
    set.titleVobSectors = titleSectors;
    next += titleSectors;
    set.bupStartSector = next;
    // Attributes of a PAL 4:3 title with one AC-3 stereo stream, as a VTS information file
    // holds them.
    set.attributes[80 - 64] = 0x40;
    // Indices are written as record byte minus 64, because the array is copied to byte 64 of the
    // VTS record.
    set.attributes[82 - 64 + 1] = 1;
    set.attributes[84 - 64] = 0x00;
    set.attributes[84 - 64 + 1] = 0x00;
    set.attributes[84 - 64 + 2] = 'e';
    set.attributes[84 - 64 + 3] = 'n';
    set.attributes[84 - 64 + 5] = 0x01;
    return set;
}

// With two title sets and three titles and no overrides, the VTS table lies at 512, the title
// table at 512 + 2 * 128 = 768, and the size is 768 + 3 * 192 = 1344, which stores 1343 as the
// last byte offset.
std::vector<uint8_t> RecordBytes(const Disc& disc) {
    const uint32_t vtsTable = disc.vtsTableOffset.value_or(kHeaderSize);
    const uint32_t titleTable = disc.titleTableOffset.value_or(
        static_cast<uint32_t>(vtsTable + kVtsRecordSize * disc.titleSets.size()));
    // Takes the furthest end of header and tables, since an overridden offset can put the tables
    // in either order or inside the header. The writes below rely on this to stay within the
    // buffer.
    size_t size = std::max<size_t>({kHeaderSize, vtsTable + kVtsRecordSize * disc.titleSets.size(),
                                    titleTable + kTitleRecordSize * disc.titles.size()});
    const uint32_t lastByteOffset = disc.lastByteOffset.value_or(static_cast<uint32_t>(size - 1));

    std::vector<uint8_t> bytes(size, 0);
    std::memcpy(bytes.data(), "DVDV-TMPVMGI", 12);
    PutBigEndian32(&bytes[12], lastByteOffset);
    bytes[33] = 0x20;
    // The overrides change just these header bytes; the loops below still write one record per
    // list entry, so a header can disagree with its tables.
    bytes[36] = disc.vtsCount.value_or(static_cast<uint8_t>(disc.titleSets.size()));
    bytes[37] = disc.titleCount.value_or(static_cast<uint8_t>(disc.titles.size()));
    PutBigEndian32(&bytes[96], vtsTable);
    PutBigEndian32(&bytes[100], titleTable);

    for (size_t i = 0; i < disc.titleSets.size(); ++i) {
        const TitleSet& s = disc.titleSets[i];
        uint8_t* r = &bytes[vtsTable + kVtsRecordSize * i];
        PutBigEndian32(r + 0, s.ifoStartSector);
        PutBigEndian32(r + 4, s.bupStartSector);
        PutBigEndian32(r + 8, s.titleVobStartSector);
        PutBigEndian32(r + 12, s.titleVobSectors);
        r[16] = s.menuVobPresent;
        PutBigEndian16(r + 22, s.ifoSectors);
        PutBigEndian32(r + 24, s.menuVobStartSector);
        PutBigEndian32(r + 28, s.menuVobSectors);
        std::memcpy(r + 64, s.attributes.data(), s.attributes.size());
    }
    for (size_t i = 0; i < disc.titles.size(); ++i) {
        const Title& t = disc.titles[i];
        uint8_t* r = &bytes[titleTable + kTitleRecordSize * i];
        r[0] = t.vtsNumber;
        r[1] = t.vtsTitleNumber;
        r[5] = t.playbackType;
        PutBigEndian16(r + 6, t.chapterCount);
    }
    return bytes;
}

// Sums are made in 64 bits because a 32-bit start plus a 32-bit length can exceed 32 bits. The
// backup has no length of its own and is counted with the IFO's.
int64_t TrackSectors(const Disc& disc) {
    if (disc.trackSectors > 0)
        return disc.trackSectors;
    int64_t end = 1792;  // beyond every anchor and fall-back sector
    for (const TitleSet& s : disc.titleSets) {
        end = std::max<int64_t>(end, int64_t{s.ifoStartSector} + s.ifoSectors);
        end = std::max<int64_t>(end, int64_t{s.bupStartSector} + s.ifoSectors);
        end = std::max<int64_t>(end, int64_t{s.titleVobStartSector} + s.titleVobSectors);
        if (s.menuVobPresent != 0)
            end = std::max<int64_t>(end, int64_t{s.menuVobStartSector} + s.menuVobSectors);
    }
    // In the track-end placement the record's position is derived from this function's result, so
    // it cannot contribute to it. Elsewhere its size is rounded up to whole sectors: 1344 bytes
    // count as 1.
    if (disc.placement != Placement::TrackEnd) {
        const auto recordSectors = static_cast<int64_t>(
            (RecordBytes(disc).size() + kTarnSectorSize - 1) / kTarnSectorSize);
        end = std::max<int64_t>(end, int64_t{disc.recordSector} + recordSectors);
        if (disc.secondCopy)
            end = std::max<int64_t>(end, int64_t{disc.secondRecordSector} + recordSectors);
    }
    // The last 16 sectors hold the record in the track-end placement; a record longer than
    // that runs past the track's end, as it would on the medium.
    return end + 16;
}

uint32_t RecordStartSector(const Disc& disc) {
    if (disc.placement == Placement::TrackEnd)
        return static_cast<uint32_t>(TrackSectors(disc) - 16);
    return disc.recordSector;
}

// Just the track list is reset here, so pass a newly made medium if no earlier contents or
// injected failures should remain.
void LayOut(const Disc& disc, FakeMedium& medium) {
    medium.Tracks().clear();
    medium.AddTrack({0, TrackSectors(disc)});
    medium.SetPatternFill(true);
    const std::vector<uint8_t> record = RecordBytes(disc);
    // The bytes of the record's last sector behind its end are zero, as the recorder writes them.
    std::vector<uint8_t> padded(record);
    padded.resize((record.size() + kTarnSectorSize - 1) / kTarnSectorSize * kTarnSectorSize, 0);
    const uint32_t start = RecordStartSector(disc);
    // Anchor sectors hold zeros unless an anchor lies there: a pattern byte could not spell a
    // signature, but zeros keep the picture simple.
    medium.Write(704, std::vector<uint8_t>(kTarnSectorSize, 0));
    medium.Write(736, std::vector<uint8_t>(kTarnSectorSize, 0));
    switch (disc.placement) {
        case Placement::Anchor704:
        case Placement::Anchor736:
            medium.SetMediumType(kMediumTypeAnchorSearch);
            // The anchor names the second sector even when secondCopy is off; in that case no copy
            // is written there.
            medium.Write(disc.placement == Placement::Anchor704 ? 704 : 736,
                         AnchorSector(start, disc.secondRecordSector));
            if (disc.secondCopy)
                medium.Write(disc.secondRecordSector, padded);
            break;
        // Keeps the anchor-search medium type while 704 and 736 hold zeros, so a search finds no
        // anchor and has to try the fall-back sectors.
        case Placement::FallBack:
            medium.SetMediumType(kMediumTypeAnchorSearch);
            break;
        case Placement::TrackEnd:
            medium.SetMediumType(0);
            break;
    }
    medium.Write(start, padded);
}

bool WriteImage(const Disc& disc, const std::string& path) {
    FakeMedium medium;
    LayOut(disc, medium);
    const FakeMedium::Track track = medium.Tracks().front();
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (int64_t s = 0; out && s < track.sectorCount; ++s) {
        const std::vector<uint8_t> bytes = medium.SectorBytes(static_cast<uint64_t>(s));
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
    }
    // Closing flushes buffered bytes, so the stream state is tested afterwards to catch a write
    // that fails only at that point.
    out.close();
    return static_cast<bool>(out);
}

// The sets end at 2048 and 2129. With the default track-end placement the track is 2129 + 16 =
// 2145 sectors long and the record starts at 2129.
Disc TwoTitleSets() {
    Disc disc;
    disc.titleSets.push_back(TitleSet::BackToBack(2000, 3, 2, 40));
    disc.titleSets.push_back(TitleSet::BackToBack(2100, 2, 0, 25));
    disc.titles = {{1, 1, 0x3C, 3}, {1, 2, 0x3C, 1}, {2, 1, 0x3C, 12}};
    return disc;
}

Disc HostileRecord(int64_t trackSectors) {
    Disc disc;
    disc.placement = Placement::Anchor704;
    disc.trackSectors = trackSectors;
    TitleSet huge;
    huge.ifoStartSector = 2000;
    huge.ifoSectors = 0xFFFF;
    huge.menuVobPresent = 1;
    huge.menuVobStartSector = 2100;
    huge.menuVobSectors = 0xFFFFFFFF;
    huge.titleVobStartSector = 2200;
    huge.titleVobSectors = 0xFFFFFFFF;
    huge.bupStartSector = 3000;
    disc.titleSets.push_back(huge);
    // Adds 254 sets to the first, making 255, the largest count the one-byte header field can
    // hold.
    for (uint32_t n = 1; n < 255; ++n) {
        TitleSet far = huge;
        far.ifoStartSector = 0x10000000 + n;
        far.menuVobStartSector = 0x20000000 + n;
        far.titleVobStartSector = 0x30000000 + n;
        far.bupStartSector = 0x40000000 + n;
        disc.titleSets.push_back(far);
    }
    return disc;
}

// Paths are compared bytewise at the end: a folder is a prefix of its contents and so precedes
// them, and VTS_01_10.VOB falls between VTS_01_1.VOB and VTS_01_2.VOB.
std::vector<ExpectedEntry> ExpectedTree(const Disc& disc) {
    std::vector<ExpectedEntry> tree{
        {"AUDIO_TS", true},
        {"VIDEO_TS", true},
        {"VIDEO_TS/VIDEO_TS.BUP", false, true},
        {"VIDEO_TS/VIDEO_TS.IFO", false, true},
    };
    auto file = [&](const std::string& name, uint64_t start, uint64_t sectors) {
        tree.push_back({"VIDEO_TS/" + name, false, false, sectors * kTarnSectorSize, start});
    };
    for (size_t i = 0; i < disc.titleSets.size(); ++i) {
        const TitleSet& s = disc.titleSets[i];
        char prefix[16];
        std::snprintf(prefix, sizeof prefix, "VTS_%02u_", static_cast<unsigned>(i + 1));
        const std::string p = prefix;
        file(p + "0.IFO", s.ifoStartSector, s.ifoSectors);
        file(p + "0.BUP", s.bupStartSector, s.ifoSectors);
        if (s.menuVobPresent != 0)
            file(p + "0.VOB", s.menuVobStartSector, s.menuVobSectors);
        uint64_t done = 0;
        // A title of 600000 sectors gives pieces of 524287 and 75713; one of zero sectors gives no
        // file.
        for (unsigned piece = 1; done < s.titleVobSectors; ++piece) {
            const uint64_t sectors =
                std::min<uint64_t>(kTitlePieceSectors, s.titleVobSectors - done);
            file(p + std::to_string(piece) + ".VOB", s.titleVobStartSector + done, sectors);
            done += sectors;
        }
    }
    std::sort(tree.begin(), tree.end(),
              [](const ExpectedEntry& a, const ExpectedEntry& b) { return a.path < b.path; });
    return tree;
}

}  // namespace recorder
