// PGCI read from arbitrary bytes, then measured, dumped and read back.
#include "DVDVideoStructures/DVDVideo/HighLevel/PGCI.h"
#include "fuzz/TableFuzzer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return fuzztable::FuzzOne<DVDVideo::PGCI>(data, size);
}
