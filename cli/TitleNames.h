#pragma once
// The names export gives its titles' files, from the pattern of --name: "%n" the title's number
// as two digits or more, "%s" its title set's number the same way, "%d" its duration as
// "0h25m03s", "%%" a percent sign; everything else as it stands.

#include <cstdint>
#include <string>
#include <vector>

namespace tool {

// The pattern that gives the names export has always written: "Title 01".
extern const char* const kDefaultNamePattern;

// What a pattern may name of a title.
struct NamedTitle {
    unsigned number = 0;    // on the disc, from 1
    unsigned titleSet = 0;  // from 1
    uint64_t durationMs = 0;
};

// The name of each title's file, without its extension, in the order given. Throws ToolError
// with the usage status for a pattern that is empty, holds a '/' or an unknown placeholder, or
// gives two titles the same name.
std::vector<std::string> TitleNames(const std::string& pattern,
                                    const std::vector<NamedTitle>& titles);

}  // namespace tool
