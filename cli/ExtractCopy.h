#pragma once
// extract's copy: the files of a plan written into the destination, each under a temporary name
// until it is complete. The disc is read on the calling thread while a thread of the file's own
// writes what came before, so that the copy runs at the pace of the slower of the two.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "cli/Checksums.h"
#include "cli/ExtractPlan.h"
#include "cli/Interrupt.h"
#include "cli/Progress.h"
#include "host/salvage/RecoveryReport.h"

namespace tool {

struct CopyResult {
    size_t files = 0;    // files written
    uint64_t bytes = 0;  // bytes written, zeros included
    // With skipErrors, the bytes written as zeros, file by file in the order of the copy.
    std::vector<FileLoss> zeroed;
    // With checksums, every file of the tree in its order: those written as their bytes went to
    // the writer (zeros included), those kept read back from the destination.
    std::vector<FileChecksum> checksums;
};

// Makes the plan's folders and writes every file of its tree that it does not keep, in the
// tree's order, each renamed to its final name once complete (replacing what is there only with
// force). With skipErrors a sector that the disc cannot deliver is written as zeros and the copy
// goes on behind it; otherwise the failure ends the run. The progress is told of every byte as it
// comes; an interruption is seen between reads. With checksums each file's digest is made on the
// reading thread from the chunks it hands to the writer, and each kept file's from reading it
// back. Throws ToolError (a file that cannot be written or read back, named with the errno's
// sentence), FileReadError, or Interrupted naming the file removed unfinished.
CopyResult CopyFiles(const HostBlockAccess& medium, ExtractPlan& plan, bool skipErrors, bool force,
                     bool checksums, Progress& progress, const InterruptGuard& interrupts);

}  // namespace tool
