#pragma once
// The one way our host opens a medium: by its path, whatever it is.

#include <functional>
#include <memory>
#include <string>

#include "host/drive/Drive.h"
#include "host/medium/HostBlockAccess.h"

struct MediumOpenOptions {
    // An optical drive is read through SG_IO with its own track list; false reads every block
    // device, drives included, through the kernel as one track of its size.
    bool sgio = true;
    DriveOptions drive;
};

// A block access over the disc image or drive at path: a drive's own access for a block device
// that answers SG_IO with an INQUIRY of a CD/DVD device, the image access for everything else.
// Throws MediumOpenError (see ImageBlockAccess.h) or DriveError with a sentence for the user
// when it cannot be opened.
std::unique_ptr<HostBlockAccess> OpenMedium(const std::string& path,
                                            const MediumOpenOptions& options = {});

// Test programs that stand in for a drive: when set, OpenMedium asks this first, and uses what
// it returns unless that is null.
using MediumOpener = std::function<std::unique_ptr<HostBlockAccess>(
    const std::string& path, const MediumOpenOptions& options)>;
void SetMediumOpener(MediumOpener opener);
