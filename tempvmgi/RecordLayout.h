#pragma once
// The recorder's record as it stands on the disc, and where the searches look for it: the anchor
// record, the temporary VMGI's header with its VTS and title records, their signatures, the
// anchor and fixed sectors of the anchor search and the distance of the track-end search. The
// plug-in's search and reader, our host and the fuzzers all take the layout from here.
// Standard library and the plug-in's own headers only.

#include <cstddef>
#include <cstdint>

#include "DVDVideoStructures/include/BigEndian.h"
#include "plugin/TarnBlockAccess.h"

#pragma pack(push, 1)

// The recorder's anchor record: one sector naming the temporary VMGI and a second copy of it.
struct TempVMGIAnchor {
    uint8_t signature[12];  // "TMPVMGI-ANCP"
    uint8_t reserved12[4];
    BigEndian32 firstRecordSector;
    BigEndian32 secondRecordSector;
    uint8_t reserved24[2024];
};
static_assert(sizeof(TempVMGIAnchor) == kTarnSectorSize, "the anchor record is one sector");

struct TempVMGIHeader {
    uint8_t signature[12];  // "DVDV-TMPVMGI"
    BigEndian32 lastByteOffset;
    uint8_t reserved16[17];
    uint8_t separator;  // 0x20
    uint8_t reserved34[2];
    uint8_t vtsCount;
    uint8_t titleCount;
    uint8_t reserved38[58];
    BigEndian32 vtsTableOffset;
    BigEndian32 titleTableOffset;
    uint8_t reserved104[408];
};
static_assert(sizeof(TempVMGIHeader) == 512, "the header is 512 bytes");

struct TempVMGIVTSRecord {
    BigEndian32 ifoStartSector;
    BigEndian32 bupStartSector;
    BigEndian32 titleVobStartSector;
    BigEndian32 titleVobSectors;
    uint8_t menuVobPresent;
    uint8_t reserved17[5];
    BigEndian16 ifoSectors;
    BigEndian32 menuVobStartSector;
    BigEndian32 menuVobSectors;
    uint8_t reserved32[32];
    // Attribute fields in DVD-Video byte order, copied as they stand into the VTS_ATRT.
    uint8_t vtsmVideoAttributes[2];
    uint8_t vtsmAudioStreamCount[2];
    uint8_t vtsmAudioAttributes[2];
    uint8_t vtsmSubpictureStreamCount[2];
    uint8_t vtsmSubpictureAttributes[2];
    uint8_t reserved74[6];
    uint8_t vtsVideoAttributes[2];
    uint8_t vtsAudioStreamCount[2];
    uint8_t vtsAudioAttributes[16];
    uint8_t vtsSubpictureStreamCount[2];
    uint8_t vtsSubpictureAttributes[6];
    uint8_t reserved108[20];
};
static_assert(sizeof(TempVMGIVTSRecord) == 128, "a VTS record is 128 bytes");

struct TempVMGITitleRecord {
    uint8_t vtsNumber;
    uint8_t vtsTitleNumber;
    uint8_t reserved2[3];
    uint8_t playbackType;
    uint8_t chapterCount[2];  // BE16 in TT_SRP byte order, copied as it stands
    uint8_t reserved8[184];
};
static_assert(sizeof(TempVMGITitleRecord) == 192, "a title record is 192 bytes");

#pragma pack(pop)

constexpr char kTempVMGIAnchorSignature[12] = {'T', 'M', 'P', 'V', 'M', 'G',
                                               'I', '-', 'A', 'N', 'C', 'P'};
constexpr char kTempVMGISignature[12] = {'D', 'V', 'D', 'V', '-', 'T',
                                         'M', 'P', 'V', 'M', 'G', 'I'};
// The header's byte 33: a record starts where both its signature and this byte stand.
constexpr uint8_t kTempVMGISeparator = 0x20;

// The anchor search, on media of the anchor type: the anchor records, in the order read.
inline constexpr uint64_t kTempVMGIAnchorSectors[] = {704, 736};

// Where the anchor search looks for the record when no anchor leads to it: every 32nd sector
// from 768 to 1760, in the order read, pairs 1248 - 32k and 1760 - 32k for k = 0 to 15.
inline constexpr uint64_t kTempVMGIFixedSectors[] = {
    1248, 1760, 1216, 1728, 1184, 1696, 1152, 1664, 1120, 1632, 1088, 1600, 1056, 1568, 1024, 1536,
    992,  1504, 960,  1472, 928,  1440, 896,  1408, 864,  1376, 832,  1344, 800,  1312, 768,  1280,
};
constexpr uint64_t kTempVMGIFirstFixedSector = 768;
constexpr uint64_t kTempVMGILastFixedSector = 1760;
constexpr uint64_t kTempVMGIFixedSectorStep = 32;
static_assert(sizeof kTempVMGIFixedSectors / sizeof kTempVMGIFixedSectors[0] ==
                  (kTempVMGILastFixedSector - kTempVMGIFirstFixedSector) /
                          kTempVMGIFixedSectorStep +
                      1,
              "every fixed sector once");

constexpr bool IsTempVMGIFixedSector(uint64_t sector) {
    return sector >= kTempVMGIFirstFixedSector && sector <= kTempVMGILastFixedSector &&
           sector % kTempVMGIFixedSectorStep == 0;
}

// The track-end search, on every other medium: the record starts this many sectors before the
// end of a track, the last track first.
constexpr int64_t kTempVMGITrackEndDistance = 16;
