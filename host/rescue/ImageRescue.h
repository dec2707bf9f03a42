#pragma once
// The imaging engine: every recorded sector of a medium into a sparse image file, with a GNU
// ddrescue mapfile of what could be read, the medium's track layout (IMAGE.tracks) and a
// fingerprint of its first rescued sectors (IMAGE.id) beside it.
// Resumable: with the mapfile of an earlier run, only what it does not show as rescued is read
// again, once the medium is known to be the disc the image was read from. What is read and in
// which order a RescueStrategy decides; the engine carries its reads out. A disc changed or
// taken out during the run ends it. Prints nothing: the caller is told of progress and asked
// whether to stop through callbacks, and failures are exceptions with a sentence for the user.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/io/UniqueFd.h"
#include "host/medium/HostBlockAccess.h"
#include "host/medium/RescueMap.h"
#include "host/rescue/DiscIdentity.h"
#include "host/rescue/RescueStrategy.h"

// An image that cannot be made or resumed. Kind Tracks: the medium's tracks are not ones the
// engine copies (the caller gave them).
class RescueError : public std::runtime_error {
public:
    enum class Kind { Tracks, Other };
    explicit RescueError(const std::string& what, Kind kind = Kind::Other)
        : std::runtime_error(what), m_kind(kind) {}
    Kind Cause() const { return m_kind; }

private:
    Kind m_kind;
};

struct RescueSettings {
    std::string image;
    std::string mapfile;
    // The header comment of the mapfile (the command that resumes the run) and of the layout.
    std::string commandLine;
    std::string layoutComment;
    // Replace an existing image when there is no mapfile to resume from.
    bool overwrite = false;
    // Further attempts at each bad sector, once every other sector has been tried.
    unsigned retries = 2;
};

struct RescueProgress {
    uint64_t doneBytes = 0;   // of totalBytes: rescued in this run, or settled as not to be
    uint64_t totalBytes = 0;  // what was not rescued when the run began
    uint64_t badSectors = 0;  // settled as bad in this run
    uint64_t sector = 0;      // where the run goes on: past the sectors it read or marked last
    RescuePhase phase = RescuePhase::Copying;
    unsigned pass = 1;
};

// A read of the run that did not deliver all its sectors.
struct RescueFailedRead {
    uint64_t first = 0;  // the sectors [first, first + count) of the read that did not come
    uint64_t count = 0;
    RescuePhase phase = RescuePhase::Copying;
    unsigned pass = 1;
    SectorFailure failure;  // the medium's last failure: why, and where from
};

struct RescueCallbacks {
    // When done bytes grew: after a read that rescued sectors, or once the strategy is done with
    // some for this run.
    std::function<void(const RescueProgress&)> progress;
    // After each read that did not deliver all its sectors, retries included. May be empty.
    std::function<void(const RescueFailedRead&)> failedRead;
    // Asked before each read; true: the mapfile is saved as the image stands (what is not
    // reached yet stays as it was) and Run returns.
    std::function<bool()> stop;
};

// Sectors that a run settled as bad, of one cause.
struct BadSectorCause {
    std::string cause;  // FailureCause of the last failed read of each, or kNotReadAgain
    uint64_t sectors = 0;
};

struct RescueResult {
    bool stopped = false;            // stop() said so
    uint64_t unreadableSectors = 0;  // of the tracks, not shown as rescued
    // The sectors this run settled as bad (RescueProgress::badSectors at the end), by the cause
    // of the last read of each that failed, in the order the causes were first settled.
    std::vector<BadSectorCause> badCauses;
    // The read that found the disc changed or gone (its medium says which): the run ended there,
    // the map saved as it stood, the sectors of that read keeping their status.
    std::optional<SectorFailure> mediumLost;
};

// The cause of a bad sector that the run did not read: an earlier run gave up on it, and no
// retry read it again.
constexpr const char* kNotReadAgain = "not read again (an earlier run could not read it)";

class ImageRescue {
public:
    // Takes the medium's tracks that hold sectors, and resumes from the mapfile when it exists
    // (the image must then exist, the mapfile cover the tracks' bytes exactly, and the medium be
    // the disc the image was read from: the tracks of IMAGE.tracks, the sectors of IMAGE.id);
    // else starts anew, over an existing image only with overwrite. Opens the image and sizes it
    // to the tracks' end, sparse, then writes the track layout, the fingerprint and the mapfile.
    // Throws RescueError (Kind::Tracks for a track of other than kTarnSectorSize-byte sectors),
    // MapfileError, or std::runtime_error when the track layout or the fingerprint cannot be
    // read or written. The medium stays the caller's
    // and must outlive this object; the engine reads it without narrowing (SetNarrowing) while
    // it runs. strategy: null for DdrescueStrategy.
    ImageRescue(HostBlockAccess& medium, RescueSettings settings,
                std::unique_ptr<RescueStrategy> strategy = nullptr);

    // The tracks copied, in the medium's order; the image ends with the last byte of them.
    const std::vector<MediumTrack>& Tracks() const { return m_tracks; }
    uint64_t EndBytes() const { return m_endBytes; }
    const RescueMap& Map() const { return m_map; }
    // Bytes of the tracks that the map does not show as rescued.
    uint64_t NotRescuedBytes() const;

    // Has the strategy read what is not rescued, writing what comes into the image and keeping
    // the map; the mapfile is saved every few seconds, when stop() says so, when the disc is
    // found changed or gone, and at the end, after the image is made durable. Throws RescueError
    // when the image cannot be written, MapfileError when the mapfile cannot.
    RescueResult Run(const RescueCallbacks& callbacks);

private:
    class Pass;
    // Throws RescueError when the medium is not the disc the image was read from: its tracks
    // differ from IMAGE.tracks, or a sector of the fingerprint (IMAGE.id, made from the image
    // when there is none) reads otherwise.
    void RecognizeDisc();
    // Saves the mapfile, and the fingerprint when it grew.
    void Save(char status, uint64_t position);

    HostBlockAccess& m_medium;
    RescueSettings m_settings;
    std::unique_ptr<RescueStrategy> m_strategy;
    std::vector<MediumTrack> m_tracks;
    uint64_t m_endBytes = 0;
    RescueMap m_map{0};
    UniqueFd m_image;
    std::vector<SectorPrint> m_prints;
    uint64_t m_looked = 0;  // sectors before it were looked at for the fingerprint
    bool m_printsToWrite = false;
};
