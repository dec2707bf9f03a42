/*
 * Measures a table by a dry-run write and moves its byte counter over gaps and nested tables, so
 * that offsets stay relative to the table's own first byte.
 */
#include "DVDVideoStructures/include/DVDTableBase.h"

uint32_t CDVDTableBase::GetSize(uint32_t recompute) {
    if (recompute != 0) {
        CDummyDump dummy;
        // Through the virtual table, so the derived table's own Write runs.
        static_cast<IDVDTable*>(this)->Write(dummy);
    }
    return m_byteCount;
}

void CDVDTableBase::SkipTo(IDVDAccess& access, uint32_t offset) {
    // With the counter at 10, offset 16 gives 6 and offset 8 gives 0.
    const uint32_t k = Distance(m_byteCount, offset);
    if (k == 0)
        return;
    access.Read(nullptr, k);
    m_byteCount += k;
}

void CDVDTableBase::PadTo(IDVDAccess& access, uint32_t offset) {
    const uint32_t k = Distance(m_byteCount, offset);
    if (k == 0)
        return;
    access.Write(nullptr, k);
    m_byteCount += k;
}

CDVDResult CDVDTableBase::ReadNested(IDVDAccess& access, IDVDTable& table) {
    CDVDResult result = table.Read(access);
    if (result.Failed())
        return result;
    // The nested pass has just left its length in its own counter, so 0 avoids a second measuring
    // pass.
    m_byteCount += table.GetSize(0);
    return result;
}

CDVDResult CDVDTableBase::WriteNested(IDVDAccess& access, IDVDTable& table) {
    CDVDResult result = table.Write(access);
    if (result.Failed())
        return result;
    m_byteCount += table.GetSize(0);
    return result;
}
