/*
 * Describes a file by its start sector and byte size, and opens it by passing both to a disc
 * handle. The block access pointer is borrowed and passed on to clones and handles alike, so the
 * host must keep the object alive while they use it.
 */
#include "entries/VMGIPhysicalFileEntry.h"

#include "entries/ISO9660FileHandle.h"

CVMGIPhysicalFileEntry::CVMGIPhysicalFileEntry(const wchar_t* name, ITarnBlockAccess* blockAccess,
                                               uint64_t startSector, int64_t size,
                                               const TarnFSTime* changeTime,
                                               const TarnFSTime* creationTime)
    : CVMGIFileEntryBase(name, size, changeTime, creationTime),
      m_startSector(startSector),
      m_blockAccess(blockAccess) {}

ITarnFileSystemEntry* CVMGIPhysicalFileEntry::Clone() {
    // The defaulted copy constructor takes over sector and pointer, while the base leaves the
    // extensions behind.
    return new CVMGIPhysicalFileEntry(*this);
}

uint32_t CVMGIPhysicalFileEntry::OpenFile(ITarnFileSystemFileHandle** handle) {
    if (handle == nullptr)
        return kTarnFSInvalidArgument;
    // The file's size is its extent's length, 0 included: an empty file never reads the medium.
    *handle = new CISO9660FileHandle(m_blockAccess, m_startSector, Size(), true);
    return kTarnFSOk;
}
