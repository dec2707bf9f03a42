#pragma once
#include <cstdint>

#include "entries/TarnFileSystemEntry.h"
#include "plugin/TarnBlockAccess.h"

// Reads a run of consecutive sectors of the medium from a byte position. Every Read makes one
// ReadSectors call for the whole sectors that the request touches and cuts the requested bytes
// out of them; nothing is cached. Keeps only the block access, the start sector and the size,
// so it may outlive the entry that made it.
class CISO9660FileHandle final : public ITarnFileSystemFileHandle {
public:
    // Largest sector span fetched by one Read. A request that needs more is delivered in part
    // (the result says how much came), so the temporary buffer stays bounded; a caller that
    // loops on Read gets every byte.
    static constexpr uint64_t kMaxSpanBytes = 64 * 1024 * 1024;
    static constexpr uint32_t kDefaultBlockSize = kTarnSectorSize;

    // size is the extent's length in bytes; 0 or less means reads are not clipped. The block
    // size comes from the track that holds the start sector; when the host describes no such
    // track it stays 2048 and the reads show whether the sectors exist.
    // A size of 0 or less means reads are not clipped, unless sizeIsExact: then the extent is
    // exactly that long, and a file of 0 bytes reads as empty instead of as the whole medium.
    CISO9660FileHandle(ITarnBlockAccess* blockAccess, uint64_t startSector, int64_t size,
                       bool sizeIsExact = false);
    CISO9660FileHandle(const CISO9660FileHandle&) = delete;
    CISO9660FileHandle& operator=(const CISO9660FileHandle&) = delete;
    ~CISO9660FileHandle() = default;

    // Bytes copied, or -1: status 8 for a null buffer, a negative count or a negative position;
    // 4 without block access or with an unusable block size. A host failure gives 0 with the
    // host's status. At or past the end of a bounded extent gives 0 with status 0, and asks
    // the host for nothing.
    int64_t Read(void* buffer, int64_t count) override;
    // Tests no bound and leaves the status alone.
    int64_t Seek(int64_t offset, int32_t origin) override;
    uint32_t GetLastError() override { return m_lastError; }
    void* DeletingDestructor(uint32_t flags) override { return TarnDeleteSelf(this, flags); }

private:
    ITarnBlockAccess* m_blockAccess;
    uint64_t m_startSector;
    int64_t m_size;
    int64_t m_position = 0;
    uint32_t m_lastError = kTarnFSOk;
    uint32_t m_blockSize = kDefaultBlockSize;
    bool m_sizeIsExact;
};
