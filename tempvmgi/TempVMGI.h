#pragma once
// The recorder's temporary VMGI as read from the disc: its 512-byte header, its VTS records
// (one per title set) and its title records. Records are held as the disc's byte images; fields
// are converted where they are used.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "DVDVideoStructures/include/BigEndian.h"
#include "entries/TarnFileSystemEntry.h"

#pragma pack(push, 1)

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

constexpr char kTempVMGISignature[12] = {'D', 'V', 'D', 'V', '-', 'T',
                                         'M', 'P', 'V', 'M', 'G', 'I'};
constexpr uint8_t kTempVMGISeparator = 0x20;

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

class CTempVMGI {
public:
    // Reads the record through handle, positioned at its first byte and bounded by its length,
    // and then destroys the handle. A null handle leaves both lists empty and the header zero.
    explicit CTempVMGI(ITarnFileSystemFileHandle* handle);
    ~CTempVMGI() = default;
    CTempVMGI(const CTempVMGI&) = delete;
    CTempVMGI& operator=(const CTempVMGI&) = delete;

    const TempVMGIHeader& Header() const { return m_header; }
    uint8_t VTSCount() const { return m_header.vtsCount; }
    uint8_t TitleCount() const { return m_header.titleCount; }

    const std::vector<TempVMGIVTSRecord>& VTSRecords() const { return m_vtsRecords; }
    const std::vector<TempVMGITitleRecord>& TitleRecords() const { return m_titleRecords; }

private:
    void Read(ITarnFileSystemFileHandle& handle);

    TempVMGIHeader m_header{};
    std::vector<TempVMGIVTSRecord> m_vtsRecords;
    std::vector<TempVMGITitleRecord> m_titleRecords;
};
