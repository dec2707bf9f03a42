// Offers the plug-in a whole medium built from the input (tracks, medium type, faults, the
// anchor and the temporary VMGI's bytes), then does what a host does with the volume: walks the
// tree, reads every file in chunks and checks what comes back against the medium.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "entries/TarnFileSystemEntry.h"
#include "fuzz/MediumInput.h"
#include "host/session/FinalisedDisc.h"
#include "host/tree/ReadAt.h"
#include "host/tree/TreeWalk.h"
#include "plugin/PluginExports.h"
#include "plugin/TarnObject.h"
#include "tempvmgi/RecordLayout.h"
#include "tests/support/FakeMedium.h"
#include "tests/support/RecordSectors.h"

namespace {

using fuzzmedium::Input;

constexpr uint32_t kBlockSizes[4] = {kTarnSectorSize, kTarnSectorSize, 2352, 0};
constexpr int64_t kChunkSizes[16] = {1,    7,    100,  511,  512,   2047,  2048,  2049,
                                     4095, 4096, 6144, 8192, 10000, 16384, 16385, 40000};
constexpr uint64_t kPieceBytes = 1073739776;

// Per input: the host's reads are bounded so that a 1 GiB title object costs no more than a
// small file, and a record naming millions of title object pieces is not assembled at all.
constexpr int kMaxReadCalls = 1500;
constexpr uint64_t kMaxBytesRead = 192 * 1024;
constexpr uint64_t kMaxBytesPerFile = 24 * 1024;
constexpr uint64_t kMaxFileEntries = 4096;

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "medium_fuzzer: %s\n", what);
    std::abort();
}

// The byte at offset of a record that starts at sector, as the medium holds it.
uint8_t MediumByte(const FakeMedium& medium, uint64_t sector, uint64_t offset) {
    const std::vector<uint8_t> bytes = medium.SectorBytes(sector + offset / kTarnSectorSize);
    return offset % kTarnSectorSize < bytes.size() ? bytes[offset % kTarnSectorSize] : 0;
}
uint32_t MediumBe32(const FakeMedium& medium, uint64_t sector, uint64_t offset) {
    BigEndian32 v;
    for (uint64_t i = 0; i < sizeof v; ++i)
        v.bytes[i] = MediumByte(medium, sector, offset + i);
    return v.Get();
}

// An upper bound of the file entries that a record starting at sector makes.
uint64_t FileEntriesOfRecordAt(const FakeMedium& medium, uint64_t sector) {
    const std::vector<uint8_t> first = medium.SectorBytes(sector);
    TempVMGIHeader header;
    if (first.size() < kTarnSectorSize)
        return 0;
    std::memcpy(&header, first.data(), sizeof header);
    if (std::memcmp(header.signature, kTempVMGISignature, sizeof header.signature) != 0 ||
        header.separator != kTempVMGISeparator)
        return 0;
    const uint64_t length = uint64_t{header.lastByteOffset.Get()} + 1;
    const uint64_t vtsTable = header.vtsTableOffset.Get();
    uint64_t entries = 2;
    for (uint64_t i = 0; i < header.vtsCount; ++i) {
        const uint64_t at = vtsTable + sizeof(TempVMGIVTSRecord) * i;
        if (at + sizeof(TempVMGIVTSRecord) > length)
            break;
        const uint64_t titleBytes =
            uint64_t{
                MediumBe32(medium, sector, at + offsetof(TempVMGIVTSRecord, titleVobSectors))} *
            kTarnSectorSize;
        entries += 3 + (titleBytes + kPieceBytes - 1) / kPieceBytes;
    }
    return entries;
}

struct Budget {
    int readCalls = kMaxReadCalls;
    uint64_t bytes = kMaxBytesRead;
    uint64_t entries = kMaxFileEntries;
};

// What a file entry's bytes must be: the memory files their own copy, the disc-mapped files the
// medium's sectors from the entry's first sector on, in the block size of its track.
struct Expectation {
    FakeMedium* medium;
    bool noTrackInfoForSector;
};

uint32_t BlockSizeOf(FakeMedium& medium, bool noTrackInfo, uint64_t sector) {
    if (noTrackInfo)
        return kTarnSectorSize;
    for (const FakeMedium::Track& t : medium.Tracks()) {
        if (t.sectorCount <= 0 || static_cast<int64_t>(sector) < t.firstSector)
            continue;
        if (sector - static_cast<uint64_t>(t.firstSector) < static_cast<uint64_t>(t.sectorCount))
            return t.blockSize;
    }
    return kTarnSectorSize;
}

// The bytes a disc-mapped file delivered at position must be those of its sectors.
void CheckAgainstMedium(const FakeMedium& medium, uint64_t startSector, uint32_t blockSize,
                        int64_t position, const uint8_t* bytes, int64_t count) {
    uint64_t p = static_cast<uint64_t>(position);
    const uint64_t end = p + static_cast<uint64_t>(count);
    while (p < end) {
        const std::vector<uint8_t> sector = medium.SectorBytes(startSector + p / blockSize);
        const uint64_t offset = p % blockSize;
        const uint64_t n = std::min<uint64_t>(end - p, blockSize - offset);
        if (sector.size() != blockSize ||
            std::memcmp(bytes, sector.data() + offset, static_cast<size_t>(n)) != 0)
            Fail("a disc-mapped file delivered bytes its sectors do not hold");
        bytes += n;
        p += n;
    }
}

// Reads one file: from the start while the budget lasts, then once more up to its end.
std::vector<uint8_t> ReadFile(const TreeNode& file, int64_t chunk, const Expectation& e,
                              Budget& budget) {
    std::vector<uint8_t> bytes;
    const TarnPtr<ITarnFileSystemFileHandle> handle = OpenHandle(*file.entry, nullptr);
    if (handle == nullptr)
        return bytes;
    const uint64_t size = file.size;
    const uint64_t startSector = file.startSector;
    const bool onDisc = startSector != kTarnNoSector;
    const uint32_t blockSize = BlockSizeOf(*e.medium, e.noTrackInfoForSector, startSector);
    std::vector<uint8_t> buffer(static_cast<size_t>(chunk));

    int64_t position = 0;
    uint64_t fileBudget = kMaxBytesPerFile;
    for (int pass = 0; pass < 2; ++pass) {
        if (pass == 1) {
            // The tail of a file too long to read whole.
            if (size <= static_cast<uint64_t>(position) + 2 * chunk)
                break;
            position = static_cast<int64_t>(size) - 2 * chunk;
            fileBudget = 4 * static_cast<uint64_t>(chunk);
        }
        // A memory file is read whole: it is small, and its bytes are compared below.
        while (!onDisc || (budget.readCalls > 0 && budget.bytes > 0 && fileBudget > 0)) {
            if (onDisc)
                --budget.readCalls;
            const ReadResult got = ReadAt(*handle, static_cast<uint64_t>(position), buffer.data(),
                                          static_cast<uint64_t>(chunk));
            if (got.outcome == ReadOutcome::SeekFailed)
                Fail("seek lost its target");
            if (got.outcome == ReadOutcome::BadCount)
                Fail("read returned more than asked");
            const auto n = static_cast<int64_t>(got.bytes);
            if (n > 0) {
                if (onDisc && blockSize != 0)
                    CheckAgainstMedium(*e.medium, startSector, blockSize, position, buffer.data(),
                                       n);
                if (static_cast<uint64_t>(position + n) > size && (size > 0 || !onDisc))
                    Fail("a read went past the end of its file");
                position += n;
                if (handle->Seek(0, kTarnFSSeekCurrent) != position)
                    Fail("position lost");
                if (pass == 0)
                    bytes.insert(bytes.end(), buffer.begin(), buffer.begin() + n);
                budget.bytes -= std::min<uint64_t>(budget.bytes, got.bytes);
                fileBudget -= std::min<uint64_t>(fileBudget, got.bytes);
            }
            if (got.outcome != ReadOutcome::Complete)
                break;
        }
    }
    return bytes;
}

// Reads every file of the tree, as far as the budget goes; the Video Manager's two files whole.
void ReadTree(ITarnFileSystemEntry* root, int64_t chunk, const Expectation& e, Budget& budget,
              std::vector<std::vector<uint8_t>>& managerFiles) {
    std::vector<TreeNode> tree;
    try {
        tree = WalkTree(root);
    } catch (const TreeError& error) {
        Fail(error.what());
    }
    for (const TreeNode& node : tree) {
        if (budget.entries == 0)
            return;
        --budget.entries;
        if (node.folder)
            continue;
        std::vector<uint8_t> bytes = ReadFile(node, chunk, e, budget);
        if (node.name == "VIDEO_TS.IFO" || node.name == "VIDEO_TS.BUP") {
            if (bytes.size() != node.size)
                Fail("a Video Manager file read short");
            managerFiles.push_back(std::move(bytes));
        }
    }
}

}  // namespace

// Each title set's files take the local time; a fixed zone spares the C run-time a look at the
// zone files on every conversion.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setenv("TZ", "UTC0", 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in;
    if (!fuzzmedium::Decode(data, size, in))
        return 0;

    FakeMedium medium;
    medium.SetPatternFill(in.patternFill);
    switch (in.mediumType) {
        case fuzzmedium::MediumType::AnchorSearch:
            medium.SetMediumType(kMediumTypeAnchorSearch);
            break;
        case fuzzmedium::MediumType::Zero:
            medium.SetMediumType(0);
            break;
        case fuzzmedium::MediumType::NoExtension:
            medium.SetMediumType(std::nullopt);
            break;
        case fuzzmedium::MediumType::Given:
            medium.SetMediumType(in.givenMediumType);
            break;
    }

    uint64_t recordSector = in.recordSector;
    if (in.placement == fuzzmedium::Placement::FallBack) {
        recordSector = kTempVMGIFixedSectors[in.recordSector % std::size(kTempVMGIFixedSectors)];
    } else if (in.placement == fuzzmedium::Placement::TrackEnd) {
        const fuzzmedium::Track& t = in.tracks[in.recordSector % in.trackCount];
        recordSector = t.sectorCount >= kTempVMGITrackEndDistance
                           ? uint64_t{t.firstSector} + t.sectorCount - kTempVMGITrackEndDistance
                           : t.firstSector;
    }

    // Sectors are written before the tracks exist, so that each holds 2048 bytes whatever block
    // size its track gets.
    std::vector<uint8_t> record = in.record;
    if (in.stampSignature) {
        constexpr size_t kSeparatorAt = offsetof(TempVMGIHeader, separator);
        if (record.size() <= kSeparatorAt)
            record.resize(kSeparatorAt + 1, 0);
        std::memcpy(record.data(), kTempVMGISignature, sizeof kTempVMGISignature);
        record[kSeparatorAt] = kTempVMGISeparator;
    }
    if (!record.empty())
        medium.Write(recordSector, record);
    if (in.secondCopy && !record.empty())
        medium.Write(in.anchorSecondSector, record);
    switch (in.anchor) {
        case fuzzmedium::Anchor::None:
            break;
        case fuzzmedium::Anchor::At704:
            medium.Write(
                kTempVMGIAnchorSectors[0],
                recorder::AnchorSector(static_cast<uint32_t>(recordSector), in.anchorSecondSector));
            break;
        case fuzzmedium::Anchor::At736:
            medium.Write(
                kTempVMGIAnchorSectors[1],
                recorder::AnchorSector(static_cast<uint32_t>(recordSector), in.anchorSecondSector));
            break;
        case fuzzmedium::Anchor::At704SecondIsRecord:
            medium.Write(
                kTempVMGIAnchorSectors[0],
                recorder::AnchorSector(in.anchorSecondSector, static_cast<uint32_t>(recordSector)));
            break;
    }

    // One block size for the whole medium: a host delivers its sectors in the size its track
    // information gives, and without track information the plug-in can only assume 2048.
    const uint32_t blockSize =
        in.noTrackInfoForSector ? kTarnSectorSize : kBlockSizes[in.blockSizeCode];
    for (size_t i = 0; i < in.trackCount; ++i)
        medium.AddTrack({in.tracks[i].firstSector, in.tracks[i].sectorCount, blockSize});
    for (int32_t i = 0; i < 4; ++i)
        if ((in.nullTrackInfoMask >> i) & 1)
            medium.SetNullTrackInfo(i);
    medium.SetNoTrackInfoForSector(in.noTrackInfoForSector);
    if (in.failStatus != 0)
        medium.FailAt(in.failSector, in.failStatus);
    if (in.shortRead)
        medium.ShortAt(in.shortSector);

    // Every sector that could start a record is one the input wrote.
    uint64_t entries = 0;
    const uint64_t recordSectors = (record.size() + kTarnSectorSize - 1) / kTarnSectorSize;
    for (uint64_t s = 0; s < recordSectors; ++s) {
        entries = std::max(entries, FileEntriesOfRecordAt(medium, recordSector + s));
        if (in.secondCopy)
            entries = std::max(entries, FileEntriesOfRecordAt(medium, in.anchorSecondSector + s));
    }
    if (entries > kMaxFileEntries)
        return 0;

    const TarnPtr<ITarnMediumDriver> driver(TarnFileSystemDriver_Create(&medium, 0));
    if (!driver) {
        // Our host's own look at a medium without a record: whatever the tracks' block size,
        // it reads within its buffers.
        (void)HoldsFinalisedDvdVideo(medium);
        return 0;
    }
    if (driver->GetVolumeCount() != 1)
        Fail("a driver without its one volume");
    ITarnFileSystemVolume* volume = driver->GetVolume(0);
    if (volume == nullptr)
        Fail("volume 0 is missing");
    if (volume->FindExtension(TarnFSExt_TEMPVMGILocation) == nullptr)
        Fail("a volume without its location");
    ITarnFileSystemEntry* root = volume->GetRootEntry();
    if (root == nullptr)
        Fail("a driver whose volume has no root");

    Budget budget;
    std::vector<std::vector<uint8_t>> managerFiles;
    const Expectation expectation{&medium, in.noTrackInfoForSector};
    ReadTree(root, kChunkSizes[in.chunkCode], expectation, budget, managerFiles);
    if (managerFiles.size() != 2)
        Fail("VIDEO_TS.IFO and VIDEO_TS.BUP are not both there");
    if (managerFiles[0] != managerFiles[1])
        Fail("VIDEO_TS.IFO and VIDEO_TS.BUP differ");
    if (managerFiles[0].size() < kTarnSectorSize ||
        std::memcmp(managerFiles[0].data(), "DVDVIDEO-VMG", 12))
        Fail("VIDEO_TS.IFO does not start with its identifier");
    return 0;
}
