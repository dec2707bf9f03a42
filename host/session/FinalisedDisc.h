#pragma once
// Whether a medium on which the plug-in found no recorder's record is a finalised DVD-Video
// disc already, which any DVD software reads without us.

#include "plugin/TarnBlockAccess.h"

// True when the medium holds an ISO 9660 file system (its primary volume descriptor at sector
// 16) with a folder VIDEO_TS in the root that holds VIDEO_TS.IFO: the layout every finalised
// DVD-Video disc has (beside its UDF bridge). A few sector reads; a medium that fails them, or
// holds anything else, gives false.
bool HoldsFinalisedDvdVideo(ITarnBlockAccess& medium);
