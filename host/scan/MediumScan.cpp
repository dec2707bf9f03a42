/*
 * Walks the sectors of a medium's 2048-byte tracks once and sorts them by how they begin. Run
 * clips each track to the requested range, ScanTrack reads it in chunks, and Look files each
 * delivered sector as a navigation pack, a record start, an information file candidate or nothing.
 * Sectors that fail or are known gaps go to Skip instead. All of them write into one shared
 * MediumScan, which Run puts in sector order before handing it out, since lookups such as
 * NavPackAt depend on that order.
 */
#include "host/scan/MediumScan.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "tempvmgi/RecordLayout.h"

namespace {

constexpr char kVtsSignature[12] = {'D', 'V', 'D', 'V', 'I', 'D', 'E', 'O', '-', 'V', 'T', 'S'};

// Copies the header out first, so the sector may lie at any alignment. Signature and separator
// must both match; either one alone is not enough.
bool IsRecordStart(const uint8_t* sector) {
    TempVMGIHeader header;
    std::memcpy(&header, sector, sizeof header);
    return std::memcmp(header.signature, kTempVMGISignature, sizeof header.signature) == 0 &&
           header.separator == kTempVMGISeparator;
}

constexpr size_t kPageBytes = 4096;

// Serves a single scan: Run moves the result out, so a second Run would start from a moved-from
// MediumScan.
class Scanner {
public:
    Scanner(HostBlockAccess& medium, const ScanOptions& options)
        : m_medium(medium),
          m_options(options),
          m_total(ScannedSectors(medium, options.firstSector, options.endSector)) {
        // A chunk of 0 would make every read empty and leave ScanTrack's position where it was, so
        // the loop would not end.
        m_chunk = std::max<uint64_t>(1, options.chunkSectors);
        // Page-aligned: the kernel copies into a misaligned buffer at a third of the speed.
        const size_t bytes = m_chunk * kTarnSectorSize;
        m_buffer.reset(static_cast<uint8_t*>(::operator new (bytes, std::align_val_t{kPageBytes})));
    }

    MediumScan Run() {
        for (const MediumTrack& t : m_medium.Tracks()) {
            if (t.blockSize != kTarnSectorSize || t.sectorCount <= 0)
                continue;
            const uint64_t first = static_cast<uint64_t>(t.firstSector);
            const uint64_t end =
                std::min(first + static_cast<uint64_t>(t.sectorCount), m_options.endSector);
            const uint64_t from = std::max(first, m_options.firstSector);
            // Both are unsigned, so a track wholly outside the range must be left out here; end -
            // from would wrap to a huge count.
            if (from < end)
                ScanTrack(from, end - from);
        }
        // Tracks listed out of order still give finds in sector order; sorted in place, since a
        // sort that takes a buffer would double the largest of them.
        const auto bySector = [](const auto& a, const auto& b) { return a.sector < b.sector; };
        if (!std::is_sorted(m_scan.navPacks.begin(), m_scan.navPacks.end(), bySector))
            std::sort(m_scan.navPacks.begin(), m_scan.navPacks.end(), bySector);
        std::sort(m_scan.informationFiles.begin(), m_scan.informationFiles.end(), bySector);
        std::sort(m_scan.recordSignatures.begin(), m_scan.recordSignatures.end());
        return std::move(m_scan);
    }

private:
    // Each round either steps over a known gap, reads a whole chunk, or falls back to single
    // sectors for what a chunk read did not deliver.
    void ScanTrack(uint64_t first, uint64_t count) {
        const uint64_t end = first + count;
        uint64_t at = first;
        while (at < end) {
            uint64_t n = std::min(m_chunk, end - at);
            // What the medium is known not to deliver costs no read.
            const std::vector<HostBlockAccess::Gap> gaps = m_medium.KnownGaps(at, n);
            if (!gaps.empty() && gaps.front().first == at) {
                Skip(at, gaps.front().end);
                at = gaps.front().end;
                continue;
            }
            // The read stops short of the gap, which then stands at the front in the next round
            // and is skipped there.
            if (!gaps.empty())
                n = gaps.front().first - at;
            uint64_t got = 0;
            const uint32_t status = m_medium.ReadSectors(m_buffer.get(), at, n, &got);
            // Look trusts this count, so it must not exceed the sectors asked for, or it would run
            // past the buffer.
            got = std::min(got, n);
            Look(m_buffer.get(), at, got);
            Advance();
            // A read that reports success but delivers too little takes the slow path too. With
            // 512 sectors asked at 1000 and 100 delivered, 1000-1099 are already looked at and
            // 1100-1511 are retried singly.
            if (status == 0 && got == n) {
                at += n;
                continue;
            }
            // The rest of the stretch one sector at a time: a failure costs only its sector.
            for (uint64_t s = at + got; s < at + n; ++s) {
                uint64_t one = 0;
                if (m_medium.ReadSectors(m_buffer.get(), s, 1, &one) == 0 && one == 1)
                    Look(m_buffer.get(), s, 1);
                else
                    Skip(s, s + 1);
                Advance();
            }
            at += n;
        }
    }

    // A navigation pack starts with a zero byte, so that one test decides which checks a sector
    // gets. Counting happens here and in Skip, not in ScanTrack, so a sector must go through just
    // one of the two.
    void Look(const uint8_t* data, uint64_t first, uint64_t count) {
        for (uint64_t i = 0; i < count; ++i) {
            const uint8_t* sector = data + i * kTarnSectorSize;
            const uint64_t s = first + i;
            if (sector[0] == 0x00) {
                // DVD-Video addresses its sectors in 32 bits; a pack beyond cannot be one.
                const std::optional<NavPackInfo> nav = ReadNavPack(sector);
                if (nav && s <= UINT32_MAX) {
                    if (m_scan.navPacks.size() < kMaxNavPacks)
                        m_scan.navPacks.push_back(KeepNavPack(*nav, static_cast<uint32_t>(s)));
                    else
                        ++m_scan.navPacksNotKept;
                }
            } else if (IsRecordStart(sector)) {
                if (m_scan.recordSignatures.size() < kMaxRecordSignatures)
                    m_scan.recordSignatures.push_back(s);
            } else if (std::memcmp(sector, kVtsSignature, sizeof kVtsSignature) == 0) {
                InformationFileCandidate candidate;
                candidate.sector = s;
                std::memcpy(&candidate.mat, sector, sizeof candidate.mat);
                m_scan.informationFiles.push_back(candidate);
            }
        }
        m_scan.sectorsScanned += count;
    }

    // Only the last run can grow, which suffices because a track is walked upwards: skipping 10-11
    // and then 11-12 leaves the single run 10-12.
    void Skip(uint64_t first, uint64_t end) {
        auto& runs = m_scan.unreadable;
        if (!runs.empty() && runs.back().second == first)
            runs.back().second = end;
        else
            runs.emplace_back(first, end);
        m_scan.sectorsScanned += end - first;
        Advance();
    }

    void Advance() {
        if (m_options.progress)
            m_options.progress(m_scan.sectorsScanned, m_total);
    }

    HostBlockAccess& m_medium;
    const ScanOptions& m_options;
    const uint64_t m_total;
    uint64_t m_chunk = 1;
    // Memory from the aligned operator new must go back through the matching aligned delete, which
    // unique_ptr's default deleter would not call.
    struct AlignedDelete {
        void operator()(uint8_t* p) const { ::operator delete (p, std::align_val_t{kPageBytes}); }
    };
    std::unique_ptr<uint8_t, AlignedDelete> m_buffer;
    MediumScan m_scan;
};

}  // namespace

uint64_t MediumScan::UnreadableSectors() const {
    uint64_t n = 0;
    for (const auto& r : unreadable)
        n += r.second - r.first;
    return n;
}

// The binary search needs navPacks sorted by sector. The pointer refers into that vector and lasts
// only until it is changed.
const NavPackRecord* MediumScan::NavPackAt(uint64_t sector) const {
    const auto it =
        std::lower_bound(navPacks.begin(), navPacks.end(), sector,
                         [](const NavPackRecord& r, uint64_t s) { return uint64_t{r.sector} < s; });
    return it != navPacks.end() && it->sector == sector ? &*it : nullptr;
}

uint64_t ScannedSectors(const HostBlockAccess& medium, uint64_t firstSector, uint64_t endSector) {
    uint64_t total = 0;
    for (const MediumTrack& t : medium.Tracks()) {
        if (t.blockSize != kTarnSectorSize || t.sectorCount <= 0)
            continue;
        const uint64_t first = static_cast<uint64_t>(t.firstSector);
        const uint64_t end = std::min(first + static_cast<uint64_t>(t.sectorCount), endSector);
        // The inner min keeps the difference from wrapping. For a track of sectors 0-999, a range
        // from 900 adds 1000 - 900 = 100, and one from 1200 adds 1000 - 1000 = 0.
        total += end - std::min(end, std::max(first, firstSector));
    }
    return total;
}

// Gives 0 when no track qualifies. The division drops a partial sector at the end of the medium.
uint64_t RecordedEnd(const HostBlockAccess& medium) {
    uint64_t end = 0;
    for (const MediumTrack& t : medium.Tracks())
        if (t.blockSize == kTarnSectorSize && t.sectorCount > 0)
            end = std::max(end, static_cast<uint64_t>(t.firstSector + t.sectorCount));
    return std::min(end, medium.SizeBytes() / kTarnSectorSize);
}

MediumScan ScanMedium(HostBlockAccess& medium, const ScanOptions& options) {
    return Scanner(medium, options).Run();
}
