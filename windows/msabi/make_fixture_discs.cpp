// Writes the fixture discs of the Microsoft-ABI host, with what the host must find on them:
//
//   make-fixture-discs.exe DIR
//
// For each disc DIR/NAME.img (one 2048-byte track) and DIR/NAME.expect, a text the host reads
// with a few lines of code (numbers in hexadecimal):
//
//   medium-type TYPE              the answer of the host's medium-type query
//   location START SECOND SIZE    the location extension's three values
//   folder PATH                   every folder below the root ("VIDEO_TS")
//   file PATH SIZE START FNV1A    every file: size, first sector (all ones in memory), checksum
//
// The location comes from the disc's description; the tree, sizes, sectors and checksums from
// the plug-in called directly, in this program's own ABI. The host must see the same through the
// DLL and its virtual tables.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "plugin/PluginExports.h"
#include "tests/support/FakeMedium.h"
#include "tests/support/RecorderDisc.h"
#include "tests/support/TreeWalk.h"

namespace {

uint64_t Fnv1a(const std::vector<uint8_t>& bytes) {
    uint64_t value = 0xcbf29ce484222325ull;
    for (uint8_t b : bytes)
        value = (value ^ b) * 0x100000001b3ull;
    return value;
}

std::string Hex(uint64_t value) {
    char text[17];
    std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(value));
    return text;
}

bool WriteExpectations(const recorder::Disc& disc, const std::string& path) {
    FakeMedium medium;
    recorder::LayOut(disc, medium);
    const TarnPtr<ITarnMediumDriver> driver(TarnFileSystemDriver_Create(&medium, 0));
    if (driver == nullptr || driver->GetVolume(0) == nullptr) {
        std::fprintf(stderr, "make-fixture-discs: the plug-in declines %s\n", path.c_str());
        return false;
    }
    const bool anchor = disc.placement != recorder::Placement::TrackEnd;
    std::string text = "medium-type " + Hex(anchor ? kMediumTypeAnchorSearch : 0) + "\n";
    const bool named = disc.placement == recorder::Placement::Anchor704 ||
                       disc.placement == recorder::Placement::Anchor736;
    text += "location " + Hex(recorder::RecordStartSector(disc)) + " " +
            Hex(named ? disc.secondRecordSector : kTarnNoSector) + " " +
            Hex(recorder::RecordBytes(disc).size()) + "\n";

    ITarnFileSystemEntry* root = driver->GetVolume(0)->GetRootEntry();
    for (const auto& [entryPath, node] : treewalk::Walk(root)) {
        if (entryPath.empty())
            continue;
        if (node.folder) {
            text += "folder " + entryPath + "\n";
            continue;
        }
        bool ok = false;
        const std::vector<uint8_t> bytes =
            treewalk::ReadAll(treewalk::Find(root, entryPath), 65536, &ok);
        if (!ok || bytes.size() != node.size) {
            std::fprintf(stderr, "make-fixture-discs: cannot read %s\n", entryPath.c_str());
            return false;
        }
        text += "file " + entryPath + " " + Hex(node.size) + " " + Hex(node.startSector) + " " +
                Hex(Fnv1a(bytes)) + "\n";
    }
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr)
        return false;
    const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
    return std::fclose(out) == 0 && written;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make-fixture-discs DIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    if (error) {
        std::fprintf(stderr, "make-fixture-discs: cannot make %s: %s\n", dir.c_str(),
                     error.message().c_str());
        return 1;
    }

    struct Fixture {
        const char* name;
        recorder::Disc disc;
    };
    std::vector<Fixture> fixtures;
    // The anchor search, with the anchor naming a second copy of the record.
    fixtures.push_back({"two-sets-anchor", recorder::TwoTitleSets()});
    fixtures.back().disc.placement = recorder::Placement::Anchor704;
    fixtures.back().disc.secondCopy = true;
    // The track-end search.
    fixtures.push_back({"two-sets-trackend", recorder::TwoTitleSets()});
    fixtures.back().disc.placement = recorder::Placement::TrackEnd;

    for (const Fixture& fixture : fixtures) {
        const std::string base = dir + "/" + fixture.name;
        if (!recorder::WriteImage(fixture.disc, base + ".img") ||
            !WriteExpectations(fixture.disc, base + ".expect")) {
            std::fprintf(stderr, "make-fixture-discs: cannot write %s\n", base.c_str());
            return 1;
        }
        std::printf("%s.img, %s.expect\n", base.c_str(), base.c_str());
    }
    return 0;
}
