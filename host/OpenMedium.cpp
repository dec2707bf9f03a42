#include "host/OpenMedium.h"

#include "host/ImageBlockAccess.h"

std::unique_ptr<HostBlockAccess> OpenMedium(const std::string& path) {
    // Image files and block devices both read with pread; a drive access of its own takes
    // the drives here once there is one.
    return std::make_unique<ImageBlockAccess>(path);
}
