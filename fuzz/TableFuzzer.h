#pragma once
// One fuzz step for a DVD-Video table: read it from the input through the memory stream and,
// when that succeeds, measure it with the counting stream, dump it into a buffer of exactly that
// size, and read the dump back: the table must reproduce its own image.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "DVDVideoStructures/include/DVDMemoryAccess.h"
#include "vmg/VMGDumper.h"
#include "vmg/VMGStructureSizeCounter.h"

namespace fuzztable {

[[noreturn]] inline void Fail(const char* what) {
    std::fprintf(stderr, "table fuzzer: %s\n", what);
    std::abort();
}

// The table's image in a buffer of exactly its measured size, so that a dump that writes more
// than it measured lands outside the buffer.
template <class Table>
std::vector<uint8_t> Image(Table& table) {
    const uint32_t size = SizeOfTable(table);
    if (table.GetSize(0) != size)
        Fail("the measurement left another length in the counter");
    std::vector<uint8_t> image(size);
    DumpTable(image.data(), table);
    return image;
}

template <class Table>
int FuzzOne(const uint8_t* data, size_t size) {
    Table table{};
    CDVDMemoryAccess source(data, size);
    if (!table.Read(source).Succeeded())
        return 0;
    // A skip is not checked against the stream, so a table whose last step skips past the end
    // of the input counts bytes the stream never had; it can never count fewer than it took.
    if (table.GetSize(0) < source.Position())
        Fail("the counter is behind the bytes consumed");

    const std::vector<uint8_t> image = Image(table);
    Table again{};
    CDVDMemoryAccess back(image.data(), image.size());
    if (!again.Read(back).Succeeded())
        Fail("the table's own image does not read back");
    if (Image(again) != image)
        Fail("reading the table's own image back changes it");
    return 0;
}

}  // namespace fuzztable
