#include "host/session/DiscSession.h"

#include <algorithm>
#include <cstring>

#include "host/medium/ImageBlockAccess.h"
#include "host/medium/RescueMap.h"
#include "host/medium/TrackLayout.h"
#include "host/session/FinalisedDisc.h"
#include "host/session/OpenMedium.h"
#include "tempvmgi/TempVMGILocator.h"

namespace {

constexpr uint64_t kAnchorSectors[] = {704, 736};
// The fixed sectors where the anchor search looks for the record when no anchor names it:
// every 32nd sector from 768 to 1760.
constexpr uint64_t kFirstFixedSector = 768;
constexpr uint64_t kLastFixedSector = 1760;
constexpr uint64_t kTrackEndDistance = 16;

uint64_t SectorsOf(uint64_t bytes) {
    return bytes / kTarnSectorSize + (bytes % kTarnSectorSize != 0 ? 1 : 0);
}

bool Within(uint64_t sector, uint64_t first, uint64_t count) {
    return sector >= first && sector - first < count;
}

// Where a record lies: its first sector and its sectors; none when the plug-in found none.
struct RecordExtent {
    uint64_t first = kTarnNoSector;
    uint64_t sectors = 0;
    uint64_t second = kTarnNoSector;  // the second copy named by the anchor, or none
    // When the plug-in read the anchor's second copy: the first copy it passed over.
    uint64_t passedOver = kTarnNoSector;
};

RecordExtent ExtentOf(const MediumSession* offer) {
    RecordExtent extent;
    if (offer == nullptr)
        return extent;
    if (ITarnFSExtTEMPVMGILocation* location = offer->Location()) {
        extent.first = location->GetStartSector();
        extent.sectors = std::max<uint64_t>(1, SectorsOf(location->GetSize()));
        extent.second = location->GetSecondarySector();
    }
    return extent;
}

// What the sector is to the search.
std::string RoleOf(uint64_t sector, const RecordExtent& record, const HostBlockAccess& medium) {
    if (std::find(std::begin(kAnchorSectors), std::end(kAnchorSectors), sector) !=
        std::end(kAnchorSectors))
        return "the anchor";
    if (record.first != kTarnNoSector && Within(sector, record.first, record.sectors))
        return "the record";
    if (record.second != kTarnNoSector && Within(sector, record.second, record.sectors))
        return "the record's second copy";
    if (record.passedOver != kTarnNoSector && Within(sector, record.passedOver, record.sectors))
        return "the record's first copy";
    if (sector >= kFirstFixedSector && sector <= kLastFixedSector && sector % 32 == 0)
        return "a fixed sector where the record may lie";
    for (const MediumTrack& t : medium.Tracks())
        if (t.sectorCount >= static_cast<int64_t>(kTrackEndDistance) &&
            sector == static_cast<uint64_t>(t.firstSector + t.sectorCount) - kTrackEndDistance)
            return "16 sectors before a track's end, where the record may lie";
    return "read by the search";
}

// The first copy the anchor named, when the plug-in took the record from the anchor's second
// copy instead (as it does when the first holds no record, or could not be read).
uint64_t PassedOverCopy(HostBlockAccess& medium, const RecordExtent& record) {
    if (record.first == kTarnNoSector || record.second != record.first)
        return kTarnNoSector;
    for (const uint64_t sector : kAnchorSectors) {
        const std::optional<AnchorCopies> anchor = ReadAnchor(medium, sector);
        if (anchor && anchor->second == record.first && anchor->first != record.first)
            return anchor->first;
    }
    return kTarnNoSector;
}

std::vector<SearchDamage> Classify(std::vector<SectorFailure> refused, const RecordExtent& record,
                                   const HostBlockAccess& medium) {
    std::vector<SearchDamage> damage;
    for (SectorFailure& f : refused) {
        // A short read and the failed read after it name the same sector.
        const bool seen = std::any_of(damage.begin(), damage.end(), [&](const SearchDamage& d) {
            return d.failure.sector == f.sector && d.failure.kind == f.kind;
        });
        if (!seen)
            damage.push_back({std::move(f), RoleOf(f.sector, record, medium)});
    }
    return damage;
}

std::string DamageList(const std::vector<SearchDamage>& damage) {
    std::string list;
    for (const SearchDamage& d : damage)
        list += (list.empty() ? "" : "; ") + DescribeDamage(d);
    return list;
}

// Whether the sector's first bytes are those of a record: its signature, and the space at byte
// 33 that the plug-in also asks for.
bool LooksLikeRecord(const uint8_t* sector) {
    return std::memcmp(sector, "DVDV-TMPVMGI", 12) == 0 && sector[33] == 0x20;
}

// What the search could not read, and where else on an image a record lies, to add to the
// sentence that no record was found.
std::string NotFoundHints(HostBlockAccess& medium, const std::vector<SearchDamage>& damage) {
    std::string hints;
    if (!damage.empty())
        hints += "; the search could not read " + DamageList(damage) +
                 ": re-read these sectors (ddrescue retries them) and try again";
    auto* image = dynamic_cast<ImageBlockAccess*>(&medium);
    if (image == nullptr)
        return hints;
    constexpr size_t kMaxShown = 3;
    const std::vector<uint64_t> found = image->FindSectorStarts(LooksLikeRecord, kMaxShown + 1);
    size_t shown = 0;
    for (const uint64_t sector : found) {
        const uint64_t byte = sector * kTarnSectorSize;
        const auto& bad = medium.UnreadableBytes();
        const bool unreadable = std::any_of(bad.begin(), bad.end(), [&](const auto& r) {
            return r.first < byte + kTarnSectorSize && byte < r.second;
        });
        if (unreadable || shown == kMaxShown)
            continue;
        ++shown;
        hints += "; a record's signature lies at sector " + std::to_string(sector) + " (byte " +
                 std::to_string(byte) + "), where the search does not look";
        const uint64_t trackSectors = sector + kTrackEndDistance;
        if (trackSectors * kTarnSectorSize <= medium.SizeBytes())
            hints +=
                ": --track 0:" + std::to_string(trackSectors) + " --medium track-end would find it";
    }
    return hints;
}

std::string TrackText(const MediumTrack& t) {
    return std::to_string(t.firstSector) + ":" + std::to_string(t.sectorCount) +
           (t.blockSize != kTarnSectorSize ? ":" + std::to_string(t.blockSize) : "");
}

// Tracks the user described must lie in the image, each on bytes of its own. Throws
// TrackError.
void CheckTracks(const std::vector<MediumTrack>& tracks, const HostBlockAccess& medium) {
    const std::string size =
        medium.Path() + " holds " + std::to_string(medium.SizeBytes()) + " bytes";
    std::vector<std::pair<std::pair<uint64_t, uint64_t>, const MediumTrack*>> spans;
    for (const MediumTrack& t : tracks) {
        // SetTracks refuses what cannot be addressed; these products are checked there too.
        const uint64_t first = static_cast<uint64_t>(t.firstSector) * kTarnSectorSize;
        uint64_t bytes = 0, end = 0;
        if (__builtin_mul_overflow(static_cast<uint64_t>(t.sectorCount), uint64_t{t.blockSize},
                                   &bytes) ||
            __builtin_add_overflow(first, bytes, &end) || end > medium.SizeBytes())
            throw TrackError("track " + TrackText(t) + " lies past the end of the image (" + size +
                             ")");
        spans.push_back({{first, end}, &t});
    }
    std::sort(spans.begin(), spans.end());
    for (size_t i = 1; i < spans.size(); ++i)
        if (spans[i].first.first < spans[i - 1].first.second)
            throw TrackError("tracks " + TrackText(*spans[i - 1].second) + " and " +
                             TrackText(*spans[i].second) + " overlap (" + size + ")");
}

}  // namespace

std::optional<AnchorCopies> ReadAnchor(HostBlockAccess& medium, uint64_t sector) {
    std::vector<uint8_t> bytes;
    if (!ReadDataSectors(medium, sector, 1, bytes))
        return std::nullopt;
    TempVMGIAnchor anchor;
    static_assert(sizeof anchor == kTarnSectorSize, "one sector");
    std::memcpy(&anchor, bytes.data(), sizeof anchor);
    static constexpr char kSignature[] = {'T', 'M', 'P', 'V', 'M', 'G',
                                          'I', '-', 'A', 'N', 'C', 'P'};
    static_assert(sizeof kSignature == sizeof anchor.signature, "the anchor's signature");
    if (std::memcmp(anchor.signature, kSignature, sizeof kSignature) != 0)
        return std::nullopt;
    return AnchorCopies{anchor.firstRecordSector.Get(), anchor.secondRecordSector.Get()};
}

std::string DescribeDamage(const SearchDamage& damage) {
    return "sector " + std::to_string(damage.failure.sector) + " (" + damage.role +
           "): " + FailureReason(damage.failure);
}

std::string DiscSession::DamageSummary() const {
    if (m_damage.empty())
        return {};
    return "the recorder's record could not be read in full (" + DamageList(m_damage) +
           "); title sets and titles may be missing";
}

DiscSession::DiscSession(const SessionOptions& options) {
    m_medium = OpenMedium(options.image, options.open);
    if (!options.tracks.empty()) {
        m_medium->SetTracks(options.tracks);
        CheckTracks(options.tracks, *m_medium);
    } else if (auto layout = ReadTrackLayout(TrackLayoutPath(options.image))) {
        // An image made from a drive keeps the disc's tracks beside it.
        m_medium->SetTracks(*layout);
        m_tracksFrom = TrackLayoutPath(options.image);
    } else if (m_medium->TrailingBytes() != 0 && options.warn) {
        options.warn(options.image + " ends with " + std::to_string(m_medium->TrailingBytes()) +
                     " bytes that do not fill a " + std::to_string(kTarnSectorSize) +
                     "-byte sector; they are ignored");
    }
    if (!options.mapfile.empty())
        m_medium->SetUnreadableBytes(ReadDdrescueMap(options.mapfile, m_medium->SizeBytes()));
    m_plugin = std::make_unique<PluginLibrary>(options.plugin.empty() ? DefaultPluginPath()
                                                                      : options.plugin);
    // The plug-in searches and reads its record in the constructor of its driver.
    m_medium->KeepRefusals(true);
    try {
        m_offer = std::make_unique<MediumSession>(*m_plugin, *m_medium, options.search);
    } catch (const NoRecordingError& e) {
        const std::vector<SearchDamage> damage = Classify(m_medium->TakeRefusals(), {}, *m_medium);
        m_medium->KeepRefusals(false);
        if (HoldsFinalisedDvdVideo(*m_medium))
            throw NoRecordingError("no unfinalised recording found on " + options.image +
                                   ": this is already a finalised DVD-Video disc; read it with "
                                   "any DVD software");
        throw NoRecordingError(e.what() + NotFoundHints(*m_medium, damage));
    }
    std::vector<SectorFailure> refused = m_medium->TakeRefusals();
    m_medium->KeepRefusals(false);
    RecordExtent record = ExtentOf(m_offer.get());
    // Only a failed read needs naming: a clean search costs no read of the host's own.
    if (!refused.empty())
        record.passedOver = PassedOverCopy(*m_medium, record);
    m_damage = Classify(std::move(refused), record, *m_medium);
    // A first copy that could not be read cost nothing when the plug-in read the second.
    const auto firstCopy = [](const SearchDamage& d) {
        return d.role == "the record's first copy";
    };
    if (std::any_of(m_damage.begin(), m_damage.end(), firstCopy)) {
        std::vector<SearchDamage> passed;
        std::copy_if(m_damage.begin(), m_damage.end(), std::back_inserter(passed), firstCopy);
        m_damage.erase(std::remove_if(m_damage.begin(), m_damage.end(), firstCopy), m_damage.end());
        if (options.warn)
            options.warn("the record's first copy at sector " + std::to_string(record.passedOver) +
                         " could not be read (" + DamageList(passed) +
                         "); its second copy at sector " + std::to_string(record.first) +
                         " was read instead");
    }
    m_medium->KeepRefusals(true);
    const bool recordHit = std::any_of(m_damage.begin(), m_damage.end(),
                                       [&](const auto& d) { return d.role == "the record"; });
    if (recordHit && record.second != kTarnNoSector && record.second != record.first &&
        !Within(record.second, record.first, record.sectors) &&
        !Within(record.first, record.second, record.sectors)) {
        // With the first copy out of sight, the anchor leads the plug-in to the second.
        m_medium->SetHidden({{record.first, record.first + record.sectors}});
        std::unique_ptr<MediumSession> again;
        try {
            again = std::make_unique<MediumSession>(*m_plugin, *m_medium, SearchMode::Anchor);
        } catch (const NoRecordingError&) {
        }
        m_medium->SetHidden({});
        const std::vector<SectorFailure> refusedAgain = m_medium->TakeRefusals();
        if (again != nullptr && refusedAgain.empty() &&
            ExtentOf(again.get()).first == record.second) {
            if (options.warn)
                options.warn("the record at sector " + std::to_string(record.first) +
                             " could not be read in full (" + DamageList(m_damage) +
                             "); read its second copy at sector " + std::to_string(record.second) +
                             " instead");
            m_offer = std::move(again);
            // What the first copy lacked, the second one had.
            m_damage.erase(
                std::remove_if(m_damage.begin(), m_damage.end(),
                               [&](const SearchDamage& d) { return d.role == "the record"; }),
                m_damage.end());
        }
    }
    m_medium->KeepRefusals(false);
}

const std::vector<TreeNode>& DiscSession::Tree() {
    if (!m_tree)
        m_tree = WalkTree(m_offer->Root());
    return *m_tree;
}
