#include "cli/Destination.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "cli/Diagnostics.h"
#include "host/PosixIo.h"

namespace tool {

namespace {

ToolError LinkedFolder(const std::string& shown) {
    return ToolError(shown +
                     " is a symbolic link; extract writes only into real folders below the "
                     "destination (remove the link, or extract elsewhere)");
}

}  // namespace

Destination::Destination(const std::string& path) : m_path(path) {
    m_fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (m_fd < 0)
        throw ToolError("cannot open the folder " + path + ": " + Reason(errno));
}

Destination::~Destination() {
    for (const auto& [path, fd] : m_folders)
        ::close(fd);
    ::close(m_fd);
}

int Destination::Folder(const std::string& relative) {
    if (relative.empty())
        return m_fd;
    if (auto it = m_folders.find(relative); it != m_folders.end())
        return it->second;
    const auto [parent, name] = Parent(relative);
    if (::mkdirat(parent, name.c_str(), 0777) != 0 && errno != EEXIST)
        throw ToolError("cannot create the folder " + Shown(relative) + ": " + Reason(errno));
    const int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        struct stat st {};
        if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
            throw LinkedFolder(Shown(relative));
        if (error == ENOTDIR)
            throw ToolError(Shown(relative) + " exists and is not a folder");
        throw ToolError("cannot open the folder " + Shown(relative) + ": " + Reason(error));
    }
    m_folders[relative] = fd;
    return fd;
}

std::pair<int, std::string> Destination::Parent(const std::string& relative) {
    const size_t slash = relative.rfind('/');
    if (slash == std::string::npos)
        return {m_fd, relative};
    return {Folder(relative.substr(0, slash)), relative.substr(slash + 1)};
}

void RefuseLinkedFolder(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
        throw LinkedFolder(path);
}

}  // namespace tool
