/*
 * Chooses the block access for a path: the opener set through SetMediumOpener first, then the
 * drive's own SG_IO access for a block device, and the image access when neither gives one. A null
 * from the first two passes the path on, while an exception ends the choice.
 */
#include "host/session/OpenMedium.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "host/drive/DriveBlockAccess.h"
#include "host/drive/ScsiTransport.h"
#include "host/io/UniqueFd.h"
#include "host/medium/ImageBlockAccess.h"

namespace {

// Built on first use, so SetMediumOpener also works while other static objects are still being set
// up.
MediumOpener& Opener() {
    static MediumOpener opener;
    return opener;
}

// The drive's own access when path is an optical drive that answers SG_IO, else null.
std::unique_ptr<HostBlockAccess> OpenDrive(const std::string& path,
                                           const MediumOpenOptions& options) {
    // Non-blocking: a drive without a disc still opens, and then says why it cannot read.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd) {
        // Saved at once, because a later library call may overwrite errno.
        const int error = errno;
        throw MediumOpenError(DescribeDeviceOpenError(path, error));
    }
    if (!SupportsSgIo(fd.Get()))
        return nullptr;
    // The transport gets only the descriptor's number, so fd must stay open as long as the
    // transport is used; both are handed to the DriveBlockAccess together.
    auto transport = std::make_unique<SgIoTransport>(fd.Get());
    Drive probe(*transport, options.drive);
    const std::optional<mmc::InquiryData> inquiry = probe.Inquire();
    if (!inquiry || inquiry->deviceType != mmc::kDeviceTypeOptical)
        return nullptr;
    try {
        return std::make_unique<DriveBlockAccess>(path, std::move(transport), std::move(fd),
                                                  options.drive);
    } catch (const DriveError& e) {
        throw MediumOpenError(path + ": " + e.what());
    }
}

}  // namespace

void SetMediumOpener(MediumOpener opener) {
    Opener() = std::move(opener);
}

std::unique_ptr<HostBlockAccess> OpenMedium(const std::string& path,
                                            const MediumOpenOptions& options) {
    if (Opener()) {
        if (auto medium = Opener()(path, options))
            return medium;
    }
    struct stat st {};
    // A failing stat is not reported here: the path goes on to the image access.
    if (options.sgio && ::stat(path.c_str(), &st) == 0 && S_ISBLK(st.st_mode)) {
        if (auto drive = OpenDrive(path, options))
            return drive;
    }
    return std::make_unique<ImageBlockAccess>(path);
}
