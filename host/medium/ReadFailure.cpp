#include "host/medium/ReadFailure.h"

#include "host/io/PosixIo.h"

bool IsSectorFailure(uint32_t status) {
    return status != kTarnFSNoMedium && status != kTarnFSInvalidArgument &&
           status != kTarnFSSpanOutsideSectors;
}

std::string FailureReason(const SectorFailure& failure) {
    switch (failure.kind) {
        case SectorFailure::Kind::OutsideMedium:
            return "the sector lies outside the image (is the image truncated?)";
        case SectorFailure::Kind::Unreadable:
            return "the sector is marked unreadable";
        case SectorFailure::Kind::ReadError:
        case SectorFailure::Kind::None:
            break;
    }
    return !failure.detail.empty() ? "read error: " + failure.detail
           : failure.error != 0    ? "read error: " + Reason(failure.error)
                                   : "read error";
}

std::string FailureCause(const SectorFailure& failure) {
    switch (failure.kind) {
        case SectorFailure::Kind::OutsideMedium:
            return "outside the medium";
        case SectorFailure::Kind::Unreadable:
            return "marked unreadable";
        case SectorFailure::Kind::None:
            return "no read failed";
        case SectorFailure::Kind::ReadError:
            break;
    }
    if (!failure.detail.empty()) {
        const size_t colon = failure.detail.find(": ");
        return colon == std::string::npos ? failure.detail : failure.detail.substr(colon + 2);
    }
    return failure.error != 0 ? Reason(failure.error) : "read error";
}

std::string ReadStatusReason(const HostBlockAccess& medium, uint32_t status) {
    if (HostBlockAccess::IsHostStatus(status))
        return FailureReason(medium.LastFailure());
    switch (status) {
        case kTarnFSOk:
            return "the disc delivered no data";
        case kTarnFSNoMedium:
            return "no medium (status 4)";
        case kTarnFSInvalidArgument:
            return "the plug-in refused the request (status 8)";
        case kTarnFSSpanOutsideSectors:
            return "the plug-in got fewer bytes than the sectors it asked for (status 10)";
        default:
            return "status " + std::to_string(status);
    }
}

std::string DescribeReadFailure(const HostBlockAccess& medium, const TreeNode& node,
                                uint64_t position, uint32_t status) {
    uint64_t sector = kTarnNoSector;
    if (node.startSector != kTarnNoSector)
        sector = node.startSector + position / kTarnSectorSize;
    if (HostBlockAccess::IsHostStatus(status))
        sector = medium.LastFailure().sector;
    const std::string why = ReadStatusReason(medium, status);
    const std::string where = sector != kTarnNoSector ? " at sector " + std::to_string(sector)
                                                      : " at byte " + std::to_string(position);
    return "cannot read " + node.path + where + ": " + why;
}
