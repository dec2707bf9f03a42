#pragma once
// EBML, the binary format Matroska is written in: element IDs, sizes as variable-length
// integers, and the unsigned, signed, float, string and binary elements, appended to a buffer.
// Standard library only.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ebml {

using Buffer = std::vector<uint8_t>;

// The longest size field: 8 bytes, 56 bits of value.
constexpr size_t kLongestSize = 8;
// The largest size that an 8-byte field holds; all ones in it means "unknown".
constexpr uint64_t kLargestSize = (uint64_t{1} << 56) - 2;

// How many bytes the element ID takes; IDs are written with their marker bits as Matroska's
// tables give them (0x1A45DFA3 is 4 bytes, 0xA3 one).
size_t IdBytes(uint32_t id);
void PutId(Buffer& out, uint32_t id);

// The shortest size field that holds size: n bytes hold up to 2^(7n) - 2, all ones being
// "unknown".
size_t SizeBytes(uint64_t size);
// size in a field of length bytes (0: the shortest); length must hold it.
void PutSize(Buffer& out, uint64_t size, size_t length = 0);
// The size field that says "unknown", of length bytes.
void PutUnknownSize(Buffer& out, size_t length = kLongestSize);
// Writes size into the length bytes at field, as PutSize does; for a size patched in later.
void PatchSize(uint8_t* field, uint64_t size, size_t length);

// The elements: the ID, the size and the shortest payload that holds the value (a float in 8
// bytes, a string without its terminating zero).
void PutUnsigned(Buffer& out, uint32_t id, uint64_t value);
void PutSigned(Buffer& out, uint32_t id, int64_t value);
void PutFloat(Buffer& out, uint32_t id, double value);
void PutString(Buffer& out, uint32_t id, const std::string& value);
void PutBinary(Buffer& out, uint32_t id, const uint8_t* data, size_t size);
// A master element around what follows it: its ID and a size field of sizeLength bytes,
// filled in by EndMaster. Returns where the size field starts.
size_t BeginMaster(Buffer& out, uint32_t id, size_t sizeLength = kLongestSize);
// The master begun at sizeAt holds everything after its size field up to the buffer's end.
void EndMaster(Buffer& out, size_t sizeAt, size_t sizeLength = kLongestSize);
// A Void element taking exactly bytes (at least 2) of the file: space to be written over.
void PutVoid(Buffer& out, size_t bytes);

// The element IDs the writer uses, as Matroska's tables name them.
namespace id {
constexpr uint32_t kEbml = 0x1A45DFA3;
constexpr uint32_t kEbmlVersion = 0x4286;
constexpr uint32_t kEbmlReadVersion = 0x42F7;
constexpr uint32_t kEbmlMaxIdLength = 0x42F2;
constexpr uint32_t kEbmlMaxSizeLength = 0x42F3;
constexpr uint32_t kDocType = 0x4282;
constexpr uint32_t kDocTypeVersion = 0x4287;
constexpr uint32_t kDocTypeReadVersion = 0x4285;
constexpr uint32_t kVoid = 0xEC;
constexpr uint32_t kSegment = 0x18538067;
constexpr uint32_t kSeekHead = 0x114D9B74;
constexpr uint32_t kSeek = 0x4DBB;
constexpr uint32_t kSeekId = 0x53AB;
constexpr uint32_t kSeekPosition = 0x53AC;
constexpr uint32_t kInfo = 0x1549A966;
constexpr uint32_t kTimestampScale = 0x2AD7B1;
constexpr uint32_t kDuration = 0x4489;
constexpr uint32_t kTitle = 0x7BA9;
constexpr uint32_t kMuxingApp = 0x4D80;
constexpr uint32_t kWritingApp = 0x5741;
constexpr uint32_t kTracks = 0x1654AE6B;
constexpr uint32_t kTrackEntry = 0xAE;
constexpr uint32_t kTrackNumber = 0xD7;
constexpr uint32_t kTrackUid = 0x73C5;
constexpr uint32_t kTrackType = 0x83;
constexpr uint32_t kFlagDefault = 0x88;
constexpr uint32_t kFlagLacing = 0x9C;
constexpr uint32_t kDefaultDuration = 0x23E383;
constexpr uint32_t kName = 0x536E;
constexpr uint32_t kLanguage = 0x22B59C;
constexpr uint32_t kCodecId = 0x86;
constexpr uint32_t kCodecPrivate = 0x63A2;
constexpr uint32_t kVideo = 0xE0;
constexpr uint32_t kPixelWidth = 0xB0;
constexpr uint32_t kPixelHeight = 0xBA;
constexpr uint32_t kDisplayWidth = 0x54B0;
constexpr uint32_t kDisplayHeight = 0x54BA;
constexpr uint32_t kDisplayUnit = 0x54B2;
constexpr uint32_t kFlagInterlaced = 0x9A;
constexpr uint32_t kFieldOrder = 0x9D;
constexpr uint32_t kAudio = 0xE1;
constexpr uint32_t kSamplingFrequency = 0xB5;
constexpr uint32_t kChannels = 0x9F;
constexpr uint32_t kBitDepth = 0x6264;
constexpr uint32_t kChapters = 0x1043A770;
constexpr uint32_t kEditionEntry = 0x45B9;
constexpr uint32_t kEditionFlagDefault = 0x45DB;
constexpr uint32_t kChapterAtom = 0xB6;
constexpr uint32_t kChapterUid = 0x73C4;
constexpr uint32_t kChapterTimeStart = 0x91;
constexpr uint32_t kChapterTimeEnd = 0x92;
constexpr uint32_t kChapterDisplay = 0x80;
constexpr uint32_t kChapString = 0x85;
constexpr uint32_t kChapLanguage = 0x437C;
constexpr uint32_t kCluster = 0x1F43B675;
constexpr uint32_t kTimestamp = 0xE7;
constexpr uint32_t kSimpleBlock = 0xA3;
constexpr uint32_t kBlockGroup = 0xA0;
constexpr uint32_t kBlock = 0xA1;
constexpr uint32_t kBlockDuration = 0x9B;
constexpr uint32_t kCues = 0x1C53BB6B;
constexpr uint32_t kCuePoint = 0xBB;
constexpr uint32_t kCueTime = 0xB3;
constexpr uint32_t kCueTrackPositions = 0xB7;
constexpr uint32_t kCueTrack = 0xF7;
constexpr uint32_t kCueClusterPosition = 0xF1;
constexpr uint32_t kCueRelativePosition = 0xF0;
}  // namespace id

}  // namespace ebml
