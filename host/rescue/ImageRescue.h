#pragma once
// The imaging engine: every recorded sector of a medium into a sparse image file, with a GNU
// ddrescue mapfile of what could be read and the medium's track layout beside it (IMAGE.tracks).
// Resumable: with the mapfile of an earlier run, only what it does not show as rescued is read
// again. Prints nothing: the caller is told of progress and asked whether to stop through
// callbacks, and failures are exceptions with a sentence for the user.

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/io/UniqueFd.h"
#include "host/medium/HostBlockAccess.h"
#include "host/medium/RescueMap.h"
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
};

struct RescueProgress {
    uint64_t doneBytes = 0;   // of totalBytes: read or given up on in this run
    uint64_t totalBytes = 0;  // what was not rescued when the run began
    uint64_t badSectors = 0;  // marked bad in this run
    uint64_t sector = 0;      // where the copy goes on
};

struct RescueCallbacks {
    // After each attempt at a run of sectors.
    std::function<void(const RescueProgress&)> progress;
    // Asked before each run of sectors is read and before each rescued sector is passed over;
    // true: the mapfile is saved as the image stands (what is not reached yet stays as it was)
    // and Run returns.
    std::function<bool()> stop;
};

struct RescueResult {
    bool stopped = false;
    uint64_t unreadableSectors = 0;  // of the tracks, not shown as rescued
};

class ImageRescue {
public:
    // Takes the medium's tracks that hold sectors, and resumes from the mapfile when it exists
    // (the image must then exist, and the mapfile cover the tracks' bytes exactly); else starts
    // anew, over an existing image only with overwrite. Opens the image and sizes it to the
    // tracks' end, sparse, then writes the track layout and the mapfile. Throws RescueError
    // (Kind::Tracks for a track of other than kTarnSectorSize-byte sectors), MapfileError, or
    // std::runtime_error when the track layout cannot be written. The medium stays the caller's
    // and must outlive this object. strategy: null for ForwardPassStrategy.
    ImageRescue(HostBlockAccess& medium, RescueSettings settings,
                std::unique_ptr<RescueStrategy> strategy = nullptr);

    // The tracks copied, in the medium's order; the image ends with the last byte of them.
    const std::vector<MediumTrack>& Tracks() const { return m_tracks; }
    uint64_t EndBytes() const { return m_endBytes; }
    const RescueMap& Map() const { return m_map; }
    // Bytes of the tracks that the map does not show as rescued.
    uint64_t NotRescuedBytes() const;

    // Reads what is not rescued, track by track, in runs of at most 64 sectors, writing what
    // comes into the image and keeping the map; the mapfile is saved every few seconds, when
    // stop() says so, and at the end, after the image is made durable. Throws RescueError when
    // the image cannot be written, MapfileError when the mapfile cannot.
    RescueResult Run(const RescueCallbacks& callbacks);

private:
    void Save(char status, uint64_t position);

    HostBlockAccess& m_medium;
    RescueSettings m_settings;
    std::unique_ptr<RescueStrategy> m_strategy;
    std::vector<MediumTrack> m_tracks;
    uint64_t m_endBytes = 0;
    RescueMap m_map{0};
    UniqueFd m_image;
};
