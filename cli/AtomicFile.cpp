/*
 * Creates a temporary file, takes bytes through its descriptor and gives it the final name at the
 * end. Both constructors leave the same state, a folder descriptor and two names relative to it,
 * so the commit and the destructor work the same way for either. Commit closes the descriptor, so
 * all writing comes before it, and the flag it sets last tells the destructor that there is no
 * temporary name left to remove.
 */
#include "cli/AtomicFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "cli/Diagnostics.h"
#include "host/io/PosixIo.h"

namespace tool {

// AT_FDCWD lets the later calls resolve both names as ordinary paths, from the working directory
// when they are relative.
AtomicFile::AtomicFile(std::string finalPath, std::string tempPath, std::string appearedWhile)
    : m_folder(AT_FDCWD),
      m_final(std::move(finalPath)),
      m_finalName(m_final),
      m_temp(std::move(tempPath)),
      m_appearedWhile(std::move(appearedWhile)) {
    // O_EXCL fails on an existing file instead of truncating it. The destructor does not run after
    // a constructor throws, so that file stays.
    m_fd.Reset(::open(m_temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (!m_fd)
        throw ToolError("cannot create " + m_final + ": " + Reason(errno));
}

AtomicFile::AtomicFile(int folderFd, const std::string& name, std::string shownPath,
                       std::string appearedWhile)
    : m_folder(folderFd),
      m_final(std::move(shownPath)),
      m_finalName(name),
      m_temp(TempPathBeside(name)),
      m_appearedWhile(std::move(appearedWhile)) {
    m_fd.Reset(::openat(m_folder, m_temp.c_str(),
                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!m_fd)
        throw ToolError("cannot create " + m_final + ": " + Reason(errno));
}

AtomicFile::~AtomicFile() {
    m_fd.Reset();
    if (!m_committed)
        ::unlinkat(m_folder, m_temp.c_str(), 0);
}

std::optional<AtomicFile::TempName> AtomicFile::ParseTempName(const std::string& name) {
    const std::string marker = ".part-";
    // The last marker counts, so NAME may itself contain ".part-".
    const size_t part = name.rfind(marker);
    // In ".a.part-12" the marker stands at 2 and NAME is "a"; a marker at 1 would leave NAME
    // empty.
    if (name.size() < 2 || name[0] != '.' || part == std::string::npos || part < 2)
        return std::nullopt;
    const std::string digits = name.substr(part + marker.size());
    // At most nine digits keep std::stol in range even where long has 32 bits.
    if (digits.empty() || digits.size() > 9 || digits[0] == '0' ||
        digits.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    return TempName{name.substr(1, part - 1), std::stol(digits)};
}

std::string AtomicFile::TempPathBeside(const std::string& finalPath) {
    const size_t slash = finalPath.rfind('/');
    // Without a slash, npos + 1 wraps to 0: the folder part is empty and the whole path is the
    // name. "a/b" becomes "a/.b.part-PID".
    return finalPath.substr(0, slash + 1) + "." + finalPath.substr(slash + 1) + ".part-" +
           std::to_string(::getpid());
}

void AtomicFile::Write(const uint8_t* data, size_t size) {
    if (const int error = WriteAll(m_fd.Get(), data, size); error != 0)
        throw ToolError("cannot write " + m_final + ": " + Reason(error));
}

void AtomicFile::Commit(bool overwrite) {
    // fsync flushes the file, not the descriptor: this one serves whoever wrote the bytes.
    if (::fsync(m_fd.Get()) != 0)
        throw ToolError("cannot write " + m_final + ": " + Reason(errno));
    // Closing can still report a failed write, so it is checked before the file gets its final
    // name.
    if (const int error = m_fd.Close(); error != 0)
        throw ToolError("cannot write " + m_final + ": " + Reason(error));
    const auto exists = [&] {
        return ToolError(m_final + " appeared " + m_appearedWhile +
                         "; use --force to overwrite it");
    };
    const char* temp = m_temp.c_str();
    const char* name = m_finalName.c_str();
    if (overwrite) {
        if (::renameat(m_folder, temp, m_folder, name) != 0)
            throw ToolError("cannot write " + m_final + ": " + Reason(errno));
    } else if (::renameat2(m_folder, temp, m_folder, name, RENAME_NOREPLACE) != 0) {
        const int error = errno;
        if (error == EEXIST)
            throw exists();
        // Only these two errors, which an unsupported flag or call gives, lead on to the hard
        // link.
        if (error != EINVAL && error != ENOSYS)
            throw ToolError("cannot write " + m_final + ": " + Reason(error));
        // A file system without the no-replace rename: a hard link fails on an existing name
        // just the same.
        if (::linkat(m_folder, temp, m_folder, name, 0) != 0) {
            if (errno == EEXIST)
                throw exists();
            throw ToolError("cannot name " + m_final + ": " + Reason(errno));
        }
        ::unlinkat(m_folder, temp, 0);
    }
    m_committed = true;
}

}  // namespace tool
