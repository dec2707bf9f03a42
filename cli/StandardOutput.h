#pragma once
// Standard output as the commands write it, through stdio (info, ls, the help) or straight to
// its descriptor (cat): a write that fails there fails the command, with status 1 and
// "tempvmgi: standard output: REASON", never a silent success over half an output. A closed
// pipe (| head) ends the program by SIGPIPE, quietly, as it does the core utilities; where
// SIGPIPE is ignored, EPIPE is a failure like any other.

namespace tool {

// Puts /dev/null, read-only, on descriptors 0 to 2 that were closed when the program started:
// a file opened later must never become standard output (or error), and writes to a closed
// standard output still fail, with EBADF. From then on stdio's stdout keeps the reason of the
// first write that failed, whichever call made it.
void GuardStandardStreams();

// Flushes stdio's standard output, keeping the reason of the first failure for the check at the
// end (a later flush of the same stream succeeds, having dropped what it could not write).
void FlushStandardOutput();

// The failure of a write to standard output with errno value error.
[[noreturn]] void ThrowStandardOutputError(int error);

// Flushes standard output and returns status, or, when anything written to it failed, reports
// the failure and returns 1 in place of a status of 0.
int FinishStandardOutput(int status);

}  // namespace tool
