#pragma once
// What the plug-in left out of the tree because the recorder's record places it past the end of
// the medium: files that would start behind the last track's end, and files longer than the
// whole medium, which the plug-in cuts to the medium's size. The plug-in cannot say so itself;
// the host reads the record's title-set table and compares it with the tree.

#include <string>
#include <vector>

#include "host/session/DiscSession.h"

// One sentence per title set left out whole, per file left out and per file cut, in title-set
// order: "title set 3 left out: its files would lie past the end of the medium (sector 4000000
// of 2150)". Empty when the tree holds every file the record describes, and when the record
// cannot be read again (its damage is reported elsewhere).
std::vector<std::string> OutOfMediumNotes(DiscSession& disc);
