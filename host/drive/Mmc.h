#pragma once
// The MMC commands our drive access sends, and the replies and sense data it reads, as the
// bytes stand on the wire. Only commands that a read-only open of a drive may send are here;
// nothing in this file writes to a disc.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "DVDVideoStructures/include/BigEndian.h"
#include "host/drive/Sense.h"

namespace mmc {

// --- Command descriptor blocks ----------------------------------------------------------------

constexpr uint8_t kOpTestUnitReady = 0x00;
constexpr uint8_t kOpInquiry = 0x12;
constexpr uint8_t kOpReadCapacity = 0x25;
constexpr uint8_t kOpRead10 = 0x28;
constexpr uint8_t kOpReadToc = 0x43;
constexpr uint8_t kOpGetConfiguration = 0x46;
constexpr uint8_t kOpReadDiscInformation = 0x51;
constexpr uint8_t kOpReadTrackInformation = 0x52;
constexpr uint8_t kOpRead12 = 0xA8;

// A command of 6 to 12 bytes.
struct Cdb {
    std::array<uint8_t, 12> bytes{};
    uint8_t length = 0;
    uint8_t Opcode() const { return bytes[0]; }
};

Cdb TestUnitReady();
Cdb Inquiry(uint8_t allocation);
// The feature header with the current profile (RT 1: the features from 0 on, current ones).
Cdb GetConfiguration(uint16_t allocation);
Cdb ReadDiscInformation(uint16_t allocation);
// By track number (address type 1); 0xFF names the invisible track of a DVD+R.
Cdb ReadTrackInformation(uint32_t trackNumber, uint16_t allocation);
Cdb ReadCapacity();
// Format 0 (the table of contents), addresses as LBAs, from track 1.
Cdb ReadToc(uint16_t allocation);
Cdb Read10(uint32_t lba, uint16_t blocks);
Cdb Read12(uint32_t lba, uint32_t blocks);

// --- Replies ----------------------------------------------------------------------------------

#pragma pack(push, 1)

struct InquiryReply {
    uint8_t peripheral;  // bits 0-4: device type (5: CD/DVD)
    uint8_t removable;
    uint8_t version;
    uint8_t format;
    uint8_t additionalLength;
    uint8_t flags[3];
    char vendor[8];
    char product[16];
    char revision[4];
};
static_assert(sizeof(InquiryReply) == 36, "standard INQUIRY data is 36 bytes");

struct FeatureHeader {
    BigEndian32 dataLength;
    uint8_t reserved[2];
    BigEndian16 currentProfile;
};
static_assert(sizeof(FeatureHeader) == 8, "the feature header is 8 bytes");

struct DiscInformationBlock {
    BigEndian16 dataLength;
    uint8_t status;  // bits 0-1 disc status, 2-3 state of the last session, 4 erasable
    uint8_t firstTrack;
    uint8_t sessionsLsb;
    uint8_t firstTrackInLastSessionLsb;
    uint8_t lastTrackInLastSessionLsb;
    uint8_t flags7;
    uint8_t discType;
    uint8_t sessionsMsb;
    uint8_t firstTrackInLastSessionMsb;
    uint8_t lastTrackInLastSessionMsb;
    uint8_t reserved12[22];
};
static_assert(sizeof(DiscInformationBlock) == 34, "the disc information block is 34 bytes");

struct TrackInformationBlock {
    BigEndian16 dataLength;
    uint8_t trackNumberLsb;
    uint8_t sessionNumberLsb;
    uint8_t reserved4;
    uint8_t flags5;  // bit 5 damage, bit 4 copy, bits 0-3 track mode
    uint8_t flags6;  // bit 7 reserved track, bit 6 blank, bit 5 packet, bit 4 fixed packet
    uint8_t flags7;  // bit 1 last recorded address valid, bit 0 next writable address valid
    BigEndian32 trackStart;
    BigEndian32 nextWritable;
    BigEndian32 freeBlocks;
    BigEndian32 fixedPacketSize;
    BigEndian32 trackSize;
    BigEndian32 lastRecorded;
    uint8_t trackNumberMsb;
    uint8_t sessionNumberMsb;
    uint8_t reserved34[2];
    BigEndian32 readCompatibility;
    BigEndian32 nextLayerJump;
    BigEndian32 lastLayerJump;
};
static_assert(sizeof(TrackInformationBlock) == 48, "the track information block is 48 bytes");

struct CapacityReply {
    BigEndian32 lastLba;
    BigEndian32 blockLength;
};
static_assert(sizeof(CapacityReply) == 8, "READ CAPACITY answers 8 bytes");

struct TocHeader {
    BigEndian16 dataLength;
    uint8_t firstTrack;
    uint8_t lastTrack;
};
static_assert(sizeof(TocHeader) == 4, "the TOC header is 4 bytes");

struct TocDescriptor {
    uint8_t reserved0;
    uint8_t adrControl;  // bit 2 of control: a data track
    uint8_t track;       // 0xAA: the lead-out
    uint8_t reserved3;
    BigEndian32 start;
};
static_assert(sizeof(TocDescriptor) == 8, "a TOC track descriptor is 8 bytes");

#pragma pack(pop)

struct InquiryData {
    uint8_t deviceType = 0;                 // 5: CD/DVD
    std::string vendor, product, revision;  // trailing spaces cut
};
// Null when fewer than 36 bytes came.
std::optional<InquiryData> ParseInquiry(const uint8_t* data, size_t size);
constexpr uint8_t kDeviceTypeOptical = 5;

// The current profile, or null when fewer than 8 bytes came.
std::optional<uint16_t> ParseCurrentProfile(const uint8_t* data, size_t size);
// "DVD+R", "DVD-RW restricted overwrite", …; "profile 0x0042" for one we do not name.
std::string ProfileName(uint16_t profile);
constexpr uint16_t kProfileNone = 0x0000;
constexpr uint16_t kProfileCdRom = 0x0008;
constexpr uint16_t kProfileDvdRom = 0x0010;
constexpr uint16_t kProfileDvdRSequential = 0x0011;
constexpr uint16_t kProfileDvdRam = 0x0012;
constexpr uint16_t kProfileDvdRwRestricted = 0x0013;
constexpr uint16_t kProfileDvdRwSequential = 0x0014;
constexpr uint16_t kProfileDvdRDlSequential = 0x0015;
constexpr uint16_t kProfileDvdRDlJump = 0x0016;
constexpr uint16_t kProfileDvdPlusRw = 0x001A;
constexpr uint16_t kProfileDvdPlusR = 0x001B;
constexpr uint16_t kProfileDvdPlusRDl = 0x002B;

struct DiscInformation {
    enum class Status { Empty = 0, Incomplete = 1, Complete = 2, Other = 3 };
    Status status = Status::Empty;
    uint8_t lastSessionState = 0;  // 0 empty, 1 incomplete, 2 reserved or damaged, 3 complete
    bool erasable = false;
    uint16_t firstTrack = 0;
    uint16_t sessions = 0;
    uint16_t firstTrackInLastSession = 0;
    uint16_t lastTrackInLastSession = 0;
};
// Null when the reply is too short to hold the track numbers (12 bytes).
std::optional<DiscInformation> ParseDiscInformation(const uint8_t* data, size_t size);
const char* DiscStatusName(DiscInformation::Status status);

struct TrackInformation {
    uint16_t number = 0;
    uint16_t session = 0;
    bool damaged = false;
    bool reservedTrack = false;
    bool blank = false;
    bool packet = false;
    bool fixedPacket = false;
    uint8_t trackMode = 0;
    uint8_t dataMode = 0;
    uint32_t start = 0;
    uint32_t size = 0;
    uint32_t freeBlocks = 0;
    std::optional<uint32_t> nextWritable;  // when valid
    std::optional<uint32_t> lastRecorded;  // when valid
};
// Null when the reply is too short to hold the track size (28 bytes). Fields the drive did not
// send (its data length says how many it did) count as zero, and their valid bits as clear.
std::optional<TrackInformation> ParseTrackInformation(const uint8_t* data, size_t size);

// The sectors of a track that hold data, as our host hands them to the plug-in.
struct Extent {
    uint32_t first = 0;
    uint32_t count = 0;
};
// A blank track holds none. A track still open for writing (its next writable address valid:
// an incomplete DVD-R track, the invisible track of an open DVD+R, a reserved track written in
// part) holds what was recorded: up to its last recorded address when that is valid, else its
// size less its free blocks. Any other track is complete and holds its whole size. Null for
// none.
std::optional<Extent> RecordedExtent(const TrackInformation& track);
// "complete", "blank", "incomplete", after "reserved, " for a reserved track and with
// ", damaged" where the drive says so.
std::string TrackStateName(const TrackInformation& track);

struct Capacity {
    uint32_t lastLba = 0;
    uint32_t blockLength = 0;
};
std::optional<Capacity> ParseCapacity(const uint8_t* data, size_t size);

struct TocTrack {
    uint8_t number = 0;
    bool data = false;
    uint32_t start = 0;
    uint32_t end = 0;  // the next track's start, or the lead-out's
};
// The tracks of a format-0 table of contents, each ending where the next one (or the lead-out)
// begins. Empty when the reply is malformed or names no lead-out.
std::vector<TocTrack> ParseToc(const uint8_t* data, size_t size);

}  // namespace mmc
