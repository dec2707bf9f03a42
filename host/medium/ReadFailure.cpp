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

std::string DescribeReadFailure(const HostBlockAccess& medium, const TreeNode& node,
                                uint64_t position, uint32_t status) {
    uint64_t sector = kTarnNoSector;
    if (node.startSector != kTarnNoSector)
        sector = node.startSector + position / kTarnSectorSize;
    std::string why;
    if (HostBlockAccess::IsHostStatus(status)) {
        const SectorFailure& failure = medium.LastFailure();
        sector = failure.sector;
        why = FailureReason(failure);
    } else {
        switch (status) {
            case kTarnFSOk:
                why = "the disc delivered no data";
                break;
            case kTarnFSNoMedium:
                why = "no medium (status 4)";
                break;
            case kTarnFSInvalidArgument:
                why = "the plug-in refused the request (status 8)";
                break;
            case kTarnFSSpanOutsideSectors:
                why = "the plug-in got fewer bytes than the sectors it asked for (status 10)";
                break;
            default:
                why = "status " + std::to_string(status);
                break;
        }
    }
    const std::string where = sector != kTarnNoSector ? " at sector " + std::to_string(sector)
                                                      : " at byte " + std::to_string(position);
    return "cannot read " + node.path + where + ": " + why;
}
