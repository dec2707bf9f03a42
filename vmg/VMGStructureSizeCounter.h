#pragma once
// A stream that only counts what is written into it, and the size measurement built on it.

#include <cstdint>

#include "DVDVideoStructures/include/DVDAccess.h"
#include "DVDVideoStructures/include/DVDTableBase.h"

class CVMGStructureSizeCounter final : public IDVDAccess {
public:
    // Delivers nothing: a table read from it fails at its first step.
    uint32_t Read(void*, uint32_t) override { return 0; }
    // Accepts every byte without looking at the buffer.
    uint32_t Write(const void*, uint32_t count) override {
        m_count += count;
        return count;
    }
    // Slot 2: kept for the stream's slot layout; does nothing.
    virtual uint32_t Unused2(uint32_t, uint32_t) { return 0; }

    uint32_t GetCount() const { return m_count; }

private:
    uint32_t m_count = 0;
};

// The number of bytes the table writes. Leaves the table's counter equal to it.
uint32_t SizeOfTable(IDVDTable& table);
