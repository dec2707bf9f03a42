// A title set's titles read from arbitrary bytes as its information file: an error, or titles
// whose chapters each begin with one of the title's cells at that cell's time.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "DVDVideoStructures/Titles/TitleSet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> ifo(data, data + size);
    std::vector<DVDVideo::TT_SRP> disc(2, DVDVideo::TT_SRP{});
    for (uint8_t t = 0; t < 2; ++t) {
        disc[t].VTSN = 1;
        disc[t].VTS_TTN = uint8_t(t + 1);
    }
    const dvdtitles::TitleSetResult result = dvdtitles::ReadTitleSet(ifo, 1, disc);
    if (!result.Ok())
        return 0;
    for (const dvdtitles::Title& title : result.titleSet.titles) {
        for (const dvdtitles::Chapter& chapter : title.chapters) {
            bool found = false;
            for (const dvdtitles::Cell& cell : title.cells)
                found =
                    found || (cell.programChain == chapter.programChain &&
                              cell.cell == chapter.firstCell && cell.startMs == chapter.startMs);
            if (!found) {
                std::fprintf(stderr,
                             "title set fuzzer: a chapter begins with no cell of its title\n");
                std::abort();
            }
        }
    }
    return 0;
}
