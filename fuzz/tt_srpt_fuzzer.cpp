// TT_SRPT read from arbitrary bytes, then measured, dumped and read back.
#include "DVDVideoStructures/DVDVideo/HighLevel/TT_SRPT.h"
#include "fuzz/TableFuzzer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return fuzztable::FuzzOne<DVDVideo::TT_SRPT>(data, size);
}
