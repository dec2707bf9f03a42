#include "host/tree/ReadAt.h"

#include <cstdint>

ReadResult ReadAt(ITarnFileSystemFileHandle& handle, uint64_t position, uint8_t* buffer,
                  uint64_t size) {
    ReadResult result;
    if (position > static_cast<uint64_t>(INT64_MAX) || size > static_cast<uint64_t>(INT64_MAX) ||
        handle.Seek(static_cast<int64_t>(position), kTarnFSSeekSet) !=
            static_cast<int64_t>(position)) {
        result.outcome = ReadOutcome::SeekFailed;
        result.status = handle.GetLastError();
        return result;
    }
    while (result.bytes < size) {
        const int64_t want = static_cast<int64_t>(size - result.bytes);
        const int64_t got = handle.Read(buffer + result.bytes, want);
        if (got > 0 && got <= want) {
            result.bytes += static_cast<uint64_t>(got);
            continue;
        }
        result.status = handle.GetLastError();
        if (got == 0 || (got == -1 && result.status == kTarnFSEndOfFile))
            result.outcome = ReadOutcome::EndOfFile;
        else if (got == -1)
            result.outcome = ReadOutcome::Failed;
        else
            result.outcome = ReadOutcome::BadCount;
        break;
    }
    return result;
}

TarnPtr<ITarnFileSystemFileHandle> OpenHandle(ITarnFileSystemEntry& entry, uint32_t* status) {
    ITarnFileSystemFileHandle* raw = nullptr;
    const uint32_t opened = entry.OpenFile(&raw);
    TarnPtr<ITarnFileSystemFileHandle> handle(raw);
    if (status != nullptr)
        *status = opened;
    if (opened != kTarnFSOk)
        handle.reset();
    return handle;
}
