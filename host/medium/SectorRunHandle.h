#pragma once
// A file handle on a run of sectors of the medium, for bytes that no file of the plug-in's
// volume holds (a recording that no information file names): the same handle the salvage loop
// reads a file of the volume through, so that such bytes are read with the same loss handling.

#include <cstdint>

#include "entries/TarnFileSystemEntry.h"
#include "plugin/TarnBlockAccess.h"
#include "plugin/TarnObject.h"

class SectorRunHandle final : public ITarnFileSystemFileHandle {
public:
    // The file is bytes bytes from firstSector on; medium outlives the handle. A failed read
    // gives the bytes of the whole sectors read before it, or -1 with the medium's status as
    // GetLastError(), as a handle of the plug-in does.
    SectorRunHandle(ITarnBlockAccess& medium, uint64_t firstSector, uint64_t bytes)
        : m_medium(medium), m_first(firstSector), m_size(bytes) {}

    int64_t Read(void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, int32_t origin) override;
    uint32_t GetLastError() override { return m_lastError; }
    void* DeletingDestructor(uint32_t flags) override { return TarnDeleteSelf(this, flags); }

private:
    ITarnBlockAccess& m_medium;
    uint64_t m_first;
    uint64_t m_size;
    uint64_t m_position = 0;
    uint32_t m_lastError = kTarnFSOk;
};
