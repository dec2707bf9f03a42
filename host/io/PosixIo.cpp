/*
 * Wraps POSIX calls for files, folders and shared libraries so that callers need not deal with
 * short transfers, EINTR or errno. The functions that move data return 0 or an errno value and do
 * not throw for a failed call. ReplaceFile builds on WriteAll, and the two questions about a
 * folder, its free space and its writability, both start from NearestExisting. No state is kept
 * here between calls.
 */
#include "host/io/PosixIo.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "host/io/UniqueFd.h"

std::string Reason(int error) {
    return std::strerror(error);
}

int WriteAll(int fd, const void* data, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, bytes, size);
        if (n < 0) {
            // A signal came before any byte was written, so the same range is tried again.
            if (errno == EINTR)
                continue;
            return errno;
        }
        bytes += n;
        size -= static_cast<size_t>(n);
    }
    return 0;
}

int PwriteAll(int fd, const void* data, size_t size, uint64_t offset) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, bytes, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        // A write of nothing would repeat forever at the same offset, so it ends the loop as a
        // full disk.
        if (n <= 0)
            return n < 0 ? errno : ENOSPC;
        bytes += n;
        size -= static_cast<size_t>(n);
        offset += static_cast<uint64_t>(n);
    }
    return 0;
}

// A result of 0 does not mean that size bytes came: at the end of the file *done is smaller, and
// the caller has to compare. For 4096 bytes asked 1000 before the end, it is 1000.
int PreadAll(int fd, void* data, size_t size, uint64_t offset, size_t* done) {
    auto* bytes = static_cast<uint8_t*>(data);
    *done = 0;
    while (*done < size) {
        const ssize_t n =
            ::pread(fd, bytes + *done, size - *done, static_cast<off_t>(offset + *done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (n == 0)
            break;
        *done += static_cast<size_t>(n);
    }
    return 0;
}

int ReplaceFile(const std::string& path, const std::string& text) {
    // ".NAME.part-PID" beside it, the temporary name of every output of ours, made anew: never
    // opened through a link someone planted under that name.
    const size_t slash = path.rfind('/');
    // For "/etc/a.conf" and PID 42 this gives "/etc/.a.conf.part-42"; a path without a slash gives
    // a name in the current folder. Staying in the same folder keeps both names on one file
    // system, which rename needs.
    const std::string temp = path.substr(0, slash == std::string::npos ? 0 : slash + 1) + "." +
                             path.substr(slash == std::string::npos ? 0 : slash + 1) + ".part-" +
                             std::to_string(::getpid());
    // O_EXCL makes the open fail if the name exists, even as a link, so nothing already there is
    // written through.
    constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    UniqueFd fd(::open(temp.c_str(), kFlags, 0644));
    if (!fd && errno == EEXIST && ::unlink(temp.c_str()) == 0)
        fd.Reset(::open(temp.c_str(), kFlags, 0644));  // left by a process that had this PID before
    if (!fd)
        return errno;
    int error = WriteAll(fd.Get(), text.data(), text.size());
    // The text must be on the disk before the rename; otherwise a crash could leave the new name
    // on an incomplete file.
    if (error == 0 && ::fsync(fd.Get()) != 0)
        error = errno;
    // Closing can report a late write error, which must stop the rename as well; an earlier error
    // is kept since it is the cause.
    if (const int closed = fd.Close(); closed != 0 && error == 0)
        error = closed;
    if (error == 0 && ::rename(temp.c_str(), path.c_str()) != 0)
        error = errno;
    if (error != 0)
        ::unlink(temp.c_str());
    return error;
}

namespace {

// path, or for a folder still to be made the nearest folder above it that exists.
std::string NearestExisting(const std::string& path) {
    std::string existing = path;
    struct stat st {};
    // Only ENOENT leads upwards. On any other failure, such as a folder that may not be searched,
    // the path stays and the caller's own call meets the error.
    while (::stat(existing.c_str(), &st) != 0 && errno == ENOENT) {
        const size_t slash = existing.rfind('/');
        // "out/a/b" goes to "out/a", "out" and then ".", while "/x" goes to "/"; the loop ends at
        // either of these last two.
        existing = slash == std::string::npos ? "." : slash == 0 ? "/" : existing.substr(0, slash);
        if (existing == "." || existing == "/")
            break;
    }
    return existing;
}

}  // namespace

std::optional<std::string> WhyNotWritable(const std::string& path) {
    const std::string existing = NearestExisting(path);
    struct statvfs fs {};
    if (::statvfs(existing.c_str(), &fs) != 0)
        return std::nullopt;
    if ((fs.f_flag & ST_RDONLY) != 0)
        return existing + " is on a read-only file system";
    // proc, sysfs and their kind: no blocks at all, and no files but their own.
    if (fs.f_blocks == 0)
        return existing + " is on a file system that stores no files";
    // Comes after the file system checks, whose reasons say more than a bare permission error
    // would.
    if (::access(existing.c_str(), W_OK) != 0)
        return existing + ": " + Reason(errno);
    return std::nullopt;
}

std::optional<uint64_t> FreeBytes(const std::string& path) {
    const std::string existing = NearestExisting(path);
    struct statvfs fs {};
    if (::statvfs(existing.c_str(), &fs) != 0)
        return std::nullopt;
    // f_bavail leaves out the blocks reserved for root, and it counts in units of f_frsize, not
    // f_bsize.
    return static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize;
}

std::vector<std::string> CompanionLibraryPaths(const std::string& library) {
    char self[PATH_MAX];
    // readlink adds no terminating zero, so the string below is built from the length it returned.
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return {library};
    std::string dir(self, static_cast<size_t>(n));
    const size_t slash = dir.rfind('/');
    if (slash == std::string::npos)
        return {library};
    // The folder above the program's: PREFIX for PREFIX/bin/tempvmgi.
    dir.resize(slash);
    // "/usr/bin/tempvmgi" has become "/usr/bin" and now becomes "/usr". For a program in "/bin"
    // the result is empty, and the paths then start at "/lib".
    const size_t parent = dir.rfind('/');
    dir.resize(parent == std::string::npos ? 0 : parent);
    return {dir + "/lib/tempvmgi/" + library, dir + "/lib/" + library};
}

std::string LoadFailureReason(const std::string& path) {
    // dlerror clears the error as it returns it, so this has to be the first call after the failed
    // dlopen, on the same thread.
    const char* error = dlerror();
    std::string why = error != nullptr ? error : "unknown error";
    if (why.rfind(path + ": ", 0) == 0)
        why.erase(0, path.size() + 2);
    return why;
}
