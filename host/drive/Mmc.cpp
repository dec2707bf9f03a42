/*
 * Builds the command blocks for an optical drive and turns its raw replies into plain values,
 * without doing any I/O itself. The builders fill a zeroed block and store numbers high byte
 * first. The parsers check the received size, copy the bytes into a packed record and decode the
 * fields from there, returning an empty result when too little came. Replies that carry a 16-bit
 * length of their own are also held to that length, since a drive may fill less than the buffer.
 * RecordedExtent then works on a parsed track, not on bytes.
 */
#include "host/drive/Mmc.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace mmc {

namespace {

// The array starts zeroed, so bytes not listed are sent as zero. The list must not exceed the
// array's 12 bytes, as the copy has no bound of its own.
Cdb Make(uint8_t length, std::initializer_list<uint8_t> bytes) {
    Cdb cdb;
    cdb.length = length;
    std::copy(bytes.begin(), bytes.end(), cdb.bytes.begin());
    return cdb;
}

void Put16(Cdb& cdb, size_t at, uint16_t value) {
    cdb.bytes[at] = static_cast<uint8_t>(value >> 8);
    cdb.bytes[at + 1] = static_cast<uint8_t>(value);
}

// High byte first, as SCSI wants: 0x00012345 is stored as 00 01 23 45. The caller keeps at + 3
// within the 12 bytes.
void Put32(Cdb& cdb, size_t at, uint32_t value) {
    for (size_t i = 0; i < 4; ++i)
        cdb.bytes[at + i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

// The reply copied into a zeroed record: bytes the drive did not send read as zero.
template <class Record>
Record Copy(const uint8_t* data, size_t size) {
    Record record;
    std::memset(&record, 0, sizeof record);
    // Takes the shorter of the two sizes, so a longer reply is cut to the record and a shorter one
    // leaves the zeroes set above.
    std::memcpy(&record, data, std::min(size, sizeof record));
    return record;
}

// What a reply with a 16-bit data length really holds: the length counts the bytes after it.
size_t Valid(const BigEndian16& dataLength, size_t received) {
    // The 2 is the length field itself. A length of 18 means 20 bytes, and if only 12 were
    // received the result is 12. The addition is done in size_t, so a length of 0xFFFF does not
    // wrap.
    return std::min<size_t>(received, size_t{dataLength.Get()} + 2);
}

// These fields have a fixed width and no terminator, hence the explicit size. Only the end is
// trimmed; leading and inner spaces stay.
std::string Trimmed(const char* text, size_t size) {
    std::string out(text, size);
    while (!out.empty() && (out.back() == ' ' || out.back() == '\0'))
        out.pop_back();
    return out;
}

}  // namespace

Cdb TestUnitReady() {
    return Make(6, {kOpTestUnitReady});
}

// The allocation is one byte here, so a reply is limited to 255 bytes, unlike the 16-bit
// allocations below.
Cdb Inquiry(uint8_t allocation) {
    return Make(6, {kOpInquiry, 0, 0, 0, allocation, 0});
}

Cdb GetConfiguration(uint16_t allocation) {
    Cdb cdb = Make(10, {kOpGetConfiguration, 0x01});
    Put16(cdb, 7, allocation);
    return cdb;
}

Cdb ReadDiscInformation(uint16_t allocation) {
    Cdb cdb = Make(10, {kOpReadDiscInformation});
    Put16(cdb, 7, allocation);
    return cdb;
}

Cdb ReadTrackInformation(uint32_t trackNumber, uint16_t allocation) {
    Cdb cdb = Make(10, {kOpReadTrackInformation, 0x01});
    Put32(cdb, 2, trackNumber);
    Put16(cdb, 7, allocation);
    return cdb;
}

Cdb ReadCapacity() {
    return Make(10, {kOpReadCapacity});
}

Cdb ReadToc(uint16_t allocation) {
    // Byte 1 stays zero, which leaves the MSF bit clear and so asks for LBAs; the final 1 is byte
    // 6, the starting track.
    Cdb cdb = Make(10, {kOpReadToc, 0, 0, 0, 0, 0, 1});
    Put16(cdb, 7, allocation);
    return cdb;
}

// The count has 16 bits, so one command covers at most 65535 blocks; Read12 carries a 32-bit count
// at byte 6 instead.
Cdb Read10(uint32_t lba, uint16_t blocks) {
    Cdb cdb = Make(10, {kOpRead10});
    Put32(cdb, 2, lba);
    Put16(cdb, 7, blocks);
    return cdb;
}

Cdb Read12(uint32_t lba, uint32_t blocks) {
    Cdb cdb = Make(12, {kOpRead12});
    Put32(cdb, 2, lba);
    Put32(cdb, 6, blocks);
    return cdb;
}

std::optional<InquiryData> ParseInquiry(const uint8_t* data, size_t size) {
    if (data == nullptr || size < sizeof(InquiryReply))
        return std::nullopt;
    const auto reply = Copy<InquiryReply>(data, size);
    InquiryData out;
    // The upper three bits are the peripheral qualifier and would spoil a comparison with
    // kDeviceTypeOptical.
    out.deviceType = reply.peripheral & 0x1F;
    out.vendor = Trimmed(reply.vendor, sizeof reply.vendor);
    out.product = Trimmed(reply.product, sizeof reply.product);
    out.revision = Trimmed(reply.revision, sizeof reply.revision);
    return out;
}

// Zero is a real answer here, kProfileNone, and differs from null, which means that the reply was
// too short.
std::optional<uint16_t> ParseCurrentProfile(const uint8_t* data, size_t size) {
    if (data == nullptr || size < sizeof(FeatureHeader))
        return std::nullopt;
    return Copy<FeatureHeader>(data, size).currentProfile.Get();
}

std::string ProfileName(uint16_t profile) {
    switch (profile) {
        case kProfileNone:
            return "no disc";
        case kProfileCdRom:
            return "CD-ROM";
        case 0x0009:
            return "CD-R";
        case 0x000A:
            return "CD-RW";
        case kProfileDvdRom:
            return "DVD-ROM";
        case kProfileDvdRSequential:
            return "DVD-R sequential";
        case kProfileDvdRam:
            return "DVD-RAM";
        case kProfileDvdRwRestricted:
            return "DVD-RW restricted overwrite";
        case kProfileDvdRwSequential:
            return "DVD-RW sequential";
        case kProfileDvdRDlSequential:
            return "DVD-R DL sequential";
        case kProfileDvdRDlJump:
            return "DVD-R DL layer jump";
        case kProfileDvdPlusRw:
            return "DVD+RW";
        case kProfileDvdPlusR:
            return "DVD+R";
        case kProfileDvdPlusRDl:
            return "DVD+R DL";
        default:
            break;
    }
    char text[24];
    std::snprintf(text, sizeof text, "profile 0x%04X", profile);
    return text;
}

std::optional<DiscInformation> ParseDiscInformation(const uint8_t* data, size_t size) {
    if (data == nullptr || size < 2)
        return std::nullopt;
    const auto block = Copy<DiscInformationBlock>(data, size);
    // Twelve bytes reach just past lastTrackInLastSessionMsb, the last field used below. The
    // drive's own length counts too: with 34 bytes received but a length of 8, only 10 are valid
    // and the reply is refused.
    if (Valid(block.dataLength, size) < 12)
        return std::nullopt;
    DiscInformation out;
    out.status = static_cast<DiscInformation::Status>(block.status & 0x03);
    out.lastSessionState = static_cast<uint8_t>((block.status >> 2) & 0x03);
    out.erasable = (block.status & 0x10) != 0;
    out.firstTrack = block.firstTrack;
    // The high bytes of these three numbers lie apart from the low ones, at bytes 9 to 11.
    // Sessions with high byte 0x01 and low byte 0x02 give 258.
    out.sessions = static_cast<uint16_t>(block.sessionsMsb << 8 | block.sessionsLsb);
    out.firstTrackInLastSession = static_cast<uint16_t>(block.firstTrackInLastSessionMsb << 8 |
                                                        block.firstTrackInLastSessionLsb);
    out.lastTrackInLastSession = static_cast<uint16_t>(block.lastTrackInLastSessionMsb << 8 |
                                                       block.lastTrackInLastSessionLsb);
    return out;
}

const char* DiscStatusName(DiscInformation::Status status) {
    switch (status) {
        case DiscInformation::Status::Empty:
            return "empty";
        case DiscInformation::Status::Incomplete:
            return "incomplete";
        case DiscInformation::Status::Complete:
            return "complete";
        case DiscInformation::Status::Other:
            break;
    }
    return "other";
}

std::optional<TrackInformation> ParseTrackInformation(const uint8_t* data, size_t size) {
    if (data == nullptr || size < 2)
        return std::nullopt;
    // Not const, unlike the other records, because the bytes past the valid length are cleared
    // below.
    auto block = Copy<TrackInformationBlock>(data, size);
    const size_t valid = Valid(block.dataLength, size);
    if (valid < 28)
        return std::nullopt;
    // What lies past the drive's own data length is not data.
    if (valid < sizeof block)
        std::memset(reinterpret_cast<uint8_t*>(&block) + valid, 0, sizeof block - valid);

    TrackInformation out;
    // The high bytes lie at 32 and 33, so a reply of 28 to 32 bytes yields numbers whose missing
    // high bytes are zero.
    out.number = static_cast<uint16_t>(block.trackNumberMsb << 8 | block.trackNumberLsb);
    out.session = static_cast<uint16_t>(block.sessionNumberMsb << 8 | block.sessionNumberLsb);
    out.damaged = (block.flags5 & 0x20) != 0;
    out.trackMode = block.flags5 & 0x0F;
    out.reservedTrack = (block.flags6 & 0x80) != 0;
    out.blank = (block.flags6 & 0x40) != 0;
    out.packet = (block.flags6 & 0x20) != 0;
    out.fixedPacket = (block.flags6 & 0x10) != 0;
    out.dataMode = block.flags6 & 0x0F;
    out.start = block.trackStart.Get();
    out.size = block.trackSize.Get();
    out.freeBlocks = block.freeBlocks.Get();
    // The address at bytes 12 to 15 is certain to be there after the 28-byte check, so the valid
    // bit alone decides. RecordedExtent takes nextWritable as the sign of an open track.
    if ((block.flags7 & 0x01) != 0)
        out.nextWritable = block.nextWritable.Get();
    // The last recorded address lies at bytes 28 to 31: valid only when the drive sent them.
    if ((block.flags7 & 0x02) != 0 && valid >= 32)
        out.lastRecorded = block.lastRecorded.Get();
    return out;
}

// Works out the count by cases, then caps it at the track's size. For an open track that starts at
// 1000, a last recorded address of 1499 gives 1499 - 1000 + 1 = 500 sectors. Without that address,
// a size of 800 with 300 free blocks also gives 500.
std::optional<Extent> RecordedExtent(const TrackInformation& track) {
    if (track.blank)
        return std::nullopt;
    uint64_t count = track.size;
    if (track.nextWritable) {
        if (track.lastRecorded)
            count = *track.lastRecorded >= track.start
                        ? uint64_t{*track.lastRecorded} - track.start + 1
                        : 0;
        else
            count = track.size > track.freeBlocks ? track.size - track.freeBlocks : 0;
        count = std::min<uint64_t>(count, track.size);
    }
    if (count == 0)
        return std::nullopt;
    return Extent{track.start, static_cast<uint32_t>(count)};
}

std::string TrackStateName(const TrackInformation& track) {
    std::string state = track.reservedTrack ? "reserved, " : "";
    // Blank is tested first, since a blank track may have a next writable address as well and
    // would otherwise be called incomplete.
    state += track.blank ? "blank" : track.nextWritable ? "incomplete" : "complete";
    if (track.damaged)
        state += ", damaged";
    return state;
}

std::optional<Capacity> ParseCapacity(const uint8_t* data, size_t size) {
    if (data == nullptr || size < sizeof(CapacityReply))
        return std::nullopt;
    const auto reply = Copy<CapacityReply>(data, size);
    // The first field is the address of the last block, not a count: a lastLba of 999 means 1000
    // blocks.
    return Capacity{reply.lastLba.Get(), reply.blockLength.Get()};
}

// Walks the descriptors and closes each track with the start of the next one. A length of 18 gives
// 20 valid bytes: the 4-byte header and two descriptors, so one track and the lead-out.
std::vector<TocTrack> ParseToc(const uint8_t* data, size_t size) {
    std::vector<TocTrack> tracks;
    if (data == nullptr || size < sizeof(TocHeader))
        return tracks;
    const auto header = Copy<TocHeader>(data, size);
    const size_t valid = Valid(header.dataLength, size);
    bool leadOut = false;
    for (size_t at = sizeof header; at + sizeof(TocDescriptor) <= valid && !leadOut;
         at += sizeof(TocDescriptor)) {
        const auto entry = Copy<TocDescriptor>(data + at, sizeof(TocDescriptor));
        const uint32_t start = entry.start.Get();
        if (!tracks.empty()) {
            // A start below the previous one would give a track that ends before it begins, so the
            // whole table is dropped. Equal starts pass and leave an empty track.
            if (start < tracks.back().start)
                return {};
            tracks.back().end = start;
        }
        // Tested after the previous track's end is set, so the lead-out closes the last track
        // without becoming one itself.
        if (entry.track == 0xAA) {
            leadOut = true;
            break;
        }
        tracks.push_back({entry.track, (entry.adrControl & 0x04) != 0, start, start});
    }
    // Without a lead-out the last track would keep its end equal to its start, so a table cut
    // short is refused as a whole.
    if (!leadOut)
        return {};
    return tracks;
}

}  // namespace mmc
