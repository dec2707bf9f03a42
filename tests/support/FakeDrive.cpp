/*
 * Answers SCSI commands from public fields that a test sets, without a device. Execute takes the
 * address and length from the command block, logs the command, advances the clock and runs the
 * test's hook; Answer then applies the faults in a fixed order and builds the reply, and Execute
 * writes the outcome back into the log entry. Countdown faults are used up as commands arrive, so
 * the order of commands decides which of them fail. Replies are built at full length and cut to
 * what the caller has room for.
 */
#include "tests/support/FakeDrive.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "plugin/TarnBlockAccess.h"

namespace {

// Stores the value big-endian, as MMC replies need it, and drops anything above 16 bits. The
// caller makes sure that both bytes lie inside the buffer.
void Put16(std::vector<uint8_t>& out, size_t at, uint32_t value) {
    out[at] = static_cast<uint8_t>(value >> 8);
    out[at + 1] = static_cast<uint8_t>(value);
}

void Put32(std::vector<uint8_t>& out, size_t at, uint32_t value) {
    for (size_t i = 0; i < 4; ++i)
        out[at + i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

uint32_t Get32(const uint8_t* p) {
    // Each byte is widened before its shift, since a first byte of 0x80 or more shifted by 24
    // would not fit a signed int.
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

uint16_t Get16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

}  // namespace

size_t FakeDrive::CountReads() const {
    return static_cast<size_t>(
        std::count_if(m_log.begin(), m_log.end(), [](const Command& c) { return c.IsRead(); }));
}

size_t FakeDrive::CountFailedReads() const {
    // Includes reads that delivered all their data with a recovered error, because these end in a
    // check condition too.
    return static_cast<size_t>(std::count_if(m_log.begin(), m_log.end(), [](const Command& c) {
        return c.IsRead() && c.status == ScsiReply::Status::CheckCondition;
    }));
}

std::vector<uint8_t> FakeDrive::SectorBytes(uint32_t sector) const {
    std::vector<uint8_t> bytes(kTarnSectorSize);
    if (content) {
        content(sector, bytes.data());
        return bytes;
    }
    // The number is stored big-endian, so sector 0x12345 reads as 00 01 23 45 over and over, and a
    // test can tell from any word which sector it got.
    for (size_t i = 0; i < bytes.size(); i += 4) {
        bytes[i] = static_cast<uint8_t>(sector >> 24);
        bytes[i + 1] = static_cast<uint8_t>(sector >> 16);
        bytes[i + 2] = static_cast<uint8_t>(sector >> 8);
        bytes[i + 3] = static_cast<uint8_t>(sector);
    }
    return bytes;
}

ScsiReply FakeDrive::Refuse(uint8_t key, uint8_t asc, uint8_t ascq) const {
    ScsiReply reply;
    reply.status = ScsiReply::Status::CheckCondition;
    reply.sense = mmc::Sense{key, asc, ascq};
    return reply;
}

ScsiReply FakeDrive::Deliver(const std::vector<uint8_t>& bytes, void* data, size_t size) const {
    ScsiReply reply;
    // A caller with a short buffer or allocation length gets the start of the reply, as from a
    // real drive. With nothing to copy, data may be null and is not touched.
    reply.transferred = std::min(size, bytes.size());
    if (reply.transferred > 0)
        std::memcpy(data, bytes.data(), reply.transferred);
    return reply;
}

std::vector<uint8_t> FakeDrive::TrackInformation(const Track& track, uint16_t number) const {
    std::vector<uint8_t> out(48, 0);
    // The length leaves out its own two bytes: 48 - 2. Track and session numbers are split, with
    // the low bytes at 2 and 3 and the high bytes at 32 and 33.
    Put16(out, 0, 46);
    out[2] = static_cast<uint8_t>(number);
    out[3] = static_cast<uint8_t>(track.session);
    out[5] = static_cast<uint8_t>((track.damaged ? 0x20 : 0) | 0x04);  // data track
    out[6] = static_cast<uint8_t>((track.reserved ? 0x80 : 0) | (track.blank ? 0x40 : 0) | 0x01);
    // Validity bits for the two optional addresses. They let a reader tell an address of zero from
    // an absent one, which is also stored as zero below.
    out[7] =
        static_cast<uint8_t>((track.lastRecorded ? 0x02 : 0) | (track.nextWritable ? 0x01 : 0));
    Put32(out, 8, track.start);
    Put32(out, 12, track.nextWritable.value_or(0));
    Put32(out, 16, track.freeBlocks);
    Put32(out, 20, 16);
    Put32(out, 24, track.size);
    Put32(out, 28, track.lastRecorded.value_or(0));
    out[32] = static_cast<uint8_t>(number >> 8);
    out[33] = static_cast<uint8_t>(track.session >> 8);
    return out;
}

// Walks the sectors in order and stops at the first fault. Sectors before it are already in the
// caller's buffer by then, but a refusal does not report them.
ScsiReply FakeDrive::Read(uint32_t lba, uint32_t blocks, void* data, size_t size) {
    if (sleepPerRead > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(sleepPerRead));
    // Widened before multiplying so that a large block count from READ(12) cannot wrap in 32 bits.
    if (size < size_t{blocks} * kTarnSectorSize)
        return Refuse(0x05, 0x24, 0x00);
    auto* out = static_cast<uint8_t*>(data);
    for (uint32_t i = 0; i < blocks; ++i) {
        const uint32_t sector = lba + i;
        if (sector > lastReadableSector)
            return Refuse(0x05, 0x21, 0x00);
        if (mediumErrors.count(sector) != 0)
            return Refuse(0x03, 0x11, 0x00);
        // Key 01 is a recovered error: the data must still be delivered, so it is left for the
        // loop after the copy.
        if (auto sense = senseAt.find(sector); sense != senseAt.end() && sense->second.key != 0x01)
            return Refuse(sense->second.key, sense->second.asc, sense->second.ascq);
        auto flaky = flakySectors.find(sector);
        if (flaky != flakySectors.end() && flaky->second > 0) {
            // One read uses up one failure of the first flaky sector it meets. Two such sectors
            // with one failure each make a read over both fail twice and succeed the third time.
            --flaky->second;
            return Refuse(0x03, 0x11, 0x00);
        }
        // A read of 8 sectors from 100 with the fault at 103 reports three sectors. A read of one
        // sector is let through, so a caller that retries singly gets the data.
        if (shortTransferAt && *shortTransferAt == sector && blocks > 1) {
            ScsiReply reply;
            reply.transferred = size_t{i} * kTarnSectorSize;
            return reply;
        }
        const std::vector<uint8_t> bytes = SectorBytes(sector);
        std::memcpy(out + size_t{i} * kTarnSectorSize, bytes.data(), bytes.size());
    }
    ScsiReply reply;
    reply.transferred = size_t{blocks} * kTarnSectorSize;
    // Any other key has returned above, so only recovered errors are found here. With several in
    // one read, the last one is reported.
    for (uint32_t i = 0; i < blocks; ++i)
        if (auto sense = senseAt.find(lba + i); sense != senseAt.end()) {
            reply.status = ScsiReply::Status::CheckCondition;
            reply.sense = sense->second;
        }
    return reply;
}

// The timeout is ignored; slowness comes from millisecondsPerCommand and sleepPerRead.
ScsiReply FakeDrive::Execute(const mmc::Cdb& cdb, void* data, size_t size, unsigned) {
    const uint8_t* c = cdb.bytes.data();
    Command command{c[0], 0, 0, ScsiReply::Status::Good, std::nullopt};
    if (c[0] == mmc::kOpRead10) {
        command.lba = Get32(c + 2);
        // READ(10) has a 16-bit count at byte 7, READ(12) a 32-bit one at byte 6. The address is
        // at byte 2 in both.
        command.blocks = Get16(c + 7);
    } else if (c[0] == mmc::kOpRead12) {
        command.lba = Get32(c + 2);
        command.blocks = Get32(c + 6);
    } else if (c[0] == mmc::kOpReadTrackInformation) {
        command.lba = Get32(c + 2);
    }
    m_log.push_back(command);
    m_clock += millisecondsPerCommand;
    // Runs after logging and before the answer, so a change made to the disc here already applies
    // to this command. The hook must leave this command last in the log, where the status is
    // stored below.
    if (beforeCommand)
        beforeCommand(*this, command);
    const ScsiReply reply = Answer(command, cdb, data, size);
    m_log.back().status = reply.status;
    m_log.back().sense = reply.sense;
    return reply;
}

ScsiReply FakeDrive::Answer(const Command& command, const mmc::Cdb& cdb, void* data, size_t size) {
    const uint8_t* c = cdb.bytes.data();
    // The counter moves only for oversized reads in intermittent mode, because the conditions
    // before it short-circuit. The first of them is refused, the second passes, the third is
    // refused again. The status is Failed, so CountFailedReads leaves these out.
    if (command.IsRead() && refuseAbove && command.blocks > *refuseAbove &&
        (!refuseIntermittently || m_refusable++ % 2 == 0)) {
        ScsiReply refused;
        refused.status = ScsiReply::Status::Failed;
        refused.error = EINVAL;
        refused.detail = "Invalid argument";
        return refused;
    }
    if (size > maxTransferBytes)
        return Refuse(0x05, 0x24, 0x00);

    // Answered ahead of the medium and sense faults below, so a drive can be identified while it
    // has no disc or is not ready.
    if (c[0] == mmc::kOpInquiry) {
        std::vector<uint8_t> reply(36, ' ');
        reply[0] = 0x05;
        reply[1] = 0x80;
        reply[2] = 0x05;
        reply[3] = 0x32;
        // Counts the bytes after this one: 36 - 5.
        reply[4] = 31;
        reply[5] = reply[6] = reply[7] = 0;
        std::memcpy(&reply[8], "FAKE    ", 8);
        std::memcpy(&reply[16], "DVD RECORDER", 12);
        std::memcpy(&reply[32], "1.00", 4);
        return Deliver(reply, data, std::min<size_t>(size, c[4]));
    }
    if (noMedium)
        return Refuse(0x02, 0x3A, 0x00);
    // Each command takes one entry, and the two counters below stand still until the queue is
    // empty. With one unit attention and two not-ready replies set, three commands fail and the
    // fourth is answered.
    if (!pendingSense.empty()) {
        const mmc::Sense sense = pendingSense.front();
        pendingSense.pop_front();
        return Refuse(sense.key, sense.asc, sense.ascq);
    }
    if (unitAttentions > 0) {
        --unitAttentions;
        return Refuse(0x06, 0x28, 0x00);
    }
    if (becomingReady > 0) {
        --becomingReady;
        return Refuse(0x02, 0x04, 0x01);
    }

    // The query commands that use this keep their allocation length at bytes 7 and 8. TEST UNIT
    // READY has only six bytes and returns no data, so nothing is read for it.
    const size_t allocation = c[0] == mmc::kOpTestUnitReady ? 0 : Get16(c + 7);
    switch (c[0]) {
        case mmc::kOpTestUnitReady:
            return ScsiReply{};
        case mmc::kOpGetConfiguration: {
            std::vector<uint8_t> reply(8, 0);
            Put32(reply, 0, 4);
            Put16(reply, 6, profile);
            return Deliver(reply, data, std::min(size, allocation));
        }
        case mmc::kOpReadDiscInformation: {
            std::vector<uint8_t> reply(34, 0);
            Put16(reply, 0, 32);
            // The disc status takes the low two bits and the session state the next two: the
            // defaults 2 and 3 give 0x0E.
            reply[2] = static_cast<uint8_t>(discStatus | lastSessionState << 2);
            uint16_t sessions = 0;
            for (const Track& t : tracks)
                sessions = std::max(sessions, t.session);
            const auto count = static_cast<uint16_t>(tracks.size());
            // Track numbers start at 1. Tracks in sessions 1, 1, 2 give two sessions with track 3
            // as the first of the last; an empty list leaves 0 sessions and track 1.
            uint16_t firstInLast = 1;
            for (size_t i = 0; i < tracks.size(); ++i)
                if (tracks[i].session == sessions) {
                    firstInLast = static_cast<uint16_t>(i + 1);
                    break;
                }
            reply[3] = 1;
            reply[4] = static_cast<uint8_t>(sessions);
            reply[9] = static_cast<uint8_t>(sessions >> 8);
            reply[5] = static_cast<uint8_t>(firstInLast);
            reply[10] = static_cast<uint8_t>(firstInLast >> 8);
            reply[6] = static_cast<uint8_t>(count);
            reply[11] = static_cast<uint8_t>(count >> 8);
            return Deliver(reply, data, std::min(size, allocation));
        }
        case mmc::kOpReadTrackInformation: {
            if (refusesTrackInformation)
                return Refuse(0x05, 0x20, 0x00);
            const uint32_t number = Get32(c + 2);
            // Only lookup by track number (address type 1) is answered. Zero must be refused here
            // because number - 1 is used as an index.
            if ((c[1] & 0x03) != 1 || number == 0 || number > tracks.size())
                return Refuse(0x05, 0x24, 0x00);
            return Deliver(TrackInformation(tracks[number - 1], static_cast<uint16_t>(number)),
                           data, std::min(size, allocation));
        }
        case mmc::kOpReadCapacity: {
            std::vector<uint8_t> reply(8, 0);
            Put32(reply, 0, capacityLastLba);
            Put32(reply, 4, kTarnSectorSize);
            return Deliver(reply, data, size);
        }
        case mmc::kOpReadToc: {
            // A four-byte header, then eight bytes for each track and for the lead-out. Two tracks
            // make 28 bytes, with 26 stored as the length.
            std::vector<uint8_t> reply(4 + 8 * (tracks.size() + 1), 0);
            Put16(reply, 0, static_cast<uint32_t>(reply.size() - 2));
            reply[2] = 1;
            reply[3] = static_cast<uint8_t>(tracks.size());
            uint32_t end = 0;
            for (size_t i = 0; i < tracks.size(); ++i) {
                reply[4 + 8 * i + 1] = 0x14;
                reply[4 + 8 * i + 2] = static_cast<uint8_t>(i + 1);
                Put32(reply, 4 + 8 * i + 4, tracks[i].start);
                // The last track in the list sets the lead-out address, so tracks have to be
                // listed in disc order.
                end = tracks[i].start + tracks[i].size;
            }
            const size_t out = 4 + 8 * tracks.size();
            reply[out + 1] = 0x14;
            reply[out + 2] = 0xAA;
            Put32(reply, out + 4, end);
            return Deliver(reply, data, std::min(size, allocation));
        }
        case mmc::kOpRead10:
        case mmc::kOpRead12:
            return Read(command.lba, command.blocks, data, size);
        default:
            return Refuse(0x05, 0x20, 0x00);
    }
}
