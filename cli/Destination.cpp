/*
 * Gives extract descriptors of folders below one destination, so that files are reached relative
 * to a folder already open and not by a path resolved anew. Folder(), Existing() and Parent() lead
 * to Open(), which goes down one name at a time and keeps each descriptor in m_folders for the
 * life of the object. Lock() puts a flock on the destination's own descriptor and, when another
 * run has it, asks LockHolder() to find that process in /proc. Callers borrow the descriptors and
 * must not close them.
 */
#include "cli/Destination.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "cli/Diagnostics.h"
#include "host/io/PosixIo.h"

namespace tool {

namespace {

// Returns the error instead of throwing it, so that Open() and RefuseLinkedFolder() give the same
// sentence.
ToolError LinkedFolder(const std::string& shown) {
    return ToolError(shown +
                     " is a symbolic link; extract writes only into real folders below the "
                     "destination (remove the link, or extract elsewhere)");
}

}  // namespace

Destination::Destination(const std::string& path) : m_path(path) {
    m_fd.Reset(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!m_fd)
        throw ToolError("cannot open the folder " + path + ": " + Reason(errno));
}

int Destination::Folder(const std::string& relative) {
    return Open(relative, true);
}

int Destination::Existing(const std::string& relative) {
    return Open(relative, false);
}

// Works from the right: for "REBUILT/VIDEO_TS" it first opens "REBUILT" by recursion, then
// "VIDEO_TS" relative to that descriptor. A missing folder is not remembered, so Folder() can
// still make one after Existing() gave -1.
int Destination::Open(const std::string& relative, bool make) {
    if (relative.empty())
        return m_fd.Get();
    if (auto it = m_folders.find(relative); it != m_folders.end())
        return it->second.Get();
    const size_t slash = relative.rfind('/');
    const int parent =
        slash == std::string::npos ? m_fd.Get() : Open(relative.substr(0, slash), make);
    if (parent < 0)
        return -1;
    const std::string name = slash == std::string::npos ? relative : relative.substr(slash + 1);
    // EEXIST is no failure yet: what lies there may be a folder, a file or a link, and the openat
    // below decides. The umask narrows the mode 0777.
    if (make && ::mkdirat(parent, name.c_str(), 0777) != 0 && errno != EEXIST)
        throw ToolError("cannot create the folder " + Shown(relative) + ": " + Reason(errno));
    UniqueFd fd(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) {
        // Saved at once, because the fstatat below may overwrite errno.
        const int error = errno;
        if (!make && error == ENOENT)
            return -1;
        struct stat st {};
        // Comes before the ENOTDIR test, since opening a link with O_DIRECTORY and O_NOFOLLOW can
        // fail with ENOTDIR too and would then be reported as a plain non-folder.
        if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
            throw LinkedFolder(Shown(relative));
        if (error == ENOTDIR)
            throw ToolError(Shown(relative) + " exists and is not a folder");
        throw ToolError("cannot open the folder " + Shown(relative) + ": " + Reason(error));
    }
    const int opened = fd.Get();
    m_folders.emplace(relative, std::move(fd));
    return opened;
}

// "VIDEO_TS/VTS_01_1.VOB" gives the descriptor of VIDEO_TS and "VTS_01_1.VOB"; a name without a
// slash gives the destination itself. It goes through Folder(), so a missing parent is made.
std::pair<int, std::string> Destination::Parent(const std::string& relative) {
    const size_t slash = relative.rfind('/');
    if (slash == std::string::npos)
        return {m_fd.Get(), relative};
    return {Folder(relative.substr(0, slash)), relative.substr(slash + 1)};
}

void Destination::Lock() {
    // LOCK_NB makes a held lock fail at once with EWOULDBLOCK instead of waiting for the other run
    // to end.
    if (::flock(m_fd.Get(), LOCK_EX | LOCK_NB) == 0)
        return;
    const int error = errno;
    if (error != EWOULDBLOCK) {
        PrintWarning("cannot lock " + m_path + " (" + Reason(error) +
                     "); a second run into it at the same time would mix its files with this "
                     "run's");
        return;
    }
    struct stat st {};
    std::string holder;
    if (::fstat(m_fd.Get(), &st) == 0)
        holder = LockHolder(st);
    throw ToolError(m_path + ": another run is writing into this folder (" +
                    (holder.empty() ? std::string("its process is not known") : holder) +
                    "); wait until it has ended, or write elsewhere");
}

std::string LockHolder(const struct stat& st) {
    // Lines such as "1: FLOCK  ADVISORY  WRITE 1687 fe:00:10953976 0 EOF"; waiters have "->"
    // after the number. The device is the superblock's, in hexadecimal.
    std::ifstream locks("/proc/locks");
    std::string line;
    long pid = 0;
    while (pid == 0 && std::getline(locks, line)) {
        std::istringstream fields(line);
        std::string number, kind, mode, access, owner, id;
        fields >> number >> kind;
        // In a waiter's line the second field is "->", so it is skipped here like the locks of
        // other kinds.
        if (kind != "FLOCK" || !(fields >> mode >> access >> owner >> id))
            continue;
        unsigned devMajor = 0, devMinor = 0;
        unsigned long long inode = 0;
        // For the line above, fe:00:10953976 reads as major 254, minor 0 and inode 10953976, and
        // the owner is 1687.
        if (std::sscanf(id.c_str(), "%x:%x:%llu", &devMajor, &devMinor, &inode) == 3 &&
            devMajor == major(st.st_dev) && devMinor == minor(st.st_dev) &&
            inode == static_cast<unsigned long long>(st.st_ino))
            pid = std::atol(owner.c_str());
    }
    if (pid <= 0)
        return "";
    const std::string shown = "PID " + std::to_string(pid);
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    std::string command(4096, '\0');
    in.read(command.data(), static_cast<std::streamsize>(command.size()));
    command.resize(static_cast<size_t>(in.gcount()));
    // The arguments end with a NUL each; whatever a program put in them is shown only as
    // printable characters, so that no escape sequence reaches the user's terminal.
    while (!command.empty() && command.back() == '\0')
        command.pop_back();
    // Where char is signed, bytes above 0x7f are negative and fall under c < 0x20; where it is
    // unsigned, the second test catches them. The NULs between arguments become spaces first.
    for (char& c : command)
        c = c == '\0' ? ' ' : (c < 0x20 || c > 0x7e) ? '?' : c;
    constexpr size_t kShownCommand = 200;
    if (command.size() > kShownCommand)
        command = command.substr(0, kShownCommand) + "...";
    return command.empty() ? shown : shown + ": " + command;
}

// A link is refused whatever it points to. When lstat fails, as for a path that does not exist
// yet, nothing is thrown.
void RefuseLinkedFolder(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
        throw LinkedFolder(path);
}

}  // namespace tool
