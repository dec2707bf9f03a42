#include "cli/OutputGuard.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <fstream>
#include <sstream>

#include "cli/Diagnostics.h"

namespace tool {

namespace {

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The mount table writes blanks and backslashes as octal escapes.
std::string Unescaped(const std::string& field) {
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            const std::string octal = field.substr(i + 1, 3);
            if (octal.find_first_not_of("01234567") == std::string::npos) {
                out += static_cast<char>(std::stoi(octal, nullptr, 8));
                i += 3;
                continue;
            }
        }
        out += field[i];
    }
    return out;
}

// The mount point of a mount of ours on device dev whose image is the file image, or "".
std::string OurMountOf(dev_t dev, const struct stat& image) {
    std::ifstream table("/proc/self/mountinfo");
    const std::string device = std::to_string(major(dev)) + ":" + std::to_string(minor(dev));
    for (std::string line; std::getline(table, line);) {
        std::istringstream fields(line);
        std::string id, parent, numbers, root, point;
        fields >> id >> parent >> numbers >> root >> point;
        if (numbers != device)
            continue;
        // Optional fields end at a lone "-"; the file system type and the source follow.
        std::string word, type, source;
        while (fields >> word && word != "-") {
        }
        fields >> type >> source;
        const std::string prefix = "tempvmgi:";
        if (type != "fuse.tempvmgi" || source.compare(0, prefix.size(), prefix) != 0)
            continue;
        struct stat st {};
        if (::stat(Unescaped(source.substr(prefix.size())).c_str(), &st) == 0 &&
            SameFile(st, image))
            return Unescaped(point);
    }
    return {};
}

}  // namespace

void RefuseOutputOnMedium(const std::string& output, const std::string& image,
                          const std::string& what) {
    struct stat medium {};
    if (::stat(image.c_str(), &medium) != 0)
        return;  // opening the medium says what is wrong with it
    struct stat st {};
    if (::stat(output.c_str(), &st) == 0 && SameFile(st, medium))
        throw ToolError(output + " is the disc image " + image + " itself; " + what +
                        " cannot replace the image it is read from (choose another path)");
    // The output, or the nearest folder above it that exists.
    std::string existing = output;
    while (::stat(existing.c_str(), &st) != 0) {
        const size_t slash = existing.rfind('/');
        if (slash == std::string::npos) {
            existing = ".";
        } else {
            existing = slash == 0 ? "/" : existing.substr(0, slash);
        }
        if ((existing == "." || existing == "/") && ::stat(existing.c_str(), &st) != 0)
            return;
    }
    const std::string mountpoint = OurMountOf(st.st_dev, medium);
    if (!mountpoint.empty())
        throw ToolError(output + " lies inside " + mountpoint + ", where " + image +
                        " is mounted; " + what +
                        " cannot be written into the disc it is read "
                        "from (choose a folder outside the mount)");
}

}  // namespace tool
