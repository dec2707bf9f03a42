#pragma once
// A stream that copies what is written into it into a buffer of fixed room, and the table dump
// built on it.

#include <cstdint>

#include "DVDVideoStructures/include/DVDAccess.h"
#include "DVDVideoStructures/include/DVDTableBase.h"

class CVMGDumper final : public IDVDAccess {
public:
    CVMGDumper(uint8_t* buffer, uint32_t room) : m_destination(buffer), m_room(room) {}

    // Delivers nothing.
    uint32_t Read(void*, uint32_t) override { return 0; }
    // Copies as much as there is room for (zero bytes for a null buffer) and returns that many;
    // once the room is used up it accepts nothing.
    uint32_t Write(const void* buffer, uint32_t count) override;
    // Slot 2: kept for the stream's slot layout; does nothing.
    virtual uint32_t Unused2(uint32_t, uint32_t) { return 0; }

    uint32_t GetRoom() const { return m_room; }

private:
    uint8_t* m_destination;
    uint32_t m_room;
};

// Writes the table's image into buffer, which must hold at least SizeOfTable(table) bytes.
// Writes the table twice (to measure, then to copy); bytes it writes as padding are zero.
void DumpTable(uint8_t* buffer, IDVDTable& table);
