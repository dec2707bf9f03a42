#pragma once
// The title set attribute table of a Video Manager: per title set a 776-byte attribute record,
// reached through a search pointer that gives its offset from the table's first byte.

#include <cstdint>
#include <vector>

#include "DVDVideoStructures/include/BigEndian.h"
#include "DVDVideoStructures/include/DVDTableBase.h"

namespace DVDVideo {

struct VTS_ATRTI {
    BigEndian16 VTS_Ns;  // number of title sets
    uint8_t reserved[2];
    BigEndian32 VTS_ATRT_EA;  // offset of the table's last byte
};
static_assert(sizeof(VTS_ATRTI) == 8, "VTS_ATRTI is 8 bytes on disc");

// Offsets in the comments are from the record's first byte.
struct VTS_ATR {
    BigEndian32 VTS_ATR_EA;       // 0: offset of the record's last byte, 775
    BigEndian32 VTS_CAT;          // 4: title set category
    uint8_t VTSM_V_ATR[2];        // 8: menu video attributes
    BigEndian16 VTSM_AST_Ns;      // 10: number of menu audio streams
    uint8_t VTSM_AST_ATR[8][8];   // 12: menu audio stream attributes
    uint8_t reserved76[16];       // 76
    BigEndian16 VTSM_SPST_Ns;     // 92: number of menu sub-picture streams
    uint8_t VTSM_SPST_ATR[6];     // 94: menu sub-picture stream attributes
    uint8_t reserved100[164];     // 100
    uint8_t VTS_V_ATR[2];         // 264: title set video attributes
    BigEndian16 VTS_AST_Ns;       // 266: number of title set audio streams
    uint8_t VTS_AST_ATR[8][8];    // 268: title set audio stream attributes
    uint8_t reserved332[16];      // 332
    BigEndian16 VTS_SPST_Ns;      // 348: number of title set sub-picture streams
    uint8_t VTS_SPST_ATR[32][6];  // 350: title set sub-picture stream attributes
    uint8_t rest542[234];         // 542: the remaining attributes, moved unchanged
};
static_assert(sizeof(VTS_ATR) == 776, "VTS_ATR is 776 bytes on disc");

// Record i belongs to search pointer i. Pointers beyond the counter are honoured with padding
// (write) or a skip (read); a pointer at or below it places the record directly behind what
// came before.
//
// Write never reaches outside the lists: when VTS_Ns is larger than the pointers or records
// held, it writes only the title sets held (the first n = min(VTS_Ns, pointers, records)), and
// the header it writes says so: VTS_Ns = n and VTS_ATRT_EA = the offset of the last byte
// written. The held header is not changed. Otherwise the header is written exactly as held.
class VTS_ATRT final : public CDVDTableBase {
public:
    static constexpr const char* kSourceName = "../DVDVideoStructures\\DVDVideo/HighLevel/VTS_ATRT";

    CDVDResult Read(IDVDAccess& access) override;
    CDVDResult Write(IDVDAccess& access) override;

    VTS_ATRTI header{};
    std::vector<BigEndian32> searchPointers;  // append only, one per title set
    std::vector<VTS_ATR> records;             // append only, one per title set

private:
    // The number of title sets that Write writes.
    uint32_t TitleSetsHeld() const;
    // The length of the table that Write produces for the first n title sets.
    uint32_t WrittenLength(uint32_t n) const;
};

}  // namespace DVDVideo
