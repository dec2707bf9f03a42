#pragma once
#include <cstdint>

#include "entries/VMGIFileEntryBase.h"
#include "plugin/TarnBlockAccess.h"

// A file that is a run of consecutive sectors of the medium (the VTS files). Nothing is read
// until a handle reads; the sectors are not checked against the medium's tracks.
class CVMGIPhysicalFileEntry final : public CVMGIFileEntryBase {
public:
    // The block access stays the host's: the entry never releases it.
    CVMGIPhysicalFileEntry(const wchar_t* name, ITarnBlockAccess* blockAccess, uint64_t startSector,
                           int64_t size, const TarnFSTime* changeTime,
                           const TarnFSTime* creationTime);
    CVMGIPhysicalFileEntry(const CVMGIPhysicalFileEntry& other) = default;
    CVMGIPhysicalFileEntry& operator=(const CVMGIPhysicalFileEntry&) = delete;
    ~CVMGIPhysicalFileEntry() = default;

    ITarnFileSystemEntry* Clone() override;
    uint64_t GetStartSector() override { return m_startSector; }
    // A new disc handle over the file's sectors, owned by the caller.
    uint32_t OpenFile(ITarnFileSystemFileHandle** handle) override;
    void* DeletingDestructor(uint32_t flags) override { return TarnDeleteSelf(this, flags); }

private:
    uint64_t m_startSector;
    ITarnBlockAccess* m_blockAccess;
};
