#pragma once
// GNU ddrescue's mapfile: which bytes of an image were rescued. Sectors that it does not mark
// finished ('+') hold no data from the disc, whatever the image holds there.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

class MapfileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The bytes of an image of imageBytes bytes that the mapfile at path does not show as rescued
// ('+'), as sorted half-open ranges [first, end). Throws MapfileError naming the file and line
// when it cannot be read or is not a ddrescue mapfile (see RescueMap::Read), and when its size
// disagrees with the image: it covers fewer bytes than the image holds, or marks bytes rescued
// that lie past the image's end.
std::vector<std::pair<uint64_t, uint64_t>> ReadDdrescueMap(const std::string& path,
                                                           uint64_t imageBytes);
