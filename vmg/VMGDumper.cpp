#include "vmg/VMGDumper.h"

#include <cstring>

#include "vmg/VMGStructureSizeCounter.h"

uint32_t CVMGDumper::Write(const void* buffer, uint32_t count) {
    const uint32_t k = count < m_room ? count : m_room;
    if (k == 0)
        return 0;
    if (buffer != nullptr) {
        std::memcpy(m_destination, buffer, k);
    } else {
        std::memset(m_destination, 0, k);
    }
    m_destination += k;
    m_room -= k;
    return k;
}

void DumpTable(uint8_t* buffer, IDVDTable& table) {
    const uint32_t n = SizeOfTable(table);
    if (n != 0)
        std::memset(buffer, 0, n);
    CVMGDumper dumper(buffer, n);
    // Sized from the same table, so the dumper has room for every byte.
    table.Write(dumper);
}
