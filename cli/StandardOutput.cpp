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

int g_firstError = 0;  // errno of the first failed flush of stdout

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
