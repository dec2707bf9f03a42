#pragma once
// The program chain information table of a title set: a search pointer per program chain, with
// its category (the title it plays, whether it is the title's entry), and the chains themselves.

#include <cstdint>
#include <vector>

#include "DVDVideoStructures/DVDVideo/HighLevel/PGCI.h"
#include "DVDVideoStructures/DVDVideo/HighLevel/ReadOnlyTable.h"
#include "DVDVideoStructures/include/BigEndian.h"

namespace DVDVideo {

struct VTS_PGCITI {
    BigEndian16 VTS_PGCI_SRP_Ns;  // number of program chains
    uint8_t reserved[2];
    BigEndian32 VTS_PGCIT_EA;  // offset of the table's last byte
};
static_assert(sizeof(VTS_PGCITI) == 8, "VTS_PGCITI is 8 bytes on disc");

struct VTS_PGCI_SRP {
    BigEndian32 VTS_PGC_CAT;  // 0: category, see the accessors
    BigEndian32 VTS_PGCI_SA;  // 4: offset of the program chain from the table's first byte

    // 1: the chain a title starts with.
    auto EntryType() const { return BigEndianBitField<const BigEndian32, 31, 1>(VTS_PGC_CAT); }
    // The title number within the title set, from 1.
    auto TitleNumber() const { return BigEndianBitField<const BigEndian32, 24, 7>(VTS_PGC_CAT); }
    auto BlockMode() const { return BigEndianBitField<const BigEndian32, 22, 2>(VTS_PGC_CAT); }
    auto BlockType() const { return BigEndianBitField<const BigEndian32, 20, 2>(VTS_PGC_CAT); }
    auto ParentalMask() const { return BigEndianBitField<const BigEndian32, 0, 16>(VTS_PGC_CAT); }
};
static_assert(sizeof(VTS_PGCI_SRP) == 8, "VTS_PGCI_SRP is 8 bytes on disc");

// Program chain i is read at search pointer i's offset, whatever the order of the offsets.
// Pointers that share an offset share one chain, read once, so that a table that points at one
// chain many times costs no more memory than its bytes. A chain reads no byte beyond the end
// address. A pointer outside the bytes behind the search pointers fails the read; a chain's
// own failure is passed on unchanged, with its file and line. Read-only: Write writes nothing
// and reports a short write.
class VTS_PGCIT final : public CDVDReadOnlyTable {
public:
    static constexpr const char* kSourceName =
        "../DVDVideoStructures\\DVDVideo/HighLevel/VTS_PGCIT";

    CDVDResult Read(IDVDAccess& access) override;
    CDVDResult Write(IDVDAccess& access) override;

    // The chain that search pointer i (from 0) locates.
    const PGCI& ProgramChain(std::size_t i) const { return programChains[chainOfPointer[i]]; }

    VTS_PGCITI header{};
    std::vector<VTS_PGCI_SRP> searchPointers;  // one per program chain number
    std::vector<PGCI> programChains;           // one per distinct offset, in pointer order
    std::vector<std::size_t> chainOfPointer;   // per search pointer: its entry of programChains
};

}  // namespace DVDVideo
