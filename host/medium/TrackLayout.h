#pragma once
// The track layout of a disc, kept beside an image made from a drive (IMAGE.tracks), so that
// later reads of the image need no --track: one line per track, "track FIRST COUNT BLOCKSIZE",
// where FIRST counts 2048-byte sectors from the image's start.

#include <optional>
#include <string>
#include <vector>

#include "host/medium/MediumTracks.h"

// IMAGE.tracks.
std::string TrackLayoutPath(const std::string& image);
// IMAGE.id: the fingerprint of the disc an image was made from (host/rescue/DiscIdentity).
std::string DiscIdentityPath(const std::string& image);

// A file that image writes beside an image, other than its mapfile: its path and what it is,
// for messages ("the track layout").
struct ImageSideFile {
    std::string path;
    std::string what;
};
// Every one of them, so that none is written over another or over the mapfile.
std::vector<ImageSideFile> ImageSideFiles(const std::string& image);

// The tracks the file lists; null when there is no such file. Throws std::runtime_error naming
// the file and line when it holds anything else, a track that no image can hold included.
std::optional<std::vector<MediumTrack>> ReadTrackLayout(const std::string& path);

// Writes the file under a temporary name and renames it. Throws std::runtime_error.
void WriteTrackLayout(const std::string& path, const std::vector<MediumTrack>& tracks,
                      const std::string& comment);
