/*
 * Keeps a command from writing over, or into a mount of, the image it is reading.
 * RefuseOutputOnMedium compares file identities first, then climbs from the output to something
 * that exists and has OurMountOf match its device against our mounts of that image.
 */
#include "cli/OutputGuard.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <string>

#include "cli/Diagnostics.h"
#include "mount/FuseMount.h"

namespace tool {

namespace {

// Device and inode together identify a file, so hard links and followed symbolic links match where
// their paths differ.
bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The mount point of a mount of ours on device dev whose image is the file image, or "".
std::string OurMountOf(dev_t dev, const struct stat& image) {
    // Major 0 and minor 52 give "0:52", the form entry.device is compared in.
    const std::string device = std::to_string(major(dev)) + ":" + std::to_string(minor(dev));
    const std::string prefix = "tempvmgi:";
    for (const mount::MountEntry& entry : mount::MountTable()) {
        if (entry.device != device || !mount::IsOurMount(entry) ||
            entry.source.compare(0, prefix.size(), prefix) != 0)
            continue;
        struct stat st {};
        // A source that can no longer be reached fails stat, and its entry is passed over.
        if (::stat(entry.source.substr(prefix.size()).c_str(), &st) == 0 && SameFile(st, image))
            return entry.point;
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
    // For /a/b/c.iso with only /a there, this tries /a/b/c.iso, /a/b and /a, and leaves st
    // describing /a.
    while (::stat(existing.c_str(), &st) != 0) {
        const size_t slash = existing.rfind('/');
        if (slash == std::string::npos) {
            existing = ".";
        } else {
            existing = slash == 0 ? "/" : existing.substr(0, slash);
        }
        // No parent is left to try here; without this exit an unreadable "." would be tried
        // forever.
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
