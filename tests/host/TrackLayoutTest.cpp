// The track layout kept beside an image made from a drive: read back as written, and a file
// that is not one refused with the line that says so, without holding more than a line.
#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/medium/TrackLayout.h"
#include "tests/host/TempImage.h"

namespace {

TEST(TrackLayout, WhatIsWrittenIsReadBack) {
    TempFolder folder;
    const std::string path = folder.File("disc.img.tracks");
    const std::vector<MediumTrack> tracks = {{0, 16, 2048}, {16, 2000, 2048}, {3000, 10, 2352}};
    // The comment names the drive's path, which may be long.
    WriteTrackLayout(path, tracks, "the tracks of /dev/disk/by-id/" + std::string(5000, 'x'));
    const auto read = ReadTrackLayout(path);
    ASSERT_TRUE(read.has_value());
    ASSERT_EQ(read->size(), tracks.size());
    for (size_t i = 0; i < tracks.size(); ++i) {
        EXPECT_EQ((*read)[i].firstSector, tracks[i].firstSector);
        EXPECT_EQ((*read)[i].sectorCount, tracks[i].sectorCount);
        EXPECT_EQ((*read)[i].blockSize, tracks[i].blockSize);
    }
    EXPECT_FALSE(ReadTrackLayout(folder.File("none.tracks")).has_value());
}

TEST(TrackLayout, AFileThatIsNotOneIsRefusedNamingTheLine) {
    std::string manyTracks;
    for (int i = 0; i < 65536; ++i)
        manyTracks += "track " + std::to_string(i) + " 1 2048\n";
    const struct {
        const char* name;
        std::string text;
        std::string message;  // after "PATH"
    } cases[] = {
        {"a word that is not track", "# made by hand\nsector 0 10 2048\n",
         ":2: expected 'track FIRST COUNT BLOCKSIZE'"},
        {"a field too many", "track 0 10 2048 1\n", ":1: expected 'track FIRST COUNT BLOCKSIZE'"},
        {"no sectors", "track 0 0 2048\n", ":1: expected 'track FIRST COUNT BLOCKSIZE'"},
        {"a block size too large", "track 0 10 65537\n",
         ":1: expected 'track FIRST COUNT BLOCKSIZE'"},
        {"only comments", "# nothing\n\n", " lists no track"},
        {"a line of 50 000 characters", "track 0 10 2048\n" + std::string(50000, '7') + "\n",
         ":2: a line longer than 255 characters"},
        {"more tracks than a disc numbers", manyTracks, ":65536: more than 65535 tracks"},
    };
    TempFolder folder;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder.File("disc.img.tracks");
        std::ofstream(path, std::ios::trunc) << c.text;
        try {
            ReadTrackLayout(path);
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), path + c.message);
        }
    }
}

}  // namespace
