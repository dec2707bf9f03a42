#pragma once
// The part-of-title search pointer table of a title set: for each of its titles, where each
// part of the title (chapter) begins, as a program chain number and a program number.

#include <cstdint>
#include <vector>

#include "DVDVideoStructures/DVDVideo/HighLevel/ReadOnlyTable.h"
#include "DVDVideoStructures/include/BigEndian.h"

namespace DVDVideo {

struct VTS_PTT_SRPTI {
    BigEndian16 VTS_TTU_Ns;  // number of titles of the title set
    uint8_t reserved[2];
    BigEndian32 VTS_PTT_SRPT_EA;  // offset of the table's last byte
};
static_assert(sizeof(VTS_PTT_SRPTI) == 8, "VTS_PTT_SRPTI is 8 bytes on disc");

struct PTT_SRP {
    BigEndian16 PGCN;  // program chain number, from 1
    BigEndian16 PGN;   // program number within that chain, from 1
};
static_assert(sizeof(PTT_SRP) == 4, "PTT_SRP is 4 bytes on disc");

// The parts of one title; an owning list, not a record of the disc.
struct VTS_PTT {
    std::vector<PTT_SRP> parts;
};

// Title i's parts run from its search pointer (an offset from the table's first byte) up to the
// next title's pointer, the last title's up to the end address; a title whose next pointer does
// not lie beyond its own has no parts. A pointer outside the bytes behind the search pointers
// fails the read. Read-only: Write writes nothing and reports a short write.
class VTS_PTT_SRPT final : public CDVDReadOnlyTable {
public:
    static constexpr const char* kSourceName =
        "../DVDVideoStructures\\DVDVideo/HighLevel/VTS_PTT_SRPT";

    CDVDResult Read(IDVDAccess& access) override;
    CDVDResult Write(IDVDAccess& access) override;

    VTS_PTT_SRPTI header{};
    std::vector<BigEndian32> searchPointers;  // one per title
    std::vector<VTS_PTT> titles;              // one per title, in title order
};

}  // namespace DVDVideo
