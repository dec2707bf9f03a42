#pragma once
// The title search pointer table of a Video Manager: one pointer per title, naming the title
// set that holds it and where that set starts.

#include <cstdint>
#include <vector>

#include "DVDVideoStructures/include/BigEndian.h"
#include "DVDVideoStructures/include/DVDTableBase.h"

namespace DVDVideo {

struct TT_SRPTI {
    BigEndian16 TT_Ns;  // number of titles
    uint8_t reserved[2];
    BigEndian32 TT_SRPT_EA;  // offset of the table's last byte
};
static_assert(sizeof(TT_SRPTI) == 8, "TT_SRPTI is 8 bytes on disc");

struct TT_SRP {
    uint8_t TT_PB_TY;           // title playback type
    uint8_t AGL_Ns;             // number of angles
    BigEndian16 PTT_Ns;         // number of chapters
    BigEndian16 TT_PTL_ID_FLD;  // parental management mask
    uint8_t VTSN;               // title set number, from 1
    uint8_t VTS_TTN;            // title number within the title set, from 1
    BigEndian32 VTS_SA;         // first sector of the title set
};
static_assert(sizeof(TT_SRP) == 12, "TT_SRP is 12 bytes on disc");

// Reads and writes TT_Ns entries; the header is whatever the filler set, never derived from the
// list. Write takes no more entries than are held and adds no padding.
class TT_SRPT final : public CDVDTableBase {
public:
    static constexpr const char* kSourceName = "../DVDVideoStructures\\DVDVideo/HighLevel/TT_SRPT";

    CDVDResult Read(IDVDAccess& access) override;
    CDVDResult Write(IDVDAccess& access) override;

    TT_SRPTI header{};
    std::vector<TT_SRP> entries;  // in title order; append only
};

}  // namespace DVDVideo
