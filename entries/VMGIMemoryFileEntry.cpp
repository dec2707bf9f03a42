/*
 * Serves a file from memory: the bytes are copied at construction, again for a clone and once more
 * for each opened handle. No buffer is shared, so the entry, its clones and its handles may be
 * destroyed in any order.
 */
#include "entries/VMGIMemoryFileEntry.h"

#include "entries/ByteCopy.h"
#include "entries/VMGIMemoryFileHandle.h"

CVMGIMemoryFileEntry::CVMGIMemoryFileEntry(const wchar_t* name, const void* bytes, int64_t size,
                                           const TarnFSTime* changeTime,
                                           const TarnFSTime* creationTime)
    : CVMGIFileEntryBase(name, size, changeTime, creationTime), m_data(CopyBytes(bytes, size)) {}

CVMGIMemoryFileEntry::CVMGIMemoryFileEntry(const CVMGIMemoryFileEntry& other)
    : CVMGIFileEntryBase(other), m_data(CopyBytes(other.m_data.get(), other.Size())) {}

ITarnFileSystemEntry* CVMGIMemoryFileEntry::Clone() {
    return new CVMGIMemoryFileEntry(*this);
}

uint32_t CVMGIMemoryFileEntry::OpenFile(ITarnFileSystemFileHandle** handle) {
    // Tested before the allocation, so a refused call copies no bytes.
    if (handle == nullptr)
        return kTarnFSInvalidArgument;
    *handle = new CVMGIMemoryFileHandle(m_data.get(), Size());
    return kTarnFSOk;
}
