/*
 * Turns errno values into text and writes whole buffers to a descriptor, carrying on after short
 * writes and interrupted calls.
 */
#include "host/PosixIo.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

std::string Reason(int error) {
    return std::strerror(error);
}

int WriteAll(int fd, const void* data, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, bytes, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // Bytes written before the error stay written.
            return errno;
        }
        bytes += n;
        size -= static_cast<size_t>(n);
    }
    return 0;
}
