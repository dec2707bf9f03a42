/*
 * Reads and writes the text file that keeps a disc's tracks beside its image, and names the files
 * that lie there. WriteTrackLayout emits one line per track in the form ReadTrackLayout parses, so
 * the two must change together. Reading is strict: one wrong line throws and no partial list is
 * returned.
 */
#include "host/medium/TrackLayout.h"

#include <cstdint>
#include <sstream>
#include <stdexcept>

#include "host/io/PosixIo.h"
#include "host/io/TextLines.h"

std::string TrackLayoutPath(const std::string& image) {
    return image + ".tracks";
}

std::string DiscIdentityPath(const std::string& image) {
    return image + ".id";
}

std::vector<ImageSideFile> ImageSideFiles(const std::string& image) {
    return {{TrackLayoutPath(image), "the track layout"},
            {DiscIdentityPath(image), "the fingerprint"}};
}

std::optional<std::vector<MediumTrack>> ReadTrackLayout(const std::string& path) {
    std::vector<MediumTrack> tracks;
    // The file lies beside an image and may come with it from anywhere: its lines are short and
    // a disc numbers its tracks in 16 bits, so neither a long line nor a long list is held.
    constexpr size_t kMaxLine = 255;
    constexpr size_t kMaxTracks = 65535;
    const bool found =
        ReadLinesOf(path, "the track layout", kMaxLine, [&](int number, const std::string& line) {
            std::istringstream words(line);
            std::string word;
            words >> word;
            long long first = -1, count = -1, blockSize = -1;
            std::string rest;
            // Reading a further word into rest must fail, so a line with a fifth word is refused
            // like one with too few.
            if (word != "track" || !(words >> first >> count >> blockSize) || (words >> rest) ||
                first < 0 || count <= 0 || blockSize <= 0 || blockSize > 65536)
                throw std::runtime_error(path + ":" + std::to_string(number) +
                                         ": expected 'track FIRST COUNT BLOCKSIZE'");
            // Every byte of the track must have an offset that fits, as for any track list.
            uint64_t start = 0, length = 0, end = 0;
            // FIRST is scaled by the sector size but COUNT by the track's own block size: "track
            // 100 10 2352" starts at byte 204800, is 23520 bytes long and ends at 228320. The end
            // must also fit a signed 64-bit offset.
            if (__builtin_mul_overflow(static_cast<uint64_t>(first), uint64_t{kTarnSectorSize},
                                       &start) ||
                __builtin_mul_overflow(static_cast<uint64_t>(count),
                                       static_cast<uint64_t>(blockSize), &length) ||
                __builtin_add_overflow(start, length, &end) ||
                end > static_cast<uint64_t>(INT64_MAX))
                throw std::runtime_error(path + ":" + std::to_string(number) +
                                         ": the track lies beyond any image");
            if (tracks.size() == kMaxTracks)
                throw std::runtime_error(path + ":" + std::to_string(number) + ": more than " +
                                         std::to_string(kMaxTracks) + " tracks");
            tracks.push_back({first, count, static_cast<uint32_t>(blockSize)});
        });
    // A missing file is an ordinary answer, while one that is there but lists no track is an
    // error.
    if (!found)
        return std::nullopt;
    if (tracks.empty())
        throw std::runtime_error(path + " lists no track");
    return tracks;
}

void WriteTrackLayout(const std::string& path, const std::vector<MediumTrack>& tracks,
                      const std::string& comment) {
    // comment must be a single line, since a line break in it would start a line without the '#'.
    std::string text = "# " + comment + "\n# track FIRST COUNT BLOCKSIZE\n";
    for (const MediumTrack& t : tracks)
        text += "track " + std::to_string(t.firstSector) + " " + std::to_string(t.sectorCount) +
                " " + std::to_string(t.blockSize) + "\n";
    if (const int error = ReplaceFile(path, text))
        throw std::runtime_error("cannot write " + path + ": " + Reason(error));
}
