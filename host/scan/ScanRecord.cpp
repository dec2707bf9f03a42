/*
 * Turns the title sets of a scan into one contiguous record in memory and puts that record behind
 * the medium as an extra track. RecordedTitleSets settles how many sets fit, and RecordFor asks it
 * first, so both agree on the count. RecordFor then lays out header, set records and title records
 * and returns the bytes, which a RecordOverlay takes over, pads to whole sectors and serves. Reads
 * of other tracks are forwarded to the wrapped medium.
 */
#include "host/scan/ScanRecord.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "tempvmgi/RecordLayout.h"

namespace {

// Where the VTS record's attribute bytes come from in the set's management table: (offset in
// the record, offset in VTSI_MAT, bytes). The recorder keeps the first bytes of each.
struct AttributeCopy {
    size_t record;
    size_t mat;
    size_t bytes;
};
constexpr AttributeCopy kAttributeCopies[] = {
    {64, 0x100, 2},   // VTSM_V_ATR
    {66, 0x102, 2},   // VTSM_AST_Ns
    {68, 0x104, 2},   // VTSM_AST_ATRT, the first 2 bytes of stream 0
    {70, 0x154, 2},   // VTSM_SPST_Ns
    {72, 0x156, 2},   // VTSM_SPST_ATR, the first 2 bytes
    {80, 0x200, 2},   // VTS_V_ATR
    {82, 0x202, 2},   // VTS_AST_Ns
    {84, 0x204, 16},  // VTS_AST_ATRT, streams 0 and 1
    {100, 0x254, 2},  // VTS_SPST_Ns
    {102, 0x256, 6},  // VTS_SPST_ATRT, stream 0
};

// The title playback type the recorder gives its titles: one sequential program chain, every
// user operation allowed.
constexpr uint8_t kPlaybackType = 0x3C;

// The title table starts on a multiple of this many bytes; the gap before it stays zero.
constexpr size_t kRecordOffsetAlign = 512;

// The record starts zeroed, so a set without a menu leaves both menu fields at 0. The attribute
// bytes are copied raw from the set's management table, with no byte order conversion, as both
// sides hold them in disc order.
TempVMGIVTSRecord VtsRecordOf(const FoundTitleSet& set) {
    TempVMGIVTSRecord r{};
    r.ifoStartSector.Set(static_cast<uint32_t>(set.informationSector));
    r.bupStartSector.Set(static_cast<uint32_t>(set.backupCopySector));
    r.titleVobStartSector.Set(static_cast<uint32_t>(set.TitleVobSector()));
    r.titleVobSectors.Set(set.TitleVobSectors());
    r.menuVobPresent = set.HasMenu() ? 1 : 0;
    r.ifoSectors.Set(static_cast<uint16_t>(set.InformationSectors()));
    if (set.HasMenu()) {
        r.menuVobStartSector.Set(static_cast<uint32_t>(set.MenuVobSector()));
        r.menuVobSectors.Set(set.MenuVobSectors());
    }
    auto* bytes = reinterpret_cast<uint8_t*>(&r);
    const auto* mat = reinterpret_cast<const uint8_t*>(&set.mat);
    for (const AttributeCopy& c : kAttributeCopies)
        std::memcpy(bytes + c.record, mat + c.mat, c.bytes);
    return r;
}

}  // namespace

size_t RecordedTitleSets(const std::vector<FoundTitleSet>& titleSets) {
    size_t sets = 0, titles = 0;
    for (const FoundTitleSet& s : titleSets) {
        // This stops at the first set that does not fit and tries no later, smaller one, so the
        // recorded sets are a prefix and keep their numbers. With 60, 50 and 10 titles the answer
        // is 1: 60 + 50 passes 99, and the third set is not looked at.
        if (sets == kMaxRecordTitleSets || titles + s.chapters.size() > kMaxRecordTitles)
            break;
        ++sets;
        titles += s.chapters.size();
    }
    return sets;
}

std::vector<uint8_t> RecordFor(const std::vector<FoundTitleSet>& titleSets) {
    const size_t sets = RecordedTitleSets(titleSets);
    std::vector<TempVMGITitleRecord> titles;
    for (size_t n = 0; n < sets; ++n) {
        const FoundTitleSet& set = titleSets[n];
        for (size_t t = 0; t < set.chapters.size(); ++t) {
            TempVMGITitleRecord title{};
            // Both numbers count from 1, and the title number restarts in each set. The limits of
            // 99 keep them, and the counts in the header, within a byte.
            title.vtsNumber = static_cast<uint8_t>(n + 1);
            title.vtsTitleNumber = static_cast<uint8_t>(t + 1);
            title.playbackType = kPlaybackType;
            BigEndian16 chapters;
            chapters.Set(set.chapters[t]);
            std::memcpy(title.chapterCount, chapters.bytes, sizeof title.chapterCount);
            titles.push_back(title);
        }
    }
    const size_t vtsOffset = sizeof(TempVMGIHeader);
    const size_t vtsEnd = vtsOffset + sets * sizeof(TempVMGIVTSRecord);
    // Rounds up to the next multiple of 512: a vtsEnd of 700 gives 1024, while 1024 stays as it
    // is.
    const size_t titleOffset =
        (vtsEnd + kRecordOffsetAlign - 1) / kRecordOffsetAlign * kRecordOffsetAlign;
    const size_t length = titleOffset + titles.size() * sizeof(TempVMGITitleRecord);

    std::vector<uint8_t> bytes(length, 0);
    TempVMGIHeader header{};
    std::memcpy(header.signature, kTempVMGISignature, sizeof header.signature);
    // The header holds the offset of the last byte, not the length, hence the 1 taken off.
    header.lastByteOffset.Set(static_cast<uint32_t>(length - 1));
    header.separator = kTempVMGISeparator;
    header.vtsCount = static_cast<uint8_t>(sets);
    header.titleCount = static_cast<uint8_t>(titles.size());
    header.vtsTableOffset.Set(static_cast<uint32_t>(vtsOffset));
    header.titleTableOffset.Set(static_cast<uint32_t>(titleOffset));
    std::memcpy(bytes.data(), &header, sizeof header);
    for (size_t n = 0; n < sets; ++n) {
        const TempVMGIVTSRecord r = VtsRecordOf(titleSets[n]);
        std::memcpy(bytes.data() + vtsOffset + n * sizeof r, &r, sizeof r);
    }
    for (size_t t = 0; t < titles.size(); ++t)
        std::memcpy(bytes.data() + titleOffset + t * sizeof titles[t], &titles[t],
                    sizeof titles[t]);
    return bytes;
}

RecordOverlay::RecordOverlay(HostBlockAccess& medium, std::vector<uint8_t> record)
    : HostBlockAccess(medium.Path()), m_medium(medium), m_record(std::move(record)) {
    constexpr uint64_t kSectors = static_cast<uint64_t>(kTempVMGITrackEndDistance);
    if (m_record.size() > kSectors * kTarnSectorSize)
        throw std::length_error("the record is longer than the sectors the track-end search reads");
    // The padding comes after the length check, which would otherwise be lost: resize would
    // silently cut a longer record. It also lets ReadAdmitted copy whole sectors up to the track's
    // end.
    m_record.resize(kSectors * kTarnSectorSize, 0);
    std::vector<Track> tracks = medium.Tracks();
    int64_t end = 0;
    // The highest end counts, whatever order the tracks are listed in. Without tracks the record
    // begins at sector 0.
    for (const Track& t : tracks)
        end = std::max(end, t.firstSector + t.sectorCount);
    m_recordSector = static_cast<uint64_t>(end);
    tracks.push_back({end, kTempVMGITrackEndDistance, kTarnSectorSize});
    SetTracks(std::move(tracks));
}

uint32_t RecordOverlay::ReadAdmitted(uint8_t* buffer, const Track& track, uint64_t first,
                                     uint64_t count, uint64_t* sectorsRead) {
    // The start sector alone identifies the record's track: it is the highest end of the medium's
    // own tracks, so none of those that has sectors can begin there. The copy needs first and
    // count to lie within the track.
    if (static_cast<uint64_t>(track.firstSector) == m_recordSector) {
        std::memcpy(buffer, m_record.data() + (first - m_recordSector) * kTarnSectorSize,
                    count * kTarnSectorSize);
        *sectorsRead = count;
        return 0;
    }
    // The count is handed on before the status is looked at, so a read that fails part of the way
    // still reports the sectors it got, capped at the number asked for.
    uint64_t got = 0;
    const uint32_t status = m_medium.ReadSectors(buffer, first, count, &got);
    *sectorsRead = std::min(got, count);
    if (status != 0)
        return Fail(m_medium.LastFailure());
    return 0;
}
