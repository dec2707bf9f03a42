#pragma once
// An owned file descriptor: closed when its owner goes, handed on by moving.

#include <unistd.h>

#include <cerrno>
#include <utility>

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : m_fd(fd) {}
    ~UniqueFd() { Reset(); }
    UniqueFd(UniqueFd&& other) noexcept : m_fd(other.Release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other)
            Reset(other.Release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int Get() const { return m_fd; }
    bool Valid() const { return m_fd >= 0; }
    explicit operator bool() const { return Valid(); }
    // Gives up ownership without closing.
    int Release() { return std::exchange(m_fd, -1); }
    // Closes what is owned (if anything) and owns fd instead.
    void Reset(int fd = -1) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }
    // Closes now and says whether close succeeded (0) or its errno: a file written through the
    // descriptor may report a failed write only here.
    int Close() {
        const int fd = Release();
        if (fd < 0 || ::close(fd) == 0)
            return 0;
        return errno;
    }

private:
    int m_fd = -1;
};
