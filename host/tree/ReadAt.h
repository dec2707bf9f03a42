#pragma once
// The one read loop of our host: a byte range of a file read through its plug-in handle. The
// tool, the mount, the tests, the fuzzer and the Windows host all read files through it.
// Standard library only.

#include <cstdint>

#include "entries/TarnFileSystemEntry.h"
#include "plugin/TarnObject.h"

// How a ReadAt ended.
enum class ReadOutcome {
    Complete,    // every byte asked for is in the buffer
    EndOfFile,   // the handle reported its end (a read of 0 bytes, or the end-of-file status)
    Failed,      // a read failed; status holds the handle's status
    SeekFailed,  // the handle did not move to the position asked for
    BadCount,    // the handle answered a count outside -1 to what was asked: a broken handle
};

struct ReadResult {
    ReadOutcome outcome = ReadOutcome::Complete;
    uint64_t bytes = 0;           // bytes delivered into the buffer, from position on
    uint32_t status = kTarnFSOk;  // the handle's last status when the outcome is not Complete
};

// Reads size bytes at position into buffer: seeks there, then reads until the request is filled,
// since a handle may deliver less than asked per call. Stops early at the file's end or at the
// first failure; what came before stays in the buffer and is counted in bytes.
ReadResult ReadAt(ITarnFileSystemFileHandle& handle, uint64_t position, uint8_t* buffer,
                  uint64_t size);

// A new handle on the file entry, or null with the entry's status in *status.
TarnPtr<ITarnFileSystemFileHandle> OpenHandle(ITarnFileSystemEntry& entry, uint32_t* status);
