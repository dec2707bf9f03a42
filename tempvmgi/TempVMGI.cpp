#include "tempvmgi/TempVMGI.h"

#include <cstring>

CTempVMGI::CTempVMGI(ITarnFileSystemFileHandle* handle) {
    // Owned from here on, so that it is destroyed also when reading runs out of memory.
    const TarnPtr<ITarnFileSystemFileHandle> owned(handle);
    if (owned != nullptr)
        Read(*owned);
}

void CTempVMGI::Read(ITarnFileSystemFileHandle& handle) {
    // The header stays zero-filled past what could be read: bytes that never came from the disc
    // are not interpreted (zero counts read no tables).
    uint8_t header[sizeof(TempVMGIHeader)] = {};
    const int64_t got = handle.Read(header, sizeof header);
    if (got > 0)
        std::memcpy(&m_header, header, static_cast<size_t>(got));

    const int64_t vtsTable = m_header.vtsTableOffset.Get();
    if (handle.Seek(vtsTable, kTarnFSSeekSet) == vtsTable) {
        for (unsigned i = 0; i < m_header.vtsCount; ++i) {
            TempVMGIVTSRecord record;
            if (handle.Read(&record, sizeof record) != static_cast<int64_t>(sizeof record))
                break;
            m_vtsRecords.push_back(record);
        }
    }

    const int64_t titleTable = m_header.titleTableOffset.Get();
    if (handle.Seek(titleTable, kTarnFSSeekSet) == titleTable) {
        for (unsigned i = 0; i < m_header.titleCount; ++i) {
            TempVMGITitleRecord record;
            if (handle.Read(&record, sizeof record) != static_cast<int64_t>(sizeof record))
                break;
            m_titleRecords.push_back(record);
        }
    }
}
