#pragma once
// The recorder's temporary VMGI as read from the disc: its 512-byte header, its VTS records
// (one per title set) and its title records (tempvmgi/RecordLayout.h). Records are held as the
// disc's byte images; fields are converted where they are used.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "entries/TarnFileSystemEntry.h"
#include "tempvmgi/RecordLayout.h"

class CTempVMGI {
public:
    // Reads the record through handle, positioned at its first byte and bounded by its length,
    // and then destroys the handle. A null handle leaves both lists empty and the header zero.
    explicit CTempVMGI(ITarnFileSystemFileHandle* handle);
    ~CTempVMGI() = default;
    CTempVMGI(const CTempVMGI&) = delete;
    CTempVMGI& operator=(const CTempVMGI&) = delete;

    const TempVMGIHeader& Header() const { return m_header; }
    uint8_t VTSCount() const { return m_header.vtsCount; }
    uint8_t TitleCount() const { return m_header.titleCount; }

    const std::vector<TempVMGIVTSRecord>& VTSRecords() const { return m_vtsRecords; }
    const std::vector<TempVMGITitleRecord>& TitleRecords() const { return m_titleRecords; }

private:
    void Read(ITarnFileSystemFileHandle& handle);

    TempVMGIHeader m_header{};
    std::vector<TempVMGIVTSRecord> m_vtsRecords;
    std::vector<TempVMGITitleRecord> m_titleRecords;
};
