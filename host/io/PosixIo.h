#pragma once
// The few POSIX helpers that our host and tools share.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The system's sentence for an errno value.
std::string Reason(int error);

// Writes all size bytes to fd, going on after short writes and EINTR. Returns 0, or the errno
// of the write that failed.
int WriteAll(int fd, const void* data, size_t size);

// Writes all size bytes to fd at offset, going on after short writes and EINTR. Returns 0, or the
// errno of the write that failed (ENOSPC for one that wrote nothing).
int PwriteAll(int fd, const void* data, size_t size, uint64_t offset);

// Reads size bytes from fd at offset, going on after short reads and EINTR until they all came or
// the file ended. *done is the bytes read from offset on, whatever the result. Returns 0 (all
// read, or the end of the file came first), or the errno of the read that failed.
int PreadAll(int fd, void* data, size_t size, uint64_t offset, size_t* done);

// Replaces the small file at path with text: written under a temporary name beside it, made
// durable and renamed, so that an interruption leaves the old file or the new one, never part of
// one. Returns 0, or the errno of the step that failed (the temporary file is removed then).
int ReplaceFile(const std::string& path, const std::string& text);

// The bytes an unprivileged writer may still use in the folder at path or, for a folder still to
// be made, in the nearest folder above it that exists; nullopt when that cannot be told.
std::optional<uint64_t> FreeBytes(const std::string& path);
// Why nothing can be written into the folder at path (or the nearest folder above it that
// exists, for one still to be made): "/proc is on a file system that stores no files", "/media/dvd
// is on a read-only file system", "out: Permission denied"; nullopt when nothing says so. Asked
// where the free space falls short, since such a folder shows none.
std::optional<std::string> WhyNotWritable(const std::string& path);

// Why dlopen could not load the library at path: dlerror()'s sentence without the path it
// begins with for most failures, since the caller names the path itself.
std::string LoadFailureReason(const std::string& path);

// Where a library that comes with the tool (the plug-in, the export module) lies: installed, in
// a folder of its own under PREFIX/lib for PREFIX/bin/tempvmgi, then in lib/ beside bin/ as in
// the build tree. Just the name when the program's own path cannot be told.
std::vector<std::string> CompanionLibraryPaths(const std::string& library);
