#pragma once
#include <cstdint>
#include <memory>

#include "entries/VMGIFileEntryBase.h"

// A file that holds its bytes itself (VIDEO_TS.IFO and VIDEO_TS.BUP).
class CVMGIMemoryFileEntry final : public CVMGIFileEntryBase {
public:
    // Copies size bytes (none when size is not greater than 0); the caller keeps its buffer.
    CVMGIMemoryFileEntry(const wchar_t* name, const void* bytes, int64_t size,
                         const TarnFSTime* changeTime, const TarnFSTime* creationTime);
    // With its own copy of the bytes.
    CVMGIMemoryFileEntry(const CVMGIMemoryFileEntry& other);
    CVMGIMemoryFileEntry& operator=(const CVMGIMemoryFileEntry&) = delete;
    ~CVMGIMemoryFileEntry() = default;

    ITarnFileSystemEntry* Clone() override;
    // A new handle over a private copy of the bytes, owned by the caller.
    uint32_t OpenFile(ITarnFileSystemFileHandle** handle) override;
    void* DeletingDestructor(uint32_t flags) override { return TarnDeleteSelf(this, flags); }

private:
    std::unique_ptr<uint8_t[]> m_data;
};
