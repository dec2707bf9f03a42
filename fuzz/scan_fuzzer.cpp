// Scans a medium built from the input (its sectors' beginnings, failing and unreadable
// sectors), takes the title sets its information files give, writes the record for them and
// offers it to the plug-in through the overlay: whatever the bytes, the sets found lie on the
// medium and on sectors of their own, the record fits where the plug-in looks, and the plug-in
// accepts it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

#include "fuzz/ScanInput.h"
#include "host/scan/FoundTitleSets.h"
#include "host/scan/ScanRecord.h"
#include "plugin/PluginExports.h"
#include "plugin/TarnObject.h"
#include "tempvmgi/RecordLayout.h"
#include "tests/scan/MemoryMedium.h"

namespace {

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "scan_fuzzer: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setenv("TZ", "UTC0", 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzscan::Input in;
    if (!fuzzscan::Decode(data, size, in))
        return 0;
    MemoryMedium medium(in.sectors);
    for (const fuzzscan::SectorStart& s : in.starts)
        if (s.sector < in.sectors && !s.bytes.empty())
            std::memcpy(medium.Sector(s.sector), s.bytes.data(), s.bytes.size());
    for (uint32_t i = 0; i < in.failCount; ++i)
        medium.failing.insert(uint64_t{in.failFirst} + i);
    if (in.unreadableCount != 0)
        medium.SetUnreadable(
            {{in.unreadableFirst, uint64_t{in.unreadableFirst} + in.unreadableCount}});

    ScanOptions options;
    options.chunkSectors = in.chunk;
    const MediumScan scan = ScanMedium(medium, options);
    if (scan.sectorsScanned != in.sectors)
        Fail("the scan did not account for every sector");
    const TitleSetFinds finds = FindTitleSets(medium, scan);
    uint64_t previousEnd = 0;
    for (const FoundTitleSet& set : finds.titleSets) {
        if (set.EndSector() > in.sectors)
            Fail("a title set past the medium's end");
        if (set.firstSector < previousEnd)
            Fail("title sets out of order or on the same sectors");
        previousEnd = set.HeldEnd();
        if (set.informationSector != set.firstSector && set.informationSector != set.backupSector)
            Fail("the information file read from neither copy");
        if (set.backupCopySector != set.backupSector &&
            set.backupCopySector != set.informationSector)
            Fail("the backup read from neither copy");
        if (set.chapters.empty() || set.chapters.size() > 99)
            Fail("a title set of no titles or too many");
    }
    if (finds.titleSets.empty())
        return 0;

    const std::vector<uint8_t> record = RecordFor(finds.titleSets);
    if (record.size() > kTempVMGITrackEndDistance * kTarnSectorSize)
        Fail("a record longer than the track-end search reads");
    RecordOverlay overlay(medium, record);
    const TarnPtr<ITarnMediumDriver> driver(TarnFileSystemDriver_Create(&overlay, 0));
    if (!driver)
        Fail("the plug-in declined the record written for the title sets found");
    return 0;
}
