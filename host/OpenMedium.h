#pragma once
// The one way our host opens a medium: by its path, whatever it is.

#include <memory>
#include <string>

#include "host/HostBlockAccess.h"

// A block access over the disc image or drive at path. Throws MediumOpenError (see
// ImageBlockAccess.h) with a sentence for the user when it cannot be opened.
std::unique_ptr<HostBlockAccess> OpenMedium(const std::string& path);
