#pragma once
// The folder that extract writes into, opened once. Every folder below it is made and opened
// relative to its parent's descriptor and never through a symbolic link, and files are made,
// renamed and removed relative to their folder's descriptor: no link planted in the
// destination, or swapped in while the run goes on, leads a write outside it.

#include <map>
#include <string>

namespace tool {

class Destination {
public:
    // Opens the folder at path (which the user named, so a link there is followed). Throws
    // ToolError.
    explicit Destination(const std::string& path);
    ~Destination();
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

    // The descriptor of the folder that holds the relative path, and the path's last name.
    std::pair<int, std::string> Parent(const std::string& relative);

private:
    std::string m_path;
    int m_fd = -1;
    std::map<std::string, int> m_folders;  // relative path -> descriptor, owned
};

// Throws ToolError when the entry at path is a symbolic link to a folder or a folder that
// leads through one: extract writes into real folders only.
void RefuseLinkedFolder(const std::string& path);

}  // namespace tool
