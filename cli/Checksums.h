#pragma once
// The SHA256SUMS that extract and export write with --checksums: a line for each file,
// "<64 hex digits>  <path>\n" exactly as sha256sum prints them, the path relative to the folder,
// so that "sha256sum -c SHA256SUMS" in the folder (or in a copy of it, on another disc, years
// later) checks every byte. A list that no longer matches what it names is worse than none: a
// run that writes a file an earlier run's list names rewrites the list or removes it.

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "host/io/Sha256.h"

namespace tool {

inline constexpr char kChecksumsName[] = "SHA256SUMS";

struct FileChecksum {
    std::string path;  // relative to the folder of the list
    Sha256::Digest digest;
};

// The list's text, the files in the order given. The paths never need sha256sum's escapes: the
// tree's names hold no backslash and no control character (WalkTree), nor do export's.
std::string ChecksumsText(const std::vector<FileChecksum>& files);

// The digest of the file name in the folder open at folderFd, read back from its start; stop()
// is asked between chunks, and true ends the read with nullopt. Throws ToolError naming shown.
std::optional<Sha256::Digest> DigestOfFile(int folderFd, const std::string& name,
                                           const std::string& shown,
                                           const std::function<bool()>& stop = {});

// The paths that the list in the folder open at folderFd names, "./" dropped; empty when there
// is none or none of its lines is one of sha256sum's (it is then no list of checksums).
std::set<std::string> ListedPaths(int folderFd);

// What a run does with the list an earlier run left in the folder open at folderFd (shown is
// "DIR/SHA256SUMS"), before it writes the files at the paths of written. With checksums the
// list is replaced, which needs replace (--force, or extract's --resume, which lists the files
// it keeps too); it goes now, so that a run that does not complete leaves none rather than one
// that no longer matches, and the run writes the new one at its end. Without checksums a list
// that names a file of written goes with force and is refused without; one that names none of
// them stays. The disc image at image is never removed or replaced. Throws ToolError.
void SettleEarlierChecksums(int folderFd, const std::string& shown,
                            const std::set<std::string>& written, const std::string& image,
                            bool checksums, bool replace, bool force);

// Writes the list into the folder open at folderFd, complete or not at all (a temporary file
// renamed), replacing one there. Throws ToolError.
void WriteChecksums(int folderFd, const std::string& shown, const std::vector<FileChecksum>& files);

}  // namespace tool
