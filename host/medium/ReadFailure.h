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

// Why a read failed, as the end of a sentence: "the sector is marked unreadable".
std::string FailureReason(const SectorFailure& failure);

// "cannot read VIDEO_TS/VTS_01_1.VOB at sector 2010: the sector is marked unreadable": a read of
// node at byte position that failed with the handle's status. For our host's own statuses the
// medium's last failure gives the sector and the reason.
std::string DescribeReadFailure(const HostBlockAccess& medium, const TreeNode& node,
                                uint64_t position, uint32_t status);
