#include "host/session/DiscSession.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <type_traits>

#include "host/drive/Drive.h"
#include "host/medium/ImageBlockAccess.h"
#include "host/medium/RescueMap.h"
#include "host/medium/TrackLayout.h"
#include "host/scan/UnlistedRecordings.h"
#include "host/session/FinalisedDisc.h"
#include "host/session/OpenMedium.h"
#include "host/session/RefusalScope.h"
#include "tempvmgi/RecordLayout.h"

namespace {

bool Within(uint64_t sector, uint64_t first, uint64_t count) {
    return sector >= first && sector - first < count;
}

std::optional<RecordPlace> PlaceOf(const MediumSession& offer) {
    ITarnFSExtTEMPVMGILocation* location = offer.Location();
    if (location == nullptr)
        return std::nullopt;
    RecordPlace place;
    place.first = location->GetStartSector();
    place.bytes = location->GetSize();
    place.second = location->GetSecondarySector();
    return place;
}

// What the sector is to the search; passedOver is the first copy that the plug-in passed over
// for the second, or kTarnNoSector.
SearchRole RoleOf(uint64_t sector, const std::optional<RecordPlace>& record, uint64_t passedOver,
                  const HostBlockAccess& medium) {
    if (std::find(std::begin(kTempVMGIAnchorSectors), std::end(kTempVMGIAnchorSectors), sector) !=
        std::end(kTempVMGIAnchorSectors))
        return SearchRole::Anchor;
    if (record) {
        const uint64_t sectors = record->Sectors();
        if (record->first != kTarnNoSector && Within(sector, record->first, sectors))
            return SearchRole::Record;
        if (record->second != kTarnNoSector && Within(sector, record->second, sectors))
            return SearchRole::SecondCopy;
        if (passedOver != kTarnNoSector && Within(sector, passedOver, sectors))
            return SearchRole::FirstCopy;
    }
    if (IsTempVMGIFixedSector(sector))
        return SearchRole::FixedSector;
    for (const MediumTrack& t : medium.Tracks())
        if (t.sectorCount >= kTempVMGITrackEndDistance &&
            sector == static_cast<uint64_t>(t.firstSector + t.sectorCount) -
                          static_cast<uint64_t>(kTempVMGITrackEndDistance))
            return SearchRole::TrackEnd;
    return SearchRole::Other;
}

std::vector<SearchDamage> Classify(std::vector<SectorFailure> refused,
                                   const std::optional<RecordPlace>& record, uint64_t passedOver,
                                   const HostBlockAccess& medium) {
    std::vector<SearchDamage> damage;
    for (SectorFailure& f : refused) {
        // A short read and the failed read after it name the same sector.
        const bool seen = std::any_of(damage.begin(), damage.end(), [&](const SearchDamage& d) {
            return d.failure.sector == f.sector && d.failure.kind == f.kind;
        });
        if (!seen) {
            const SearchRole role = RoleOf(f.sector, record, passedOver, medium);
            damage.push_back({std::move(f), role});
        }
    }
    return damage;
}

// The two record sectors the anchor record at sector names, read by the host itself; none when
// the sector cannot be read or holds no anchor record.
std::optional<AnchorCopies> ReadAnchor(HostBlockAccess& medium, uint64_t sector) {
    std::vector<uint8_t> bytes;
    if (!ReadDataSectors(medium, sector, 1, bytes))
        return std::nullopt;
    TempVMGIAnchor anchor;
    std::memcpy(&anchor, bytes.data(), sizeof anchor);
    if (std::memcmp(anchor.signature, kTempVMGIAnchorSignature, sizeof anchor.signature) != 0)
        return std::nullopt;
    return AnchorCopies{anchor.firstRecordSector.Get(), anchor.secondRecordSector.Get()};
}

// Whether the sector's first bytes are those of a record: its signature, and the separator that
// the plug-in also asks for.
bool LooksLikeRecord(const uint8_t* sector) {
    TempVMGIHeader header;
    static_assert(sizeof header <= kTarnSectorSize, "the header lies in the first sector");
    std::memcpy(&header, sector, sizeof header);
    return std::memcmp(header.signature, kTempVMGISignature, sizeof header.signature) == 0 &&
           header.separator == kTempVMGISeparator;
}

// What the search could not read, and where else on an image a record lies, to add to the
// sentence that no record was found. A scan's finds, where given, stand in for a second pass
// over an image that its one track covers whole.
std::string NotFoundHints(HostBlockAccess& medium, const std::vector<SearchDamage>& damage,
                          const MediumScan* scan) {
    std::string hints;
    if (!damage.empty())
        hints += "; the search could not read " + DescribeDamage(damage) +
                 ": re-read these sectors (ddrescue retries them) and try again";
    auto* image = dynamic_cast<ImageBlockAccess*>(&medium);
    if (image == nullptr)
        return hints;
    constexpr size_t kMaxShown = 3;
    const std::vector<MediumTrack>& tracks = medium.Tracks();
    const bool wholeImage =
        tracks.size() == 1 && tracks[0].firstSector == 0 &&
        tracks[0].blockSize == kTarnSectorSize &&
        static_cast<uint64_t>(tracks[0].sectorCount) == medium.SizeBytes() / kTarnSectorSize;
    const std::vector<uint64_t> found =
        scan != nullptr && wholeImage ? scan->recordSignatures
                                      : image->FindSectorStarts(LooksLikeRecord, kMaxShown + 1);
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
        const uint64_t trackSectors = sector + kTempVMGITrackEndDistance;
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

// A disc that was changed or taken out while the plug-in searched it has no damaged record:
// what it found, or did not find, is not the disc's. Throws DriveError saying so.
void RefuseLostMedium(const std::vector<SectorFailure>& refused) {
    const auto lost = std::find_if(refused.begin(), refused.end(), [](const SectorFailure& f) {
        return f.medium != SectorFailure::Medium::Present;
    });
    if (lost == refused.end())
        return;
    const bool changed = lost->medium == SectorFailure::Medium::Changed;
    // The tool names the drive before the sentence.
    throw DriveError(std::string(changed ? "the disc was changed"
                                         : "the disc was taken out, or the tray opened,") +
                     " while the recorder's record was searched for (" + lost->detail +
                     "); put the disc back and run the command again");
}

// What the user should know of title sets that a scan found for a medium without a record:
// that it stands in for the record, what the search could not read, and which copies of the
// information files stand in for others.
void WarnOfScan(const WarningSink& warn, const std::string& path, const ScanFindings& found,
                const std::vector<SearchDamage>& damage) {
    const std::vector<FoundTitleSet>& sets = found.finds.titleSets;
    const std::string unread =
        damage.empty() ? "" : " (the search could not read " + DescribeDamage(damage) + ")";
    warn("the recorder's record was not found on " + path + unread + "; " + DescribeFinds(found));
    const size_t recorded = RecordedTitleSets(sets);
    if (recorded < sets.size())
        warn("the scan found " + std::to_string(sets.size()) + " title sets; only the first " +
             std::to_string(recorded) + " are offered, as DVD-Video holds at most " +
             std::to_string(kMaxRecordTitleSets) + " title sets and " +
             std::to_string(kMaxRecordTitles) + " titles");
    for (size_t n = 0; n < recorded; ++n) {
        const FoundTitleSet& set = sets[n];
        const std::string which = "title set " + std::to_string(n + 1) + ": ";
        if (set.backupCopySector != set.backupSector)
            warn(which + "no backup of its information file lies at sector " +
                 std::to_string(set.backupSector) + "; the information file is its backup as well");
        if (!set.informationProblem.empty())
            warn(which + "its information file at sector " + std::to_string(set.firstSector) +
                 " cannot be used (" + set.informationProblem + "); its backup at sector " +
                 std::to_string(set.backupSector) + " stands in for it");
    }
}

}  // namespace

std::string DiscSession::DamageSummary() const {
    if (m_search.damage.empty())
        return {};
    return "the recorder's record could not be read in full (" + DescribeDamage(m_search.damage) +
           "); title sets and titles may be missing";
}

DiscSession::DiscSession(const SessionOptions& options)
    : DiscSession(OpenMedium(options.image, options.open), options) {}

DiscSession::DiscSession(std::unique_ptr<HostBlockAccess> medium, const SessionOptions& options)
    : m_medium(std::move(medium)) {
    UseTracksAndMapfile(options);
    m_plugin = std::make_unique<PluginLibrary>(options.plugin.empty() ? DefaultPluginPath()
                                                                      : options.plugin);
    OfferMedium(options);
    if (options.scan && !m_scan)
        Scan(options);
}

void DiscSession::UseTracksAndMapfile(const SessionOptions& options) {
    const std::string& path = m_medium->Path();
    if (!options.tracks.empty()) {
        m_medium->SetTracks(options.tracks);
        CheckTracks(options.tracks, *m_medium);
    } else if (auto layout = ReadTrackLayout(TrackLayoutPath(path))) {
        // An image made from a drive keeps the disc's tracks beside it.
        m_medium->SetTracks(*layout);
        m_tracksFrom = TrackLayoutPath(path);
    } else if (m_medium->TrailingBytes() != 0 && options.warn) {
        options.warn(path + " ends with " + std::to_string(m_medium->TrailingBytes()) +
                     " bytes that do not fill a " + std::to_string(kTarnSectorSize) +
                     "-byte sector; they are ignored");
    }
    if (!options.mapfile.empty())
        m_medium->SetUnreadableBytes(ReadDdrescueMap(options.mapfile, m_medium->SizeBytes()));
}

void DiscSession::OfferMedium(const SessionOptions& options) {
    const SearchMode search = options.search;
    const WarningSink& warn = options.warn;
    // The plug-in searches and reads its record in the constructor of its driver.
    std::vector<SectorFailure> refused;
    std::optional<std::string> notFound;
    {
        RefusalScope watch(*m_medium);
        try {
            m_offer = std::make_unique<MediumSession>(*m_plugin, *m_medium, search);
        } catch (const NoRecordingError& e) {
            notFound = e.what();
        }
        refused = watch.Take();
    }
    RefuseLostMedium(refused);
    if (notFound) {
        const std::vector<SearchDamage> damage =
            Classify(std::move(refused), std::nullopt, kTarnNoSector, *m_medium);
        if (HoldsFinalisedDvdVideo(*m_medium))
            throw NoRecordingError("no unfinalised recording found on " + m_medium->Path() +
                                   ": this is already a finalised DVD-Video disc; read it with "
                                   "any DVD software");
        // The one search asked for found nothing: the other may, and so may a scan.
        const std::string otherSearch =
            search != SearchMode::Auto ? "; --medium auto runs both searches" : "";
        OfferScanned(options, *notFound + otherSearch, damage);
        return;
    }
    m_search.offers.push_back({search, false, SearchOffer::Outcome::Kept, {}});
    m_search.record = PlaceOf(*m_offer);
    // Only a failed read needs naming: a clean search costs no read of the host's own.
    if (!refused.empty())
        m_search.passedOver = PassedOverCopy();
    std::vector<SearchDamage> damage =
        Classify(std::move(refused), m_search.record, m_search.passedOver, *m_medium);
    // A first copy that could not be read cost nothing when the plug-in read the second.
    const auto passed = std::stable_partition(damage.begin(), damage.end(), [](const auto& d) {
        return d.role != SearchRole::FirstCopy;
    });
    m_search.passedOverDamage.assign(passed, damage.end());
    damage.erase(passed, damage.end());
    m_search.damage = std::move(damage);
    if (!m_search.passedOverDamage.empty() && warn)
        warn("the record's first copy at sector " + std::to_string(m_search.passedOver) +
             " could not be read (" + DescribeDamage(m_search.passedOverDamage) +
             "); its second copy at sector " + std::to_string(m_search.record->first) +
             " was read instead");

    const bool recordHit =
        std::any_of(m_search.damage.begin(), m_search.damage.end(),
                    [](const SearchDamage& d) { return d.role == SearchRole::Record; });
    if (!recordHit)
        return;
    const RecordPlace& record = *m_search.record;
    const uint64_t sectors = record.Sectors();
    if (record.second != kTarnNoSector && record.second != record.first &&
        !Within(record.second, record.first, sectors) &&
        !Within(record.first, record.second, sectors))
        OfferSecondCopy(warn);
}

void DiscSession::OfferSecondCopy(const WarningSink& warn) {
    const RecordPlace record = *m_search.record;
    SearchOffer offer{SearchMode::Anchor, true, SearchOffer::Outcome::Dropped, {}};
    std::unique_ptr<MediumSession> again;
    std::vector<SectorFailure> refused;
    {
        // With the first copy out of sight, the anchor leads the plug-in to the second.
        RefusalScope watch(*m_medium, {{record.first, record.first + record.Sectors()}});
        try {
            again = std::make_unique<MediumSession>(*m_plugin, *m_medium, SearchMode::Anchor);
        } catch (const NoRecordingError& e) {
            offer.outcome = SearchOffer::Outcome::Declined;
            offer.problem = e.what();
        } catch (const std::exception& e) {
            // Whatever became of the second copy, the first offer is still there to use.
            offer.outcome = SearchOffer::Outcome::Failed;
            offer.problem = e.what();
        }
        refused = watch.Take();
    }
    const std::optional<RecordPlace> place = again != nullptr ? PlaceOf(*again) : std::nullopt;
    if (again != nullptr && refused.empty() && place && place->first == record.second) {
        if (warn)
            warn("the record at sector " + std::to_string(record.first) +
                 " could not be read in full (" + DescribeDamage(m_search.damage) +
                 "); read its second copy at sector " + std::to_string(record.second) + " instead");
        m_offer = std::move(again);
        m_search.record = place;
        m_search.offers.back().outcome = SearchOffer::Outcome::Replaced;
        offer.outcome = SearchOffer::Outcome::Kept;
        // What the first copy lacked, the second one had.
        m_search.damage.erase(
            std::remove_if(m_search.damage.begin(), m_search.damage.end(),
                           [](const SearchDamage& d) { return d.role == SearchRole::Record; }),
            m_search.damage.end());
    }
    m_search.offers.push_back(std::move(offer));
}

void DiscSession::Scan(const SessionOptions& options) {
    ScanOptions scan;
    scan.progress = options.scanProgress;
    m_scan = ScanForTitleSets(*m_medium, scan);
}

void DiscSession::OfferScanned(const SessionOptions& options, const std::string& notFound,
                               const std::vector<SearchDamage>& damage) {
    Scan(options);
    const MediumScan& scan = m_scan->scan;
    const std::vector<FoundTitleSet>& sets = m_scan->finds.titleSets;
    // A recording that no file names is offered too, on a volume without a title set: the
    // recorder's first one, cut off before anything else was written.
    if (sets.empty() &&
        GroupUnlisted(scan.navPacks, {}, RecordedEnd(*m_medium), scan.unreadable).empty()) {
        std::string unreadable;
        if (scan.UnreadableSectors() != 0)
            unreadable = " (" + std::to_string(scan.UnreadableSectors()) + " of them unreadable)";
        throw NoRecordingError(notFound + NotFoundHints(*m_medium, damage, &scan) +
                               "; a scan of all " + std::to_string(scan.sectorsScanned) +
                               " sectors" + unreadable +
                               " found no title set's information file either");
    }
    m_overlay = std::make_unique<RecordOverlay>(*m_medium, RecordFor(sets));
    m_offer = std::make_unique<MediumSession>(*m_plugin, *m_overlay, SearchMode::TrackEnd);
    m_search.offers.push_back({SearchMode::TrackEnd, false, SearchOffer::Outcome::Kept, {}});
    if (options.warn)
        WarnOfScan(options.warn, m_medium->Path(), *m_scan, damage);
}

const std::optional<AnchorCopies>& DiscSession::AnchorAt(size_t index) {
    static_assert(std::size(kTempVMGIAnchorSectors) == std::extent_v<decltype(m_anchors)>,
                  "one entry per anchor");
    AnchorRead& anchor = m_anchors[index];
    if (!anchor.read) {
        anchor.copies = ReadAnchor(*m_medium, kTempVMGIAnchorSectors[index]);
        anchor.read = true;
    }
    return anchor.copies;
}

// The first copy the anchor named, when the plug-in took the record from the anchor's second
// copy instead (as it does when the first holds no record, or could not be read).
uint64_t DiscSession::PassedOverCopy() {
    const std::optional<RecordPlace>& record = m_search.record;
    if (!record || record->first == kTarnNoSector || record->second != record->first)
        return kTarnNoSector;
    for (size_t i = 0; i < std::size(m_anchors); ++i) {
        const std::optional<AnchorCopies>& anchor = AnchorAt(i);
        if (anchor && anchor->second == record->first && anchor->first != record->first)
            return anchor->first;
    }
    return kTarnNoSector;
}

// As the search goes: the first anchor whose first copy, or whose second copy where the plug-in
// names no other, holds the record.
SearchPath DiscSession::TracePath() {
    SearchPath path;
    if (FoundByScan()) {
        path.way = SearchPath::Way::Scan;
        return path;
    }
    path.way = m_offer->AnchorSearch() ? SearchPath::Way::Anchor : SearchPath::Way::TrackEnd;
    if (!m_search.record || path.way != SearchPath::Way::Anchor)
        return path;
    const uint64_t start = m_search.record->first;
    const uint64_t second = m_search.record->second;
    for (size_t i = 0; i < std::size(m_anchors); ++i) {
        const std::optional<AnchorCopies>& anchor = AnchorAt(i);
        if (!anchor)
            continue;
        if (start == anchor->first || (start == anchor->second && second == anchor->second)) {
            path.anchorSector = kTempVMGIAnchorSectors[i];
            path.firstCopyEmpty = start != anchor->first;
            std::vector<uint8_t> bytes;
            path.firstCopyUnreadable =
                path.firstCopyEmpty && !ReadDataSectors(*m_medium, anchor->first, 1, bytes);
            return path;
        }
        path.lastAnchor = SearchPath::Anchor{kTempVMGIAnchorSectors[i], *anchor};
    }
    path.way = SearchPath::Way::FallBack;
    return path;
}

const SearchReport& DiscSession::Search() {
    if (!m_pathTraced) {
        m_search.path = TracePath();
        m_pathTraced = true;
    }
    return m_search;
}

const std::vector<TreeNode>& DiscSession::Tree() {
    if (!m_tree)
        m_tree = WalkTree(m_offer->Root());
    return *m_tree;
}
