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

#include "host/medium/HostBlockAccess.h"
#include "host/medium/ReadFailure.h"
#include "host/session/MediumSession.h"
#include "host/session/OpenMedium.h"
#include "host/session/PluginLibrary.h"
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
};

// A read of the plug-in's search or of its record that the medium refused. The plug-in goes on
// without the sector and reports nothing: an anchor it cannot read sends it elsewhere, and a
// record read in part gives fewer title sets and titles, so the host keeps account itself.
struct SearchDamage {
    SectorFailure failure;  // the first sector not delivered, and why
    std::string role;       // what the sector is to the search: "the anchor", "the record", ...
};

// "sector 1249 (the record): the sector is marked unreadable"
std::string DescribeDamage(const SearchDamage& damage);

// The two record sectors the anchor record at sector names, read by the host itself; nullopt
// when the sector cannot be read or holds no anchor record.
struct AnchorCopies {
    uint64_t first;
    uint64_t second;
};
std::optional<AnchorCopies> ReadAnchor(HostBlockAccess& medium, uint64_t sector);

class DiscSession {
public:
    // Opens the medium, applies the tracks and the mapfile, loads the plug-in and offers it the
    // medium, in that order. Throws what the step that failed throws: MediumOpenError,
    // TrackError, MapfileError, PluginLoadError, NoRecordingError, or std::runtime_error when
    // the plug-in accepts the medium but offers nothing. A NoRecordingError also names the
    // search reads that failed and where else on an image a record's signature lies.
    //
    // When a read of the search or of the record fails and the anchor names a second copy of
    // the record, the medium is offered again with the first copy hidden; the session keeps
    // that offer when the plug-in then reads the second copy in full, and says so through
    // options.warn.
    explicit DiscSession(const SessionOptions& options);

    PluginLibrary& Plugin() { return *m_plugin; }
    HostBlockAccess& Medium() { return *m_medium; }
    MediumSession& Offer() { return *m_offer; }

    // Every entry below the root (see WalkTree), walked once. Throws TreeError.
    const std::vector<TreeNode>& Tree();
    // The node at a path such as "VIDEO_TS/VIDEO_TS.IFO", or null. Throws TreeError.
    const TreeNode* Find(const std::string& path) { return FindNode(Tree(), path); }
    // The track layout file the tracks came from (IMAGE.tracks), or empty.
    const std::string& TracksFrom() const { return m_tracksFrom; }
    // The reads of the search and of the record that failed, in the order made; empty when
    // the plug-in read everything it asked for (also when it did so from the second copy).
    const std::vector<SearchDamage>& Damage() const { return m_damage; }
    // One sentence on the damage: "the recorder's record could not be read in full (sector
    // 1249 (the record): ...); title sets and titles may be missing", or empty.
    std::string DamageSummary() const;

private:
    // Declared in the order of construction; destroyed in reverse: the driver and its volume
    // before the library that holds their code, the medium last, since the driver may use it
    // until it is gone.
    std::unique_ptr<HostBlockAccess> m_medium;
    std::unique_ptr<PluginLibrary> m_plugin;
    std::unique_ptr<MediumSession> m_offer;
    std::optional<std::vector<TreeNode>> m_tree;
    std::string m_tracksFrom;
    std::vector<SearchDamage> m_damage;
};
