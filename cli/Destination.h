#pragma once
// The folder that extract writes into, opened once. Every folder below it is made and opened
// relative to its parent's descriptor and never through a symbolic link, and files are made,
// renamed and removed relative to their folder's descriptor: no link planted in the
// destination, or swapped in while the run goes on, leads a write outside it.

#include <sys/stat.h>

#include <map>
#include <string>

#include "host/io/UniqueFd.h"

namespace tool {

class Destination {
public:
    // Opens the folder at path (which the user named, so a link there is followed). Throws
    // ToolError.
    explicit Destination(const std::string& path);
    Destination(const Destination&) = delete;
    Destination& operator=(const Destination&) = delete;

    const std::string& Path() const { return m_path; }
    // "DEST/VIDEO_TS/VTS_01_1.VOB" for "VIDEO_TS/VTS_01_1.VOB".
    std::string Shown(const std::string& relative) const {
        return relative.empty() ? m_path : m_path + "/" + relative;
    }

    // The descriptor of the folder at a relative path ("" for the destination itself), made
    // when it is missing. Throws ToolError when a symbolic link or something other than a
    // folder lies there.
    int Folder(const std::string& relative);

    // The descriptor of the folder at a relative path if it exists, or -1; nothing is made.
    // Throws ToolError as Folder() does.
    int Existing(const std::string& relative);

    // The descriptor of the folder that holds the relative path, and the path's last name.
    std::pair<int, std::string> Parent(const std::string& relative);

    // Takes the run's exclusive lock on the destination: flock on the folder's own descriptor,
    // so that there is no lock file to leave behind or to race on when it is removed, and a run
    // that is killed lets go with its last descriptor. Held until this object is destroyed.
    // Throws ToolError naming the process that holds it (its PID, and its command line where
    // /proc shows it). Where the file system has no locks, warns and goes on.
    void Lock();

private:
    // Folder() and Existing(): the descriptor, made first when make is set; -1 when missing.
    int Open(const std::string& relative, bool make);

    std::string m_path;
    UniqueFd m_fd;
    std::map<std::string, UniqueFd> m_folders;  // relative path -> descriptor
};

// Who holds a flock on the file with the device and inode of st: "PID 1234: tempvmgi extract
// disc.img out", its command line with everything unprintable as '?', or "PID 1234" when /proc
// does not show it; empty when /proc/locks names no holder.
std::string LockHolder(const struct stat& st);

// Throws ToolError when the entry at path is a symbolic link to a folder or a folder that
// leads through one: extract writes into real folders only.
void RefuseLinkedFolder(const std::string& path);

}  // namespace tool
