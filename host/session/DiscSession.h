#pragma once
// A medium offered to the plug-in and accepted, with everything that takes: the medium opened by
// its path, the plug-in loaded, the driver and its volume, and the volume's tree. Every command
// of the tool and the mount start from one.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/io/HostError.h"
#include "host/medium/HostBlockAccess.h"
#include "host/medium/ReadFailure.h"
#include "host/scan/FoundTitleSets.h"
#include "host/scan/ScanRecord.h"
#include "host/session/MediumSession.h"
#include "host/session/OpenMedium.h"
#include "host/session/PluginLibrary.h"
#include "host/session/SearchReport.h"
#include "host/tree/TreeWalk.h"

// Where library code reports what the user should know but that does not stop the work; the
// program decides how it is shown.
using WarningSink = std::function<void(const std::string&)>;

struct SessionOptions {
    std::string image;
    std::string plugin;  // empty: DefaultPluginPath()
    SearchMode search = SearchMode::Auto;
    std::vector<MediumTrack> tracks;  // empty: the medium's own
    std::string mapfile;              // GNU ddrescue mapfile; empty: every sector as it reads
    MediumOpenOptions open;           // how a drive is read
    WarningSink warn;                 // may be empty: warnings are dropped
    // Scan the medium for title sets even when the record is found (info --scan); without a
    // record the session scans regardless.
    bool scan = false;
    // Called while a scan reads, with the sectors done and the sectors it will take.
    std::function<void(uint64_t done, uint64_t total)> scanProgress;
};

class DiscSession {
public:
    // Opens the medium at options.image as options.open says (throws MediumOpenError or
    // DriveError), then goes on as the constructor below.
    explicit DiscSession(const SessionOptions& options);
    // Applies the tracks and the mapfile to the medium (or the track layout file beside its
    // path), loads the plug-in and offers it the medium, in that order; the medium's Path()
    // names it, options.image and options.open are not used. Throws what the step that failed
    // throws: TrackError, MapfileError, PluginLoadError, NoRecordingError, or
    // std::runtime_error when the plug-in accepts the medium but offers nothing. A
    // NoRecordingError also names the search reads that failed and where else on an image a
    // record's signature lies.
    //
    // When a read of the record fails and the anchor names a second copy of it, the medium is
    // offered again with the first copy hidden; the session keeps that offer when the plug-in
    // then reads the second copy in full, and says so through options.warn. However that offer
    // ends, the first one stands otherwise.
    DiscSession(std::unique_ptr<HostBlockAccess> medium, const SessionOptions& options);

    PluginLibrary& Plugin() { return *m_plugin; }
    // The medium as opened: files are read from it even when the plug-in sees it through the
    // overlay that adds a record, whose failures are the medium's.
    HostBlockAccess& Medium() { return *m_medium; }
    MediumSession& Offer() { return *m_offer; }

    // Every entry below the root (see WalkTree), walked once. Throws TreeError.
    const std::vector<TreeNode>& Tree();
    // The node at a path such as "VIDEO_TS/VIDEO_TS.IFO", or null. Throws TreeError.
    const TreeNode* Find(const std::string& path) { return FindNode(Tree(), path); }
    // The track layout file the tracks came from (IMAGE.tracks), or empty.
    const std::string& TracksFrom() const { return m_tracksFrom; }
    // What the search read and found. The path to the record is traced on the first call: the
    // anchors that led there are read again then, unless the search's damage needed them
    // already, so that a clean search costs no read of the host's own.
    const SearchReport& Search();
    // The reads of the search and of the record that failed (see SearchReport::damage).
    const std::vector<SearchDamage>& Damage() const { return m_search.damage; }
    // One sentence on the damage: "the recorder's record could not be read in full (sector
    // 1249 (the record): ...); title sets and titles may be missing", or empty.
    std::string DamageSummary() const;

    // Whether the volume comes from title sets that a scan found, there being no record.
    bool FoundByScan() const { return m_overlay != nullptr; }
    // What the scan found, when the session scanned the medium; else null.
    const ScanFindings* Scanned() const { return m_scan ? &*m_scan : nullptr; }

private:
    void UseTracksAndMapfile(const SessionOptions& options);
    void OfferMedium(const SessionOptions& options);
    void OfferScanned(const SessionOptions& options, const std::string& notFound,
                      const std::vector<SearchDamage>& damage);
    void Scan(const SessionOptions& options);
    void OfferSecondCopy(const WarningSink& warn);
    // The anchor record at kTempVMGIAnchorSectors[index], read once; none when the sector
    // cannot be read or holds no anchor record.
    const std::optional<AnchorCopies>& AnchorAt(size_t index);
    uint64_t PassedOverCopy();
    SearchPath TracePath();

    // Declared in the order of construction; destroyed in reverse: the driver and its volume
    // before the library that holds their code, the medium last, since the driver may use it
    // until it is gone.
    std::unique_ptr<HostBlockAccess> m_medium;
    std::unique_ptr<RecordOverlay> m_overlay;  // only when a scan stands in for the record
    std::unique_ptr<PluginLibrary> m_plugin;
    std::unique_ptr<MediumSession> m_offer;
    std::optional<std::vector<TreeNode>> m_tree;
    std::string m_tracksFrom;
    SearchReport m_search;
    std::optional<ScanFindings> m_scan;
    bool m_pathTraced = false;
    // The anchors as the host read them, each at most once (AnchorAt).
    struct AnchorRead {
        bool read = false;
        std::optional<AnchorCopies> copies;
    };
    AnchorRead m_anchors[2];
};
