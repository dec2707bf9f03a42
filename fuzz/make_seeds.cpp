// Writes the fuzzers' seed inputs from the recorder disc fixture: whole media for the medium
// fuzzer (each placement of the record, a few faults) and the tables of the Video Manager that
// the plug-in synthesises for them; and title set information files for the title set fuzzer.
//
//   make_seeds DIR      writes DIR/<fuzzer>/<seed> for every fuzzer
#include <sys/stat.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/MediumInput.h"
#include "fuzz/ScanInput.h"
#include "plugin/PluginExports.h"
#include "plugin/TarnObject.h"
#include "tempvmgi/RecordLayout.h"
#include "tests/support/FakeMedium.h"
#include "tests/support/RecorderDisc.h"
#include "tests/support/TitleSetImage.h"
#include "tests/support/TreeWalk.h"

namespace {

using recorder::Disc;

bool failed = false;

void MakeDir(const std::string& path) {
    if (mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) {
        std::fprintf(stderr, "make_seeds: cannot make %s: %s\n", path.c_str(), strerror(errno));
        failed = true;
    }
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        std::fprintf(stderr, "make_seeds: cannot write %s\n", path.c_str());
        failed = true;
    }
}

uint32_t Be32(const std::vector<uint8_t>& b, size_t at) {
    if (at + 4 > b.size())
        return 0;
    return (uint32_t{b[at]} << 24) | (uint32_t{b[at + 1]} << 16) | (uint32_t{b[at + 2]} << 8) |
           b[at + 3];
}

std::vector<uint8_t> From(const std::vector<uint8_t>& b, size_t at) {
    if (at >= b.size())
        return {};
    return std::vector<uint8_t>(b.begin() + static_cast<long>(at), b.end());
}

// The medium fuzzer's input for a disc in one of the recorder's placements.
fuzzmedium::Input MediumOf(const Disc& disc) {
    fuzzmedium::Input in;
    in.patternFill = true;
    in.trackCount = 1;
    in.tracks[0] = {0, static_cast<uint16_t>(recorder::TrackSectors(disc))};
    in.recordSector = static_cast<uint16_t>(disc.recordSector);
    in.anchorSecondSector = static_cast<uint16_t>(disc.secondRecordSector);
    in.chunkCode = 13;  // 64 KiB
    switch (disc.placement) {
        case recorder::Placement::Anchor704:
            in.anchor = fuzzmedium::Anchor::At704;
            break;
        case recorder::Placement::Anchor736:
            in.anchor = fuzzmedium::Anchor::At736;
            break;
        case recorder::Placement::FallBack:
            in.placement = fuzzmedium::Placement::FallBack;
            // The fuzzer's input names a fall-back sector by its place in the search's order.
            for (uint16_t i = 0; i < std::size(kTempVMGIFixedSectors); ++i)
                if (kTempVMGIFixedSectors[i] == disc.recordSector)
                    in.recordSector = i;
            break;
        case recorder::Placement::TrackEnd:
            in.mediumType = fuzzmedium::MediumType::Zero;
            in.placement = fuzzmedium::Placement::TrackEnd;
            in.recordSector = 0;
            break;
    }
    in.record = recorder::RecordBytes(disc);
    return in;
}

// The synthesised VIDEO_TS.IFO of a disc, through the exports.
std::vector<uint8_t> ManagerOf(const Disc& disc) {
    FakeMedium medium;
    recorder::LayOut(disc, medium);
    const TarnPtr<ITarnMediumDriver> driver(TarnFileSystemDriver_Create(&medium, 0));
    if (!driver || driver->GetVolumeCount() != 1)
        return {};
    ITarnFileSystemEntry* root = driver->GetVolume(0)->GetRootEntry();
    bool ok = false;
    std::vector<uint8_t> ifo =
        treewalk::ReadAll(treewalk::Find(root, "VIDEO_TS/VIDEO_TS.IFO"), 4096, &ok);
    return ok ? ifo : std::vector<uint8_t>{};
}

struct NamedDisc {
    std::string name;
    Disc disc;
};

std::vector<NamedDisc> Discs() {
    std::vector<NamedDisc> discs;
    discs.push_back({"two-title-sets", recorder::TwoTitleSets()});

    Disc one;
    one.titleSets.push_back(recorder::TitleSet::BackToBack(2000, 2, 0, 10));
    one.titles = {{1, 1, 0x3C, 1}};
    discs.push_back({"one-title", one});

    // Fourteen title sets: their records run past the record's first sector.
    Disc many;
    for (uint32_t i = 0; i < 14; ++i)
        many.titleSets.push_back(recorder::TitleSet::BackToBack(2000 + 40 * i, 2, i % 2, 30));
    for (uint8_t i = 0; i < 20; ++i)
        many.titles.push_back({static_cast<uint8_t>(i % 14 + 1), static_cast<uint8_t>(i / 14 + 1),
                               0x3C, static_cast<uint16_t>(i + 1)});
    discs.push_back({"fourteen-title-sets", many});

    // A title object of more than one piece, far beyond the track.
    Disc large;
    large.titleSets.push_back(recorder::TitleSet::BackToBack(2000, 3, 1, 524288 + 3));
    large.titles = {{1, 1, 0x3C, 9}};
    large.trackSectors = 4000;
    discs.push_back({"two-pieces", large});
    return discs;
}

// The beginning of a navigation pack whose DSI places it lbn sectors into its VOB set.
std::vector<uint8_t> NavPackStart(uint32_t lbn) {
    std::vector<uint8_t> s(0x407 + 8, 0);
    const uint8_t pack[] = {0x00, 0x00, 0x01, 0xBA, 0x44};
    std::memcpy(s.data(), pack, sizeof pack);
    const uint8_t system[] = {0x00, 0x00, 0x01, 0xBB};
    std::memcpy(s.data() + 0x0E, system, sizeof system);
    const uint8_t pci[] = {0x00, 0x00, 0x01, 0xBF, 0x03, 0xD4, 0x00};
    std::memcpy(s.data() + 0x26, pci, sizeof pci);
    const uint8_t dsi[] = {0x00, 0x00, 0x01, 0xBF, 0x03, 0xFA, 0x01};
    std::memcpy(s.data() + 0x400, dsi, sizeof dsi);
    titlesetimage::Put32(s, 0x407 + 4, lbn);
    return s;
}

// A title set for the scan fuzzer at sector first: its information file (the tables of layout,
// its title video objects starting right behind it), titleSectors of title video objects with a
// navigation pack every 5 sectors, and the backup. Returns the sector past the set.
uint32_t AddTitleSet(fuzzscan::Input& in, uint32_t first, titlesetimage::TitleSetLayout layout,
                     uint32_t titleSectors) {
    std::vector<uint8_t> ifo = titlesetimage::Make(layout);
    const uint32_t sectors = static_cast<uint32_t>(ifo.size() / kTarnSectorSize);
    layout.titleVobsSector = sectors;
    ifo = titlesetimage::Make(layout);
    titlesetimage::Put32(ifo, 12, 2 * sectors + titleSectors - 1);  // the set's last sector
    for (uint32_t s = 0; s < sectors; ++s) {
        const auto from = ifo.begin() + static_cast<long>(s * kTarnSectorSize);
        in.starts.push_back(
            {static_cast<uint16_t>(first + s), std::vector<uint8_t>(from, from + kTarnSectorSize)});
        in.starts.push_back({static_cast<uint16_t>(first + sectors + titleSectors + s),
                             std::vector<uint8_t>(from, from + kTarnSectorSize)});
    }
    for (uint32_t v = 0; v < titleSectors; v += 5)
        in.starts.push_back({static_cast<uint16_t>(first + sectors + v), NavPackStart(v)});
    return first + 2 * sectors + titleSectors;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_seeds DIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    MakeDir(dir);
    for (const char* fuzzer :
         {"medium", "vmgi_mat", "tt_srpt", "vts_atrt", "pgci", "title_set", "scan"})
        MakeDir(dir + "/" + fuzzer);

    const std::pair<recorder::Placement, const char*> placements[] = {
        {recorder::Placement::Anchor704, "anchor704"},
        {recorder::Placement::Anchor736, "anchor736"},
        {recorder::Placement::FallBack, "fallback"},
        {recorder::Placement::TrackEnd, "trackend"},
    };
    for (NamedDisc& d : Discs()) {
        for (const auto& [placement, placementName] : placements) {
            d.disc.placement = placement;
            WriteFile(dir + "/medium/" + d.name + "-" + placementName,
                      fuzzmedium::Encode(MediumOf(d.disc)));
        }
        const std::vector<uint8_t> ifo = ManagerOf(d.disc);
        if (ifo.empty()) {
            std::fprintf(stderr, "make_seeds: no Video Manager for %s\n", d.name.c_str());
            failed = true;
            continue;
        }
        WriteFile(dir + "/vmgi_mat/" + d.name, ifo);
        WriteFile(dir + "/tt_srpt/" + d.name, From(ifo, size_t{Be32(ifo, 0xC4)} * kTarnSectorSize));
        WriteFile(dir + "/vts_atrt/" + d.name,
                  From(ifo, size_t{Be32(ifo, 0xD0)} * kTarnSectorSize));
        WriteFile(dir + "/pgci/" + d.name, From(ifo, Be32(ifo, 0x84)));
    }

    // Two titles of one program chain each, and one title over two chains.
    titlesetimage::TitleSetLayout two;
    two.titles = {{{1, 1}, {1, 2}, {1, 3}}, {{2, 1}, {2, 2}}};
    two.chains = {{0x00000640, {1, 2, 3}, {{0x160, 0, 9}, {0x250, 10, 19}, {0x160, 20, 29}}, 1},
                  {0x00000340, {1, 2}, {{0x145, 30, 39}, {0x160, 40, 49}}, 2}};
    WriteFile(dir + "/title_set/two-titles", titlesetimage::Make(two));
    titlesetimage::TitleSetLayout over;
    over.titles = {{{1, 1}, {2, 1}, {2, 2}}, {{2, 2}}};
    over.chains = {{0x00000240, {1}, {{0x240, 0, 99}}, 1},
                   {0x000002D9, {1, 2}, {{0x1D5, 100, 149}, {0xC4, 150, 199}}, 1}};
    over.audio.push_back({0xC4, 0x05, 'd', 'e', 0, 0, 0, 0});
    over.subpictures.push_back({0x01, 0, 'f', 'r', 0, 0});
    WriteFile(dir + "/title_set/over-two-chains", titlesetimage::Make(over));

    // Faults of the host on the fixture disc: in the anchor, in the record, in a title object,
    // and an anchor whose first sector names no record.
    Disc disc = recorder::TwoTitleSets();
    disc.placement = recorder::Placement::Anchor704;
    disc.secondCopy = true;
    fuzzmedium::Input in = MediumOf(disc);
    in.secondCopy = true;
    in.failSector = static_cast<uint16_t>(kTempVMGIAnchorSectors[0]);
    in.failStatus = 5;
    WriteFile(dir + "/medium/fault-anchor", fuzzmedium::Encode(in));
    in = MediumOf(disc);
    in.secondCopy = true;
    in.shortRead = true;
    in.shortSector = static_cast<uint16_t>(disc.recordSector);
    WriteFile(dir + "/medium/short-record", fuzzmedium::Encode(in));
    in = MediumOf(disc);
    in.failSector = 2020;
    in.failStatus = 0x21;
    in.chunkCode = 4;
    WriteFile(dir + "/medium/fault-title-object", fuzzmedium::Encode(in));
    in = MediumOf(disc);
    in.anchor = fuzzmedium::Anchor::At704SecondIsRecord;
    in.anchorSecondSector = 1500;
    WriteFile(dir + "/medium/anchor-names-second", fuzzmedium::Encode(in));

    // The scan: two title sets back to back; the first one's information file failing, so
    // that its backup stands in; the second one's backup marked unreadable.
    fuzzscan::Input scan;
    scan.sectors = 200;
    scan.chunk = 16;
    const uint32_t second = AddTitleSet(scan, 20, two, 30);
    AddTitleSet(scan, second, over, 20);
    WriteFile(dir + "/scan/two-title-sets", fuzzscan::Encode(scan));
    scan.failFirst = 20;
    scan.failCount = 1;
    scan.unreadableFirst = static_cast<uint16_t>(second + 3 + 20);
    scan.unreadableCount = 1;
    WriteFile(dir + "/scan/damaged-copies", fuzzscan::Encode(scan));
    return failed ? 1 : 0;
}
