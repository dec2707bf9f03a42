/*
 * Hashes files with SHA-256, writes the digests as a list in sha256sum's form and deals with a
 * list already in the folder. WriteChecksums commits with overwrite and refuses nothing itself, so
 * SettleEarlierChecksums has to run first to protect an existing list. The reader of old lists
 * accepts more forms than ChecksumsText produces, and both work on the same fixed name inside the
 * open folder.
 */
#include "cli/Checksums.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>

#include "cli/AtomicFile.h"
#include "cli/Diagnostics.h"
#include "cli/OutputGuard.h"
#include "host/io/PosixIo.h"
#include "host/io/UniqueFd.h"

namespace tool {

namespace {

constexpr size_t kReadBytes = 256u << 10;
// A list of a disc's files is a few KiB; what lies past this is not read.
constexpr size_t kListBytes = 1u << 20;

bool IsHex(const std::string& text, size_t from, size_t count) {
    // The length check keeps the indexing below in bounds; a short line simply does not match.
    if (text.size() < from + count)
        return false;
    for (size_t i = from; i < from + count; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(text[i])))
            return false;
    return true;
}

// The path of one of sha256sum's lines: "HEX  path" or "HEX *path", or the tagged
// "SHA256 (path) = HEX"; empty for anything else, and for a line with escapes (a backslash
// first), whose path cannot be one of ours.
std::string PathOfLine(const std::string& line) {
    std::string path;
    const std::string tag = "SHA256 (";
    // 64 digits and two separators put the path at index 66, and a size above 66 means it has at
    // least one character.
    if (IsHex(line, 0, 64) && line.size() > 66 && line[64] == ' ' &&
        (line[65] == ' ' || line[65] == '*')) {
        path = line.substr(66);
    } else if (line.compare(0, tag.size(), tag) == 0 && line.size() > tag.size() + 68 &&
               line.compare(line.size() - 68, 4, ") = ") == 0 &&
               IsHex(line, line.size() - 64, 64)) {
        // The last 68 characters are ") = " and 64 digits, and the tag takes 8, so a line of 81
        // characters holds a path of 5.
        path = line.substr(tag.size(), line.size() - 68 - tag.size());
    }
    // Listed paths are compared as exact strings, so "./a" and "././a" both have to become "a".
    while (path.compare(0, 2, "./") == 0)
        path.erase(0, 2);
    return path;
}

// Whether the entry st is the medium the run reads.
bool IsImage(const struct stat& st, const std::string& image) {
    struct stat medium {};
    // Device and inode identify the file however its path is spelled. If the medium's path cannot
    // be examined, the answer is no.
    return ::stat(image.c_str(), &medium) == 0 && medium.st_dev == st.st_dev &&
           medium.st_ino == st.st_ino;
}

}  // namespace

std::string ChecksumsText(const std::vector<FileChecksum>& files) {
    std::string text;
    for (const FileChecksum& file : files)
        text += Sha256::Hex(file.digest) + "  " + file.path + "\n";
    return text;
}

// An empty result means only that stop asked for an end; a failure to open or read throws.
std::optional<Sha256::Digest> DigestOfFile(int folderFd, const std::string& name,
                                           const std::string& shown,
                                           const std::function<bool()>& stop) {
    const auto failed = [&](int error) {
        return ToolError("cannot read " + shown + " back for its checksum: " + Reason(error));
    };
    const UniqueFd fd(::openat(folderFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd)
        throw failed(errno);
    ::posix_fadvise(fd.Get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    Sha256 hash;
    std::vector<uint8_t> buffer(kReadBytes);
    for (uint64_t offset = 0;;) {
        // Asked before each 256 KiB read, so a long file can be abandoned midway.
        if (stop && stop())
            return std::nullopt;
        size_t got = 0;
        if (const int error = PreadAll(fd.Get(), buffer.data(), buffer.size(), offset, &got);
            error != 0)
            throw failed(error);
        hash.Update(buffer.data(), got);
        offset += got;
        // A short read marks the end. A file of exactly 512 KiB therefore takes a third read,
        // which gets 0 bytes.
        if (got < buffer.size())
            return hash.Finish();
    }
}

// A list that is absent, cannot be opened or is not a regular file yields an empty set, not an
// error.
std::set<std::string> ListedPaths(int folderFd) {
    std::set<std::string> paths;
    const UniqueFd fd(::openat(folderFd, kChecksumsName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!fd || ::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode))
        return paths;
    std::string text(kListBytes, '\0');
    size_t got = 0;
    // The error is not examined: whatever arrived is parsed.
    PreadAll(fd.Get(), text.data(), text.size(), 0, &got);
    text.resize(got);
    for (size_t at = 0; at < text.size();) {
        // npos exceeds any size, so a last line without a newline ends at the text's end, and end
        // + 1 then finishes the loop.
        const size_t end = std::min(text.find('\n', at), text.size());
        std::string line = text.substr(at, end - at);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (std::string path = PathOfLine(line); !path.empty())
            paths.insert(std::move(path));
        at = end + 1;
    }
    return paths;
}

void SettleEarlierChecksums(int folderFd, const std::string& shown,
                            const std::set<std::string>& written, const std::string& image,
                            bool checksums, bool replace, bool force) {
    if (checksums)
        RefuseOutputOnMedium(shown, image, "the list of checksums");
    struct stat st {};
    // A symbolic link is examined as itself, matching the removal below, which takes away the link
    // and not its target.
    if (::fstatat(folderFd, kChecksumsName, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return;
    if (checksums && S_ISDIR(st.st_mode))
        throw ToolError(shown + " exists and is a folder");
    // Without checksums a folder of this name is no list and stays. The medium itself is left in
    // place in either mode, even with force.
    if (S_ISDIR(st.st_mode) || IsImage(st, image))
        return;
    if (checksums) {
        if (!replace)
            throw ToolError(shown + " already exists; use --force to overwrite it");
    } else {
        // Only an overlap matters: a list naming "a" stays untouched when this run writes just
        // "b".
        const std::set<std::string> listed = ListedPaths(folderFd);
        std::string named;
        for (const std::string& path : written)
            if (listed.count(path) != 0) {
                named = path;
                break;
            }
        if (named.empty())
            return;
        if (!force)
            throw ToolError(shown + " of an earlier run lists " + named +
                            ", which this run writes, and would no longer match it; use --force "
                            "to remove the list, or --checksums --force to write a new one");
    }
    // ENOENT is accepted because a list that has vanished meanwhile is already in the wanted
    // state.
    if (::unlinkat(folderFd, kChecksumsName, 0) != 0 && errno != ENOENT)
        throw ToolError("cannot remove " + shown +
                        ", which would no longer match: " + Reason(errno));
}

void WriteChecksums(int folderFd, const std::string& shown,
                    const std::vector<FileChecksum>& files) {
    const std::string text = ChecksumsText(files);
    AtomicFile file(folderFd, kChecksumsName, shown, "while the files were being written");
    file.Write(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    // Overwrites whatever has taken the name since the earlier list was settled.
    file.Commit(true);
}

}  // namespace tool
