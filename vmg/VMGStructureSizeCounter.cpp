#include "vmg/VMGStructureSizeCounter.h"

uint32_t SizeOfTable(IDVDTable& table) {
    CVMGStructureSizeCounter counter;
    // The counter accepts everything, so the write cannot fail.
    table.Write(counter);
    return counter.GetCount();
}
