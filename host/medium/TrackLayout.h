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

// The tracks the file lists; null when there is no such file. Throws std::runtime_error naming
// the file and line when it holds anything else.
std::optional<std::vector<MediumTrack>> ReadTrackLayout(const std::string& path);

// Writes the file under a temporary name and renames it. Throws std::runtime_error.
void WriteTrackLayout(const std::string& path, const std::vector<MediumTrack>& tracks,
                      const std::string& comment);
