#pragma once
#include <cstdint>
#include <memory>

#include "entries/TarnFileSystemEntry.h"

// Reads a memory file from a private copy of its bytes, so it may outlive the entry that made
// it. Its status changes only on failure and keeps the last failure until the next one.
class CVMGIMemoryFileHandle final : public ITarnFileSystemFileHandle {
public:
    // Copies size bytes; a size of 0 or less gives an empty file.
    CVMGIMemoryFileHandle(const void* bytes, int64_t size);
    CVMGIMemoryFileHandle(const CVMGIMemoryFileHandle&) = delete;
    CVMGIMemoryFileHandle& operator=(const CVMGIMemoryFileHandle&) = delete;
    ~CVMGIMemoryFileHandle() = default;

    // -1 with status 2 at or past the end, 8 for a negative count or a null buffer.
    int64_t Read(void* buffer, int64_t count) override;
    // -1 with status 8 for a target below 0 or beyond the end; the position stays.
    int64_t Seek(int64_t offset, int32_t origin) override;
    uint32_t GetLastError() override { return m_lastError; }
    void* DeletingDestructor(uint32_t flags) override { return TarnDeleteSelf(this, flags); }

private:
    int64_t m_size;
    std::unique_ptr<uint8_t[]> m_data;
    int64_t m_position = 0;
    uint32_t m_lastError = kTarnFSOk;
};
