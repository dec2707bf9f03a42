#pragma once
// The host's block access: how the plug-in sees the medium. The object belongs to the host and
// outlives every driver; the plug-in never destroys it.
//
// The host calls nothing here; the plug-in calls these through the virtual table, so slots are
// never reordered or inserted. Slots that the plug-in does not use are placeholders that keep the
// used ones where the host has them.

#include <cstdint>

// The sector of the host's numbering: track positions, extents and "first sector" values count
// 2048-byte sectors (a track's own block size says how many bytes each of its sectors reads).
constexpr uint32_t kTarnSectorSize = 2048;
// "No sector": the all-ones 64-bit value that start-sector queries return for data not on the
// medium, and that the location extension returns when no second sector was read.
constexpr uint64_t kTarnNoSector = ~uint64_t{0};

// Eight 32-bit words, copied by the plug-in as soon as it gets one.
struct TrackInfo {
    uint32_t words[8];

    // Words 2 and 3, low word first.
    int64_t FirstSector() const { return Join(words[2], words[3]); }
    // Words 4 and 5, low word first.
    int64_t SectorCount() const { return Join(words[4], words[5]); }
    // Word 7: bytes per sector.
    uint32_t BlockSize() const { return words[7]; }

    void SetFirstSector(int64_t v) { Split(v, words[2], words[3]); }
    void SetSectorCount(int64_t v) { Split(v, words[4], words[5]); }
    void SetBlockSize(uint32_t v) { words[7] = v; }

private:
    static int64_t Join(uint32_t low, uint32_t high) {
        return static_cast<int64_t>((static_cast<uint64_t>(high) << 32) | low);
    }
    static void Split(int64_t v, uint32_t& low, uint32_t& high) {
        low = static_cast<uint32_t>(static_cast<uint64_t>(v));
        high = static_cast<uint32_t>(static_cast<uint64_t>(v) >> 32);
    }
};
static_assert(sizeof(TrackInfo) == 32, "TrackInfo is eight 32-bit words");

// The host object returned by ITarnBlockAccess::GetMediumExtension(15). Only slot 3 is used.
class ITarnMediumInfo {
public:
    virtual void Unused0() {}
    virtual void Unused1() {}
    virtual void Unused2() {}
    virtual uint32_t GetMediumType() = 0;  // slot 3

protected:
    ~ITarnMediumInfo() = default;
};

// The medium type for which the anchor search runs; every other type gets the track-end search.
constexpr uint32_t kMediumTypeAnchorSearch = 0x08000001;
// The one extension type the plug-in asks the block access for.
constexpr int32_t kBlockAccessMediumExtension = 15;

class ITarnBlockAccess {
public:
    virtual int32_t GetTrackCount() = 0;                                  // slot 0
    virtual const TrackInfo* GetTrackInfo(int32_t index) = 0;             // slot 1
    virtual const TrackInfo* GetTrackInfoForSector(uint64_t sector) = 0;  // slot 2
    virtual void Unused3() {}                                             // slot 3
    // Slot 4. Fills blockSize bytes per sector read into buffer and stores the number of sectors
    // read in *sectorsRead. Returns 0 on success, any other value on failure.
    virtual uint32_t ReadSectors(void* buffer, uint64_t firstSector, uint64_t sectorCount,
                                 uint64_t* sectorsRead) = 0;
    virtual void Unused5() {}
    virtual void Unused6() {}
    virtual void Unused7() {}
    virtual void Unused8() {}
    virtual void Unused9() {}
    virtual void Unused10() {}
    virtual void Unused11() {}
    virtual ITarnMediumInfo* GetMediumExtension(int32_t type) = 0;  // slot 12

protected:
    ~ITarnBlockAccess() = default;
};
