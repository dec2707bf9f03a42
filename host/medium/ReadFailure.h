#pragma once
// What a failed read of a file means, in one place: which failures are about a sector of the
// medium, and the sentence that tells the user which file, which sector and why.

#include <cstdint>
#include <string>

#include "host/medium/HostBlockAccess.h"
#include "host/tree/TreeWalk.h"

// Whether a handle's status is a failure of the medium at some sector (which a recovery may
// skip), rather than one of the plug-in's own statuses (no medium, a refused request, a span
// outside the sectors), which are not about a sector and end any copy.
bool IsSectorFailure(uint32_t status);

// Why a read failed, as the end of a sentence: "the sector is marked unreadable", "read error:
// READ of sector 2010: sense 03/11/00 (unrecovered read error)", "read error: Input/output
// error".
std::string FailureReason(const SectorFailure& failure);

// What a failure was, without where: the device's answer to the command in the detail (a
// drive's sense data, the kernel's words), the errno's text, or what the kind says. Failures of
// one cause are counted together: "sense 03/11/00 (unrecovered read error)".
std::string FailureCause(const SectorFailure& failure);

// Why a read of a file failed with the handle's status, as the end of a sentence: for our
// host's own statuses the medium's last failure (FailureReason), else what the plug-in's status
// means. What a list of unreadable ranges gives for each.
std::string ReadStatusReason(const HostBlockAccess& medium, uint32_t status);

// "cannot read VIDEO_TS/VTS_01_1.VOB at sector 2010: the sector is marked unreadable": a read of
// node at byte position that failed with the handle's status. For our host's own statuses the
// medium's last failure gives the sector and the reason.
std::string DescribeReadFailure(const HostBlockAccess& medium, const TreeNode& node,
                                uint64_t position, uint32_t status);
