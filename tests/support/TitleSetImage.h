#pragma once
// A title set's information file built from a description in a few lines, byte by byte from the
// DVD-Video layout (not through our tables, which the tests judge): the management table in
// sector 0, the part-of-title table in sector 1, the program chain table from sector 2 on.

#include <array>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

namespace titlesetimage {

using Bytes = std::vector<uint8_t>;

inline void Put16(Bytes& b, std::size_t at, uint32_t v) {
    b[at] = uint8_t(v >> 8);
    b[at + 1] = uint8_t(v);
}

inline void Put32(Bytes& b, std::size_t at, uint32_t v) {
    Put16(b, at, v >> 16);
    Put16(b, at + 2, v & 0xFFFF);
}

struct CellLayout {
    uint32_t time;  // BCD hh mm ss ff, frame rate in bits 7-6 of ff
    uint32_t firstSector;
    uint32_t lastSector;
    uint16_t vobId = 1;
};

struct ChainLayout {
    uint32_t time;  // BCD, as the cells' times
    std::vector<uint8_t> programMap;
    std::vector<CellLayout> cells;
    uint8_t title = 1;                   // title number within the set
    std::array<uint32_t, 16> palette{};  // the sub-picture colours, 4 bytes each as stored
};

using Part = std::pair<uint16_t, uint16_t>;  // program chain, program

struct TitleSetLayout {
    std::vector<std::vector<Part>> titles;  // the parts of each title of the set
    std::vector<ChainLayout> chains;
    uint16_t video = 0x5300;  // MPEG-2, PAL, 4:3, 720x576
    std::vector<std::array<uint8_t, 8>> audio = {{0x04, 0x01, 'e', 'n', 0, 0, 0, 0}};
    std::vector<std::array<uint8_t, 6>> subpictures;
    uint32_t titleVobsSector = 16;
};

// Offsets of the tables in the file that Make writes.
constexpr std::size_t kPartsOffset = 2048;
constexpr std::size_t kChainsOffset = 4096;

inline Bytes Make(const TitleSetLayout& layout) {
    // The program chain table first, to know its length.
    Bytes chains(8 + 8 * layout.chains.size(), 0);
    Put16(chains, 0, uint32_t(layout.chains.size()));
    for (std::size_t i = 0; i < layout.chains.size(); ++i) {
        const ChainLayout& c = layout.chains[i];
        const std::size_t at = chains.size();
        const std::size_t programs = c.programMap.size();
        const std::size_t map = 236;
        const std::size_t playback = map + programs + programs % 2;
        const std::size_t position = playback + 24 * c.cells.size();
        chains.resize(at + position + 4 * c.cells.size(), 0);
        chains[8 + 8 * i] = uint8_t(0x80 | c.title);
        Put32(chains, 8 + 8 * i + 4, uint32_t(at));
        chains[at + 2] = uint8_t(programs);
        chains[at + 3] = uint8_t(c.cells.size());
        Put32(chains, at + 4, c.time);
        for (std::size_t k = 0; k < c.palette.size(); ++k)
            Put32(chains, at + 0xA4 + 4 * k, c.palette[k]);
        Put16(chains, at + 0xE6, programs != 0 ? uint32_t(map) : 0);
        Put16(chains, at + 0xE8, c.cells.empty() ? 0 : uint32_t(playback));
        Put16(chains, at + 0xEA, c.cells.empty() ? 0 : uint32_t(position));
        for (std::size_t p = 0; p < programs; ++p)
            chains[at + map + p] = c.programMap[p];
        for (std::size_t k = 0; k < c.cells.size(); ++k) {
            const std::size_t pbi = at + playback + 24 * k;
            Put32(chains, pbi + 4, c.cells[k].time);
            Put32(chains, pbi + 8, c.cells[k].firstSector);
            Put32(chains, pbi + 20, c.cells[k].lastSector);
            const std::size_t posi = at + position + 4 * k;
            Put16(chains, posi, c.cells[k].vobId);
            chains[posi + 3] = uint8_t(k + 1);
        }
    }
    Put32(chains, 4, uint32_t(chains.size() - 1));

    Bytes parts(8 + 4 * layout.titles.size(), 0);
    Put16(parts, 0, uint32_t(layout.titles.size()));
    for (std::size_t t = 0; t < layout.titles.size(); ++t) {
        Put32(parts, 8 + 4 * t, uint32_t(parts.size()));
        for (const Part& part : layout.titles[t]) {
            parts.resize(parts.size() + 4);
            Put16(parts, parts.size() - 4, part.first);
            Put16(parts, parts.size() - 2, part.second);
        }
    }
    Put32(parts, 4, uint32_t(parts.size() - 1));

    const std::size_t sectors = 2 + (chains.size() + 2047) / 2048;
    Bytes ifo(sectors * 2048, 0);
    std::memcpy(ifo.data(), "DVDVIDEO-VTS", 12);
    Put32(ifo, 12, uint32_t(layout.titleVobsSector + 1000));  // last sector of the title set
    Put32(ifo, 28, uint32_t(sectors - 1));
    ifo[33] = 0x11;
    Put32(ifo, 128, 0x7FF);
    Put32(ifo, 196, layout.titleVobsSector);
    Put32(ifo, 200, 1);
    Put32(ifo, 204, 2);
    Put16(ifo, 512, layout.video);
    Put16(ifo, 514, uint32_t(layout.audio.size()));
    for (std::size_t i = 0; i < layout.audio.size() && i < 8; ++i)
        std::memcpy(ifo.data() + 516 + 8 * i, layout.audio[i].data(), 8);
    Put16(ifo, 596, uint32_t(layout.subpictures.size()));
    for (std::size_t i = 0; i < layout.subpictures.size() && i < 32; ++i)
        std::memcpy(ifo.data() + 598 + 6 * i, layout.subpictures[i].data(), 6);
    std::memcpy(ifo.data() + kPartsOffset, parts.data(), parts.size());
    std::memcpy(ifo.data() + kChainsOffset, chains.data(), chains.size());
    return ifo;
}

}  // namespace titlesetimage
