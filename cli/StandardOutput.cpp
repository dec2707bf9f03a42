#include "cli/StandardOutput.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "cli/Diagnostics.h"
#include "host/io/PosixIo.h"
#include "host/io/UniqueFd.h"

namespace tool {

namespace {

int g_firstError = 0;  // errno of the first failed write to stdout

// stdio's own stream keeps no errno of a write that failed while printf emptied its buffer,
// and a later fflush has nothing left to fail with: this one notes it as it happens.
ssize_t WriteStandardOutput(void*, const char* data, size_t size) {
    const ssize_t n = ::write(STDOUT_FILENO, data, size);
    if (n < 0 && g_firstError == 0)
        g_firstError = errno;
    return n < 0 ? 0 : n;  // stdio takes a short write for a failure
}

// The standard output that stdio writes through WriteStandardOutput, buffered as its own is.
void NoteStandardOutputFailures() {
    cookie_io_functions_t io{};
    io.write = WriteStandardOutput;
    FILE* out = ::fopencookie(nullptr, "w", io);
    if (out == nullptr)
        return;  // the stream as it is: a failure is told with less precision
    std::setvbuf(out, nullptr, ::isatty(STDOUT_FILENO) != 0 ? _IOLBF : _IOFBF, BUFSIZ);
    stdout = out;
}

}  // namespace

void GuardStandardStreams() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // open takes the lowest free descriptor: this one, which stays open for good.
        UniqueFd opened(::open("/dev/null", O_RDONLY));
        if (opened.Get() == fd)
            opened.Release();
    }
    NoteStandardOutputFailures();
}

void FlushStandardOutput() {
    errno = 0;
    if (std::fflush(stdout) != 0 && g_firstError == 0)
        g_firstError = errno != 0 ? errno : EIO;
}

void ThrowStandardOutputError(int error) {
    throw ToolError("standard output: " + Reason(error));
}

int FinishStandardOutput(int status) {
    FlushStandardOutput();
    if (g_firstError == 0 && std::ferror(stdout) == 0)
        return status;
    const int error = g_firstError != 0 ? g_firstError : EIO;
    // Said once: the message itself flushes stdout again.
    g_firstError = 0;
    std::clearerr(stdout);
    try {
        ThrowStandardOutputError(error);
    } catch (const ToolError& e) {
        std::fprintf(stderr, "tempvmgi: %s\n", e.what());
    }
    return status == kExitOk ? kExitError : status;
}

}  // namespace tool
