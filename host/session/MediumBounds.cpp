/*
 * Compares the files that the recorder's record claims for each title set with the files in the
 * session's volume tree, and returns sentences on those cut short or left out. The record's header
 * is read first, since it gives the number of sets and the offset of their table; each table entry
 * then yields claims that are looked up by path. The tree alone decides what counts as kept, while
 * the medium's end serves only the wording. A record that cannot be located, read or recognised
 * gives no notes, but a TreeError from the lookup passes to the caller.
 */
#include "host/session/MediumBounds.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "tempvmgi/RecordLayout.h"

namespace {

constexpr uint64_t kPieceSectors = 524287;  // the largest title video object piece

// The bytes [offset, offset + size) of the record at first, or empty when they lie outside its
// length or cannot be read.
std::vector<uint8_t> ReadRecord(HostBlockAccess& medium, uint64_t first, uint64_t length,
                                uint64_t offset, uint64_t size) {
    // Subtracting rather than adding offset and size keeps large values from wrapping: with length
    // 100, offset 90 and size 20, 20 exceeds the 10 bytes left and the result is empty.
    if (offset > length || size > length - offset)
        return {};
    const uint64_t firstSector = first + offset / kTarnSectorSize;
    const uint64_t skip = offset % kTarnSectorSize;
    // The bytes skipped in the first sector count too, so a short range that straddles a sector
    // boundary reads both sectors.
    const uint64_t sectors = (skip + size + kTarnSectorSize - 1) / kTarnSectorSize;
    std::vector<uint8_t> buffer;
    if (sectors == 0 || !ReadDataSectors(medium, firstSector, sectors, buffer))
        return {};
    return std::vector<uint8_t>(buffer.begin() + static_cast<long>(skip),
                                buffer.begin() + static_cast<long>(skip + size));
}

// Callers pass piece 0 for the IFO, BUP and menu VOB, and 1 upwards for the title VOBs. The folder
// prefix is nine characters long, which the shortening of a range's last name relies on.
std::string VtsName(unsigned set, unsigned piece, const char* kind) {
    char name[40];
    std::snprintf(name, sizeof name, "VIDEO_TS/VTS_%02u_%u.%s", set, piece, kind);
    return name;
}

struct Claim {
    std::string path;
    uint64_t first;
    uint64_t bytes;
};

}  // namespace

std::vector<std::string> OutOfMediumNotes(DiscSession& disc) {
    ITarnFSExtTEMPVMGILocation* location = disc.Offer().Location();
    if (location == nullptr)
        return {};
    HostBlockAccess& medium = disc.Medium();
    const uint64_t first = location->GetStartSector();
    const uint64_t length = location->GetSize();
    const std::vector<uint8_t> headerBytes =
        ReadRecord(medium, first, length, 0, sizeof(TempVMGIHeader));
    if (headerBytes.empty())
        return {};
    TempVMGIHeader header;
    std::memcpy(&header, headerBytes.data(), sizeof header);
    if (std::memcmp(header.signature, kTempVMGISignature, sizeof header.signature) != 0)
        return {};
    const unsigned vtsCount = header.vtsCount;
    const std::vector<uint8_t> tableBytes =
        ReadRecord(medium, first, length, header.vtsTableOffset.Get(),
                   uint64_t{vtsCount} * sizeof(TempVMGIVTSRecord));
    // Also taken when the header counts no title sets, as a read of zero bytes comes back empty.
    if (tableBytes.empty())
        return {};
    std::vector<TempVMGIVTSRecord> table(vtsCount);
    std::memcpy(table.data(), tableBytes.data(), tableBytes.size());

    uint64_t end = 0;
    for (const MediumTrack& t : medium.Tracks())
        end = std::max<uint64_t>(end, static_cast<uint64_t>(t.firstSector + t.sectorCount));
    const std::string past = " the end of the medium (sector ";
    const std::string of = " of " + std::to_string(end) + ")";

    std::vector<std::string> notes;
    for (unsigned n = 1; n <= vtsCount; ++n) {
        const TempVMGIVTSRecord& r = table[n - 1];
        const uint64_t ifoBytes = uint64_t{r.ifoSectors.Get()} * kTarnSectorSize;
        std::vector<Claim> claims{{VtsName(n, 0, "IFO"), r.ifoStartSector.Get(), ifoBytes}};
        if (r.menuVobPresent != 0)
            claims.push_back({VtsName(n, 0, "VOB"), r.menuVobStartSector.Get(),
                              uint64_t{r.menuVobSectors.Get()} * kTarnSectorSize});
        // The backup's claim takes its size from the IFO's sector count.
        claims.push_back({VtsName(n, 0, "BUP"), r.bupStartSector.Get(), ifoBytes});

        std::vector<std::string> setNotes;
        bool anyKept = false;
        // The largest value stands for nothing left out so far.
        uint64_t firstLeftOut = UINT64_MAX;
        // Returns false only for a file that is missing though the record gives it bytes; a
        // missing file of zero bytes passes without a note.
        auto compare = [&](const Claim& c) {
            const TreeNode* node = disc.Find(c.path);
            if (node != nullptr) {
                // An empty file does not count as kept, so it cannot stop the set from being
                // reported as a whole.
                anyKept = anyKept || c.bytes > 0;
                if (node->size < c.bytes)
                    setNotes.push_back(c.path + " cut to " + std::to_string(node->size) +
                                       " bytes of the " + std::to_string(c.bytes) +
                                       " the record gives: no file is larger than the medium (" +
                                       std::to_string(end) + " sectors)");
                return true;
            }
            if (c.bytes == 0)
                return true;
            firstLeftOut = std::min(firstLeftOut, c.first);
            return false;
        };
        for (const Claim& c : claims)
            if (!compare(c))
                setNotes.push_back(c.path + " left out: it would lie past" + past +
                                   std::to_string(c.first) + of);

        // The title video object's pieces, counted rather than listed: a record can claim
        // thousands of them.
        const uint64_t vobFirst = r.titleVobStartSector.Get();
        const uint64_t vobSectors = r.titleVobSectors.Get();
        // Rounded up: 524288 sectors make two pieces, the second of one sector, and zero sectors
        // make none.
        const uint64_t pieces = (vobSectors + kPieceSectors - 1) / kPieceSectors;
        uint64_t kept = 0;
        // Stops at the first missing piece and counts all later ones as left out without looking
        // them up, which bounds the work for a huge claim.
        while (kept < pieces) {
            const uint64_t done = kept * kPieceSectors;
            const Claim c{VtsName(n, static_cast<unsigned>(kept + 1), "VOB"), vobFirst + done,
                          std::min(kPieceSectors, vobSectors - done) * kTarnSectorSize};
            if (!compare(c))
                break;
            ++kept;
        }
        if (kept < pieces) {
            const uint64_t from = vobFirst + kept * kPieceSectors;
            std::string names = VtsName(n, static_cast<unsigned>(kept + 1), "VOB");
            // With five pieces and two kept, this gives "VIDEO_TS/VTS_01_3.VOB to VTS_01_5.VOB"
            // for set 1.
            if (pieces > kept + 1)
                names += " to " + VtsName(n, static_cast<unsigned>(pieces), "VOB").substr(9);
            setNotes.push_back(
                names + (pieces > kept + 1 ? " left out: they would" : " left out: it would") +
                " lie past" + past + std::to_string(from) + of);
        }

        // One sentence replaces the set's separate notes, naming the lowest start sector among the
        // missing files. No note of a cut file is lost, since a cut file has already set anyKept.
        if (!anyKept && firstLeftOut != UINT64_MAX)
            notes.push_back("title set " + std::to_string(n) +
                            " left out: its files would lie past" + past +
                            std::to_string(firstLeftOut) + of);
        else
            notes.insert(notes.end(), setNotes.begin(), setNotes.end());
    }
    return notes;
}
