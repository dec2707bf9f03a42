#pragma once
// The sample disc with a recording that no file names: a title set's title video objects
// written after the disc's last title set, as a recorder leaves the recording that a power
// failure cut off; with the record gone as well, or with the recording's last VOBU cut by the
// end of the image. For the tests of the tool's commands on such a disc.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/cli/Files.h"
#include "tests/cli/ToolRunner.h"
#include "tests/host/TempImage.h"

namespace appended {

inline const std::string kSample = TEMPVMGI_SAMPLE_DIR;
inline const std::string kSource = kSample + "/reference/VIDEO_TS/VTS_01_1.VOB";

inline nlohmann::json Layout() {
    std::ifstream in(kSample + "/manifest.json");
    return nlohmann::json::parse(in)["layouts"]["anchor"];
}

enum class Damage { None, NoRecord, Torn };

struct Disc {
    std::string image;
    uint64_t appendedAt = 0;  // the sector the source begins at
    uint64_t cutAt = 0;       // the image's end, when the last VOBU is cut
};

// The sample disc with the source appended behind its last title set; the track is the image,
// so it grows with it.
inline Disc MakeDisc(const TempFolder& folder, Damage damage) {
    const nlohmann::json layout = Layout();
    Disc disc;
    disc.image = folder.File("appended.img");
    std::string bytes = ReadFileBytes(kSample + "/" + layout["image"].get<std::string>());
    uint64_t lastEnd = 0;
    for (const auto& set : layout["title_sets"])
        lastEnd = std::max(lastEnd, set["end_sector"].get<uint64_t>());
    EXPECT_LE(lastEnd * kTarnSectorSize, bytes.size());
    bytes.resize(lastEnd * kTarnSectorSize);
    disc.appendedAt = lastEnd;
    const std::string source = ReadFileBytes(kSource);
    bytes += source;
    if (damage == Damage::NoRecord) {
        for (const auto& copy : layout["record"]["copies"])
            bytes.replace(copy.get<uint64_t>() * kTarnSectorSize, kTarnSectorSize, kTarnSectorSize,
                          '\0');
        bytes.replace(layout["anchor"]["sector"].get<uint64_t>() * kTarnSectorSize, kTarnSectorSize,
                      kTarnSectorSize, '\0');
    }
    if (damage == Damage::Torn) {
        // Twenty sectors before the source's end: inside its last VOBU, which is longer.
        disc.cutAt = bytes.size() / kTarnSectorSize - 20;
        bytes.resize(disc.cutAt * kTarnSectorSize);
    }
    std::ofstream(disc.image, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return disc;
}

// The video frames of a file as ffmpeg decodes them, one MD5 each.
inline std::vector<std::string> VideoFrames(const std::string& path) {
    const ToolResult r =
        RunProgram({"ffmpeg", "-v", "error", "-i", path, "-map", "0:v:0", "-f", "framemd5", "-"});
    EXPECT_EQ(r.status, 0) << path << ": " << r.err;
    std::vector<std::string> frames;
    size_t at = 0;
    while (at < r.out.size()) {
        const size_t end = std::min(r.out.find('\n', at), r.out.size());
        const std::string line = r.out.substr(at, end - at);
        if (!line.empty() && line[0] != '#')
            frames.push_back(line.substr(line.rfind(',') + 1));
        at = end + 1;
    }
    return frames;
}

// The name of a test of the disc with the damage.
inline std::string DamageName(const testing::TestParamInfo<Damage>& info) {
    return info.param == Damage::None       ? "AfterTheRecordsTitleSets"
           : info.param == Damage::NoRecord ? "WithoutTheRecord"
                                            : "WithItsLastVobuTorn";
}

// A GNU ddrescue mapfile at path for an image of size bytes: sector bad unreadable, every other
// sector read.
inline void WriteMapOfOneBadSector(const std::string& path, uint64_t bad, uint64_t size) {
    std::ofstream(path) << "# mapfile\n0x0 +\n0x0 " << std::hex << "0x" << bad * kTarnSectorSize
                        << " +\n0x" << bad * kTarnSectorSize << " 0x800 -\n0x"
                        << (bad + 1) * kTarnSectorSize << " 0x"
                        << size - (bad + 1) * kTarnSectorSize << " +\n";
}

}  // namespace appended
