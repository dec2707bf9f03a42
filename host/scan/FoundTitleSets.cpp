#include "host/scan/FoundTitleSets.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <tuple>

#include "DVDVideoStructures/DVDVideo/HighLevel/TT_SRPT.h"
#include "DVDVideoStructures/DVDVideo/HighLevel/VTS_PTT_SRPT.h"
#include "DVDVideoStructures/Titles/TitleSet.h"
#include "DVDVideoStructures/include/DVDMemoryAccess.h"

namespace {

// Information files are a few sectors to a few hundred; one of more than 16 MiB is none that a
// scan should read whole.
constexpr uint32_t kMaxInformationSectors = 8192;

// Where the backup lies, in sectors from the set's first sector.
uint64_t BackupOffset(const DVDVideo::VTSI_MATImage& mat) {
    return uint64_t{mat.VTS_LSN.Get()} - mat.VTSI_LSN.Get();
}

// Whether the table's sectors describe a title set laid out as DVD-Video lays one out: the
// information file, the menu's and the titles' video objects, then the backup. On failure
// returns why.
std::string CheckLayout(const DVDVideo::VTSI_MATImage& mat) {
    const uint32_t last = mat.VTS_LSN.Get();
    const uint32_t info = mat.VTSI_LSN.Get();
    const uint32_t titles = mat.VTSTT_VOBS_SA.Get();
    const uint32_t menu = mat.VTSM_VOBS_SA.Get();
    if (info >= last)
        return "its information file would end at sector " + std::to_string(info) +
               ", past the title set's last sector " + std::to_string(last);
    if (info >= kMaxInformationSectors)
        return "its information file would be " + std::to_string(uint64_t{info} + 1) +
               " sectors long, more than " + std::to_string(kMaxInformationSectors) +
               " that any information file holds";
    if (titles <= info || titles >= BackupOffset(mat))
        return "its title video objects would start at sector " + std::to_string(titles) +
               ", outside sectors " + std::to_string(uint64_t{info} + 1) + "-" +
               std::to_string(BackupOffset(mat) - 1) + " between the file and its backup";
    if (menu != 0 && (menu <= info || menu >= titles))
        return "its menu video objects would start at sector " + std::to_string(menu) +
               ", not between the file and the title video objects";
    return {};
}

// A title set that a candidate stands for: one with its information file at start, or one whose
// backup it is.
struct Proposal {
    uint64_t start = 0;
    const InformationFileCandidate* information = nullptr;
    const InformationFileCandidate* backup = nullptr;
    const DVDVideo::VTSI_MATImage& Mat() const {
        return (information != nullptr ? information : backup)->mat;
    }
    uint64_t End() const { return start + uint64_t{Mat().VTS_LSN.Get()} + 1; }
    // The sectors the set holds for certain: up to the end of its title video objects when no
    // backup was found where it would lie, since what lies there may be another set's.
    uint64_t HeldEnd() const { return backup != nullptr ? End() : Backup(); }
    uint64_t TitleVobs() const { return start + Mat().VTSTT_VOBS_SA.Get(); }
    uint64_t Backup() const { return start + BackupOffset(Mat()); }
    // Paired sets first, then those with the information file, then those with only a backup.
    int Rank() const { return information != nullptr ? (backup != nullptr ? 0 : 1) : 2; }
};

bool InOneTrack(const HostBlockAccess& medium, uint64_t first, uint64_t end) {
    const MediumTrack* track = FindTrack(medium.Tracks(), first);
    return track != nullptr && track->blockSize == kTarnSectorSize &&
           end - static_cast<uint64_t>(track->firstSector) <=
               static_cast<uint64_t>(track->sectorCount);
}

bool Unreadable(const MediumScan& scan, uint64_t sector) {
    return std::any_of(scan.unreadable.begin(), scan.unreadable.end(),
                       [&](const auto& r) { return sector >= r.first && sector < r.second; });
}

// Whether the proposal's sectors lie on the medium and its title video objects begin with the
// navigation pack of a VOB set's first VOBU (or that sector could not be read, so nothing says
// otherwise). On failure returns why.
std::string CheckOnMedium(const HostBlockAccess& medium, const MediumScan& scan,
                          const Proposal& p) {
    // DVD-Video, and the record that names the set, address sectors in 32 bits.
    if (p.End() > uint64_t{UINT32_MAX})
        return "its sectors " + std::to_string(p.start) + "-" + std::to_string(p.End() - 1) +
               " lie past the sectors that DVD-Video can address";
    if (!InOneTrack(medium, p.start, p.End()))
        return "its sectors " + std::to_string(p.start) + "-" + std::to_string(p.End() - 1) +
               " do not lie in one track of the medium";
    const NavPackRecord* nav = scan.NavPackAt(p.TitleVobs());
    if (nav == nullptr && !Unreadable(scan, p.TitleVobs()))
        return "no navigation pack begins its title video objects at sector " +
               std::to_string(p.TitleVobs());
    if (nav != nullptr && nav->lbn != 0)
        return "the navigation pack at sector " + std::to_string(p.TitleVobs()) +
               ", where its title video objects begin, lies " + std::to_string(nav->lbn) +
               " sectors into another VOB set";
    return {};
}

// Reads the copy of the information file at sector and checks its tables; on success fills
// set's table and chapters, on failure returns why.
std::string TryCopy(HostBlockAccess& medium, uint64_t sector, uint32_t sectors,
                    FoundTitleSet& set) {
    std::vector<uint8_t> bytes;
    if (!ReadDataSectors(medium, sector, sectors, bytes))
        return "it cannot be read";
    DVDVideo::VTSI_MAT mat;
    {
        CDVDMemoryAccess access(bytes.data(), bytes.size());
        if (mat.Read(access).Failed())
            return "it is shorter than its management table";
    }
    const DVDVideo::VTSI_MATImage& image = mat.image;
    if (std::memcmp(image.VTS_ID, "DVDVIDEO-VTS", sizeof image.VTS_ID) != 0)
        return "it does not begin with DVDVIDEO-VTS";
    if (image.VTSI_LSN.Get() + 1 != sectors || BackupOffset(image) != BackupOffset(set.mat))
        return "its sectors differ from those of its other copy";
    const uint64_t offset = uint64_t{image.VTS_PTT_SRPT_SA.Get()} * kTarnSectorSize;
    if (offset == 0 || offset >= bytes.size())
        return "its part-of-title table lies outside it";
    DVDVideo::VTS_PTT_SRPT parts;
    {
        CDVDMemoryAccess access(bytes.data() + offset, bytes.size() - offset);
        if (parts.Read(access).Failed())
            return "its part-of-title table is cut short or points outside itself";
    }
    if (parts.titles.empty())
        return "it holds no title";
    if (parts.titles.size() > 99)
        return "it claims " + std::to_string(parts.titles.size()) + " titles, more than 99";
    // The titles as a Video Manager would list them, to read them with the title set tables.
    std::vector<DVDVideo::TT_SRP> listed(parts.titles.size());
    for (size_t i = 0; i < listed.size(); ++i) {
        listed[i].VTSN = 1;
        listed[i].VTS_TTN = static_cast<uint8_t>(i + 1);
        listed[i].PTT_Ns.Set(static_cast<uint16_t>(parts.titles[i].parts.size()));
    }
    const dvdtitles::TitleSetResult read = dvdtitles::ReadTitleSet(bytes, 1, listed);
    if (!read.Ok()) {
        // The set's number is not known yet; the sentence is about this file.
        const std::string prefix = "title set 1: ";
        return read.error.compare(0, prefix.size(), prefix) == 0 ? read.error.substr(prefix.size())
                                                                 : read.error;
    }
    set.mat = image;
    set.chapters.clear();
    for (const DVDVideo::VTS_PTT& title : parts.titles)
        set.chapters.push_back(static_cast<uint16_t>(title.parts.size()));
    return {};
}

}  // namespace

uint32_t FoundTitleSet::TitleVobSectors() const {
    return static_cast<uint32_t>(BackupOffset(mat) - mat.VTSTT_VOBS_SA.Get());
}

uint32_t FoundTitleSet::MenuVobSectors() const {
    return HasMenu() ? mat.VTSTT_VOBS_SA.Get() - mat.VTSM_VOBS_SA.Get() : 0;
}

TitleSetFinds FindTitleSets(HostBlockAccess& medium, const MediumScan& scan) {
    TitleSetFinds finds;
    std::map<uint64_t, std::string> why;  // by candidate sector
    auto note = [&](const InformationFileCandidate* c, const std::string& reason, bool strong) {
        if (c != nullptr && (strong || why.count(c->sector) == 0))
            why[c->sector] = reason;
    };

    // Candidates stand for the same set when they place it at the same sector with the same
    // sectors.
    using Key = std::tuple<uint64_t, uint32_t, uint32_t, uint32_t, uint32_t>;
    std::map<Key, Proposal> proposals;
    for (const InformationFileCandidate& c : scan.informationFiles) {
        const std::string wrong = CheckLayout(c.mat);
        if (!wrong.empty()) {
            why[c.sector] = wrong;
            continue;
        }
        auto key = [&](uint64_t start) {
            return Key{start, c.mat.VTS_LSN.Get(), c.mat.VTSI_LSN.Get(), c.mat.VTSTT_VOBS_SA.Get(),
                       c.mat.VTSM_VOBS_SA.Get()};
        };
        Proposal& own = proposals[key(c.sector)];
        own.start = c.sector;
        own.information = &c;
        const uint64_t offset = BackupOffset(c.mat);
        if (c.sector >= offset) {
            Proposal& of = proposals[key(c.sector - offset)];
            of.start = c.sector - offset;
            of.backup = &c;
        }
    }

    std::vector<Proposal> onMedium;
    for (const auto& entry : proposals) {
        const Proposal& p = entry.second;
        const std::string wrong = CheckOnMedium(medium, scan, p);
        if (wrong.empty()) {
            onMedium.push_back(p);
        } else {
            note(p.information, wrong, true);
            note(p.backup, "as a backup: " + wrong, false);
        }
    }
    // A set whose files lie inside another's title video objects is a copy of a disc's files
    // that was recorded as video data, not a title set of this disc.
    std::vector<Proposal> kept;
    for (const Proposal& p : onMedium) {
        const auto outer = std::find_if(onMedium.begin(), onMedium.end(), [&](const Proposal& q) {
            return p.start >= q.TitleVobs() && p.start < q.Backup();
        });
        if (outer == onMedium.end()) {
            kept.push_back(p);
            continue;
        }
        const std::string wrong =
            "it lies inside the title video objects of the title set at "
            "sector " +
            std::to_string(outer->start);
        note(p.information, wrong, true);
        note(p.backup, wrong, false);
    }
    std::stable_sort(kept.begin(), kept.end(), [](const Proposal& a, const Proposal& b) {
        return std::make_pair(a.Rank(), a.start) < std::make_pair(b.Rank(), b.start);
    });

    for (const Proposal& p : kept) {
        const auto taken = std::find_if(
            finds.titleSets.begin(), finds.titleSets.end(), [&](const FoundTitleSet& s) {
                return p.start < s.HeldEnd() && s.firstSector < p.HeldEnd();
            });
        if (taken != finds.titleSets.end()) {
            const std::string wrong =
                "its sectors overlap the title set at sector " + std::to_string(taken->firstSector);
            note(p.information, wrong, false);
            note(p.backup, wrong, false);
            continue;
        }
        FoundTitleSet set;
        set.firstSector = p.start;
        set.backupSector = p.Backup();
        set.informationFound = p.information != nullptr;
        set.backupFound = p.backup != nullptr;
        set.mat = p.Mat();
        const uint32_t sectors = set.InformationSectors();
        set.informationProblem = TryCopy(medium, p.start, sectors, set);
        set.informationSector = p.start;
        if (!set.informationProblem.empty()) {
            const std::string backupProblem = TryCopy(medium, set.backupSector, sectors, set);
            if (!backupProblem.empty()) {
                const std::string wrong = "its information file at sector " +
                                          std::to_string(p.start) + ": " + set.informationProblem +
                                          "; its backup at sector " +
                                          std::to_string(set.backupSector) + ": " + backupProblem;
                note(p.information, wrong, true);
                note(p.backup, wrong, true);
                continue;
            }
            set.informationSector = set.backupSector;
        }
        set.backupCopySector = set.backupFound ? set.backupSector : set.informationSector;
        finds.titleSets.push_back(std::move(set));
    }
    std::sort(finds.titleSets.begin(), finds.titleSets.end(),
              [](const FoundTitleSet& a, const FoundTitleSet& b) {
                  return a.firstSector < b.firstSector;
              });
    for (const FoundTitleSet& s : finds.titleSets) {
        why.erase(s.firstSector);
        why.erase(s.backupSector);
    }
    for (auto& entry : why)
        finds.dropped.push_back({entry.first, std::move(entry.second)});
    return finds;
}

ScanFindings ScanForTitleSets(HostBlockAccess& medium, const ScanOptions& options) {
    ScanFindings found;
    found.scan = ScanMedium(medium, options);
    found.finds = FindTitleSets(medium, found.scan);
    return found;
}

std::string DescribeFinds(const ScanFindings& found) {
    const size_t n = found.finds.titleSets.size();
    std::string text = n == 0 ? "no title set found by its information file"
                       : n == 1
                           ? "1 title set found by its information files"
                           : std::to_string(n) + " title sets found by their information files";
    text += " in a scan of " + std::to_string(found.scan.sectorsScanned) + " sectors";
    if (const uint64_t bad = found.scan.UnreadableSectors())
        text += " (" + std::to_string(bad) + " could not be read)";
    return text;
}
