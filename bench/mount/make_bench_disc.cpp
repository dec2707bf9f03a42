// Writes a recorder disc image with one large title for the mount benchmark:
//   make-bench-disc IMAGE [TITLE_MIB]
// The title set's title video object spans TITLE_MIB MiB (default 2048, so that the plug-in
// cuts it into a piece of just under 1 GiB and the rest); every sector holds its own pattern.
// Prints the title's first sector and its size in bytes.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/support/FakeMedium.h"
#include "tests/support/RecorderDisc.h"

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: make-bench-disc IMAGE [TITLE_MIB]\n");
        return 2;
    }
    const unsigned long mib = argc == 3 ? std::strtoul(argv[2], nullptr, 10) : 2048;
    if (mib == 0 || mib > 8192) {
        std::fprintf(stderr, "make-bench-disc: TITLE_MIB lies between 1 and 8192\n");
        return 2;
    }
    const auto titleSectors = static_cast<uint32_t>(mib * 512);
    recorder::Disc disc;
    disc.placement = recorder::Placement::Anchor704;
    disc.titleSets.push_back(recorder::TitleSet::BackToBack(2000, 3, 0, titleSectors));
    disc.titles = {{1, 1, 0x3C, 1}};
    if (!recorder::WriteImage(disc, argv[1])) {
        std::fprintf(stderr, "make-bench-disc: cannot write %s\n", argv[1]);
        return 1;
    }
    std::printf("%u %llu\n", disc.titleSets[0].titleVobStartSector,
                static_cast<unsigned long long>(titleSectors) * 2048);
    return 0;
}
