/*
 * Sends MMC commands to an optical drive through a ScsiTransport and turns the replies into a disc
 * layout, sector data or a located failure. Every command goes through Run, which repeats it while
 * the drive is becoming ready. ReadLayout gathers what the drive says about the disc and takes the
 * recorded extents from the first source that gives them. Read and Attempt share ReadOnce for
 * single READs; Read hands a failed one to Narrow to find the first sector that stays unreadable,
 * while Attempt just reports it. The READ size limit m_most is common to all reads and only
 * shrinks.
 */
#include "host/drive/Drive.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "host/medium/SectorText.h"

namespace {

// ECC blocks of DVD media: a drive reads and fails 16 sectors at a time.
constexpr uint32_t kEccBlock = 16;

// What a READ that delivered less than it asked for means: a check condition by its sense, a
// short transfer (status good) as a failure at the first sector it did not deliver.
mmc::ReadHandling HandlingOf(const ScsiReply& reply) {
    switch (reply.status) {
        case ScsiReply::Status::Good:
            return mmc::ReadHandling::Sector;
        case ScsiReply::Status::CheckCondition:
            return reply.sense ? mmc::HandlingOf(*reply.sense) : mmc::ReadHandling::Error;
        case ScsiReply::Status::TimedOut:
        case ScsiReply::Status::Failed:
            break;
    }
    return mmc::ReadHandling::Error;
}

bool IsRefused(const ScsiReply& reply) {
    return reply.status == ScsiReply::Status::CheckCondition && reply.sense &&
           mmc::Classify(*reply.sense) == mmc::SenseClass::InvalidCommand;
}

// A READ the kernel or the adapter would not carry for its size, before the drive saw it: the
// ioctl's EINVAL (more scatter-gather entries than the queue takes), ENOMEM, E2BIG, EOVERFLOW,
// EIO (past the queue's largest transfer), or a host or driver status.
bool IsSizeRefusal(const ScsiReply& reply) {
    if (reply.status != ScsiReply::Status::Failed)
        return false;
    switch (reply.error) {
        case 0:
        case EINVAL:
        case ENOMEM:
        case E2BIG:
        case EOVERFLOW:
        case EIO:
            return true;
        default:
            return false;
    }
}

// Retry and Wait fall under the default: when they get here, Run has already used up its attempts,
// so repeating has not helped and no single sector is to blame.
Drive::ReadResult::Failure FailureOf(mmc::ReadHandling handling) {
    switch (handling) {
        case mmc::ReadHandling::Sector:
        case mmc::ReadHandling::OutOfRange:
            return Drive::ReadResult::Failure::Unreadable;
        case mmc::ReadHandling::MediumChanged:
            return Drive::ReadResult::Failure::MediumChanged;
        case mmc::ReadHandling::NoMedium:
            return Drive::ReadResult::Failure::NoMedium;
        default:
            return Drive::ReadResult::Failure::Error;
    }
}

bool EndsTheRead(mmc::ReadHandling handling) {
    return handling == mmc::ReadHandling::MediumChanged || handling == mmc::ReadHandling::NoMedium;
}

// "READ of sector 2010", "READ of 16 sectors at 2000".
std::string ReadOf(uint32_t count, uint64_t lba) {
    if (count == 1)
        return "READ of sector " + std::to_string(lba);
    return "READ of " + SectorCount(count) + " at " + std::to_string(lba);
}

std::string TimeLimit(unsigned milliseconds) {
    return "the drive took longer than " + std::to_string(milliseconds / 1000) + " s for one read";
}

}  // namespace

std::string DescribeReply(const std::string& command, const ScsiReply& reply) {
    switch (reply.status) {
        case ScsiReply::Status::Good:
            return command + ": delivered " + std::to_string(reply.transferred) + " bytes";
        case ScsiReply::Status::CheckCondition:
            return command + ": " +
                   (reply.sense ? "sense " + mmc::DescribeSense(*reply.sense)
                                : std::string("check condition without sense data"));
        case ScsiReply::Status::TimedOut:
            return command + ": the drive did not answer in time";
        case ScsiReply::Status::Failed:
            break;
    }
    return command + ": " + (reply.detail.empty() ? "failed" : reply.detail);
}

// The limit is rounded down to whole sectors but never below one: 65536 bytes give 32 sectors,
// 1000 bytes still give 1. m_most is computed through m_transport, so it has to stay declared
// after it.
Drive::Drive(ScsiTransport& transport, DriveOptions options)
    : m_transport(transport),
      m_options(std::move(options)),
      m_most(static_cast<uint32_t>(std::clamp<size_t>(m_transport.MaxTransferBytes() / kSectorBytes,
                                                      1, uint32_t{0xFFFFFFFF}))) {}

uint64_t Drive::Now() const {
    if (m_options.clockMilliseconds)
        return m_options.clockMilliseconds();
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

void Drive::Sleep(unsigned milliseconds) const {
    if (m_options.sleepMilliseconds)
        m_options.sleepMilliseconds(milliseconds);
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

// Sends the command at most readyAttempts times, and once even when that is 0. Only a check
// condition with sense data is repeated; a timeout or a transport failure goes straight back to
// the caller, as does the last reply when the attempts run out.
ScsiReply Drive::Run(const mmc::Cdb& cdb, void* data, size_t size, Phase phase) {
    ScsiReply reply;
    for (unsigned attempt = 0;; ++attempt) {
        reply = m_transport.Execute(cdb, data, size, m_options.commandTimeoutMilliseconds);
        if (reply.status != ScsiReply::Status::CheckCondition || !reply.sense ||
            attempt + 1 >= m_options.readyAttempts)
            return reply;
        const mmc::ReadHandling handling = mmc::HandlingOf(*reply.sense);
        const bool again =
            handling == mmc::ReadHandling::Retry || handling == mmc::ReadHandling::Wait ||
            (handling == mmc::ReadHandling::MediumChanged && phase == Phase::Opening);
        // Only sense key 0x02, not ready, is followed by a pause. With the defaults, 20 attempts
        // and 19 pauses of 500 ms, such a drive gets about 9.5 s plus the time of the commands.
        if (!again)
            return reply;
        // A unit attention is reported once and then cleared; becoming ready takes a while.
        if (reply.sense->key == 0x02)
            Sleep(m_options.readyWaitMilliseconds);
    }
}

std::optional<mmc::InquiryData> Drive::Inquire() {
    uint8_t data[sizeof(mmc::InquiryReply)] = {};
    const ScsiReply reply = Run(mmc::Inquiry(sizeof data), data, sizeof data, Phase::Opening);
    if (reply.status != ScsiReply::Status::Good)
        return std::nullopt;
    return mmc::ParseInquiry(data, reply.transferred);
}

// Run has already repeated the command, so a retryable sense here means that the drive stayed
// unready through all attempts. The cases differ only in their message: anything but a good reply
// throws.
void Drive::WaitUntilReady() {
    const ScsiReply reply = Run(mmc::TestUnitReady(), nullptr, 0, Phase::Opening);
    if (reply.status == ScsiReply::Status::Good)
        return;
    if (reply.status == ScsiReply::Status::CheckCondition && reply.sense) {
        switch (mmc::HandlingOf(*reply.sense)) {
            case mmc::ReadHandling::NoMedium:
                throw DriveError("no disc in the drive, or its tray is open");
            case mmc::ReadHandling::Retry:
            case mmc::ReadHandling::Wait:
            case mmc::ReadHandling::MediumChanged:
                throw DriveError("the drive does not become ready (" +
                                 DescribeReply("TEST UNIT READY", reply) + ")");
            default:
                break;
        }
    }
    throw DriveError("the drive does not answer: " + DescribeReply("TEST UNIT READY", reply));
}

// INQUIRY comes first because a drive answers it without a ready disc. Profile, disc information
// and capacity are optional, and a command that fails just leaves its field empty. A source for
// the recorded extents is required: track information is tried first, then the table of contents,
// then the capacity, and with none of them this throws.
DriveLayout Drive::ReadLayout() {
    DriveLayout layout;
    if (auto inquiry = Inquire())
        layout.inquiry = *inquiry;
    WaitUntilReady();

    uint8_t header[sizeof(mmc::FeatureHeader)] = {};
    ScsiReply reply =
        Run(mmc::GetConfiguration(sizeof header), header, sizeof header, Phase::Opening);
    if (reply.status == ScsiReply::Status::Good)
        layout.profile = mmc::ParseCurrentProfile(header, reply.transferred);

    uint8_t disc[sizeof(mmc::DiscInformationBlock)] = {};
    reply = Run(mmc::ReadDiscInformation(sizeof disc), disc, sizeof disc, Phase::Opening);
    if (reply.status == ScsiReply::Status::Good)
        layout.disc = mmc::ParseDiscInformation(disc, reply.transferred);

    uint8_t capacity[sizeof(mmc::CapacityReply)] = {};
    reply = Run(mmc::ReadCapacity(), capacity, sizeof capacity, Phase::Opening);
    if (reply.status == ScsiReply::Status::Good)
        layout.capacity = mmc::ParseCapacity(capacity, reply.transferred);

    // Every track of every session, by number: the invisible track of an open DVD+R and the
    // incomplete one of a DVD-R are numbered like the rest.
    if (layout.disc && layout.disc->status != mmc::DiscInformation::Status::Empty) {
        // Numbering starts at 1 even if the drive reports 0, and at most 1024 tracks are asked
        // for: a claim of tracks 1 to 5000 ends at 1024.
        const uint16_t first = std::max<uint16_t>(1, layout.disc->firstTrack);
        const uint16_t last = std::min<uint16_t>(layout.disc->lastTrackInLastSession,
                                                 static_cast<uint16_t>(first + kMostTracks - 1));
        // number is wider than last, so that counting past 65535 ends the loop instead of wrapping
        // to 0.
        for (uint32_t number = first; number <= last; ++number) {
            uint8_t block[sizeof(mmc::TrackInformationBlock)] = {};
            reply = Run(mmc::ReadTrackInformation(number, sizeof block), block, sizeof block,
                        Phase::Opening);
            if (reply.status != ScsiReply::Status::Good) {
                // Only a refusal at the first track leads on to the table of contents. Any other
                // failure, or a refusal after a track was read, throws, because a list with a
                // track missing would pass for the whole disc.
                if (IsRefused(reply) && layout.tracks.empty())
                    break;  // a drive that does not know the command: the TOC below
                throw DriveError(DescribeReply(
                    "READ TRACK INFORMATION of track " + std::to_string(number), reply));
            }
            auto track = mmc::ParseTrackInformation(block, reply.transferred);
            if (!track)
                throw DriveError("READ TRACK INFORMATION of track " + std::to_string(number) +
                                 ": the drive's reply is too short");
            layout.tracks.push_back(*track);
        }
    }
    if (!layout.tracks.empty()) {
        layout.source = "track information";
        // Tracks without a recorded extent are skipped, so recorded can be empty here, and the
        // other sources are still not tried.
        for (const mmc::TrackInformation& track : layout.tracks)
            if (auto extent = mmc::RecordedExtent(track))
                layout.recorded.push_back(*extent);
        return layout;
    }

    // Pressed discs and some drives: the table of contents, as the kernel reads it.
    std::vector<uint8_t> toc(4 + 8 * 100);
    // The buffer takes a 4-byte header and 100 descriptors of 8 bytes, 804 bytes in all: up to 99
    // tracks and the lead-out.
    reply = Run(mmc::ReadToc(static_cast<uint16_t>(toc.size())), toc.data(), toc.size(),
                Phase::Opening);
    if (reply.status == ScsiReply::Status::Good)
        layout.toc = mmc::ParseToc(toc.data(), reply.transferred);
    if (!layout.toc.empty()) {
        layout.source = "table of contents";
        // end is the first sector after the track, so 0 to 1000 gives 1000 sectors. Tracks not
        // marked as data and empty ranges are left out.
        for (const mmc::TocTrack& track : layout.toc)
            if (track.data && track.end > track.start)
                layout.recorded.push_back({track.start, track.end - track.start});
        return layout;
    }
    // The capacity names the last address, not a count, so a last sector of 999 makes 1000
    // sectors. With another block length the addresses would not count 2048-byte sectors.
    if (layout.capacity && layout.capacity->blockLength == kSectorBytes) {
        layout.source = "capacity";
        layout.recorded.push_back({0, layout.capacity->lastLba + 1});
        return layout;
    }
    throw DriveError(
        "the drive describes no track of the disc (no track information, table "
        "of contents or capacity)");
}

// Sends one READ that may cover less than count, so callers compare delivered with asked and come
// back for the rest. delivered stays 0 when the command failed, even if the transport reports some
// bytes.
Drive::Sent Drive::ReadOnce(uint32_t lba, uint32_t count, uint8_t* buffer) {
    Sent sent;
    for (;;) {
        sent.asked = std::min(count, m_most);
        const mmc::Cdb cdb = sent.asked <= 0xFFFF
                                 ? mmc::Read10(lba, static_cast<uint16_t>(sent.asked))
                                 : mmc::Read12(lba, sent.asked);
        sent.reply = Run(cdb, buffer, size_t{sent.asked} * kSectorBytes, Phase::Reading);
        // Refused for its size before it reached the drive: no fault of the disc, so smaller.
        if (IsSizeRefusal(sent.reply) && sent.asked > 1) {
            // Kept for later reads too, so that the refused size is not tried again: a refusal of
            // 32 sectors leaves 16, the next one 8.
            m_most = sent.asked / 2;
            continue;
        }
        break;
    }
    const bool delivered =
        sent.reply.status == ScsiReply::Status::Good ||
        (sent.reply.status == ScsiReply::Status::CheckCondition && sent.reply.sense &&
         mmc::HandlingOf(*sent.reply.sense) == mmc::ReadHandling::Delivered);
    if (delivered) {
        // A recovered error: the data came as it would have without one.
        sent.reply.status = ScsiReply::Status::Good;
        // Whole sectors only, and no more than were asked for: 5000 bytes transferred count as 2.
        sent.delivered = static_cast<uint32_t>(
            std::min<size_t>(sent.reply.transferred / kSectorBytes, sent.asked));
    }
    return sent;
}

// Works through the range in order and stops at the first sector that stays unreadable, so that
// buffer is filled up to the returned sector. It then sets failure and detail in result; Read
// fills in failedSector and sectorsRead. lba + count must fit in 32 bits.
std::optional<uint32_t> Drive::Narrow(uint32_t lba, uint32_t count, uint8_t* buffer,
                                      uint64_t deadline, ReadResult& result,
                                      const ScsiReply* failedAlone) {
    const uint32_t end = lba + count;
    uint32_t at = lba;
    const auto fail = [&](ReadResult::Failure failure, std::string detail) {
        result.failure = failure;
        result.detail = std::move(detail);
        return at;
    };
    // From sector 2005 the first request ends at (2005 / 16 + 1) * 16 = 2016 and covers 11
    // sectors; the next starts on a block boundary. With m_most below 16, one block takes several
    // requests.
    while (at < end) {
        // Up to the next ECC block boundary, so that each request covers one block.
        const uint32_t blockEnd = std::min(end, (at / kEccBlock + 1) * kEccBlock);
        // A request of one sector that failed has been the first attempt at that sector.
        const bool triedAlone = failedAlone != nullptr && count == 1;
        Sent sent;
        if (triedAlone) {
            sent.reply = *failedAlone;
            sent.asked = 1;
        } else {
            sent = ReadOnce(at, blockEnd - at, buffer + size_t{at - lba} * kSectorBytes);
            if (sent.delivered == sent.asked) {
                at += sent.asked;
                continue;
            }
        }
        const mmc::ReadHandling handling = HandlingOf(sent.reply);
        at += sent.delivered;
        if (FailureOf(handling) != ReadResult::Failure::Unreadable)
            return fail(FailureOf(handling),
                        DescribeReply(ReadOf(sent.asked - sent.delivered, at), sent.reply));
        // A short transfer stops right at the sector that failed; a refused block says only
        // that one of its sectors did.
        const bool stoppedAtTheFailure = sent.reply.status == ScsiReply::Status::Good;
        // The part of this request still owed: 16 sectors asked at 2000 with 10 delivered leave at
        // on 2010 and failedEnd on 2016.
        const uint32_t failedEnd = std::min(blockEnd, at + (sent.asked - sent.delivered));
        while (at < failedEnd) {
            bool read = false;
            unsigned attempts = triedAlone ? 1 : 0;
            ScsiReply reply = sent.reply;
            const auto failure = [&] {
                return reply.status == ScsiReply::Status::Good
                           ? "READ of sector " + std::to_string(at) +
                                 ": the drive delivered less than the sector"
                           : DescribeReply("READ of sector " + std::to_string(at), reply);
            };
            // With retries at 2 a sector gets up to 3 attempts in all: 3 here, or 2 here after the
            // READ passed in as failedAlone.
            while (!read && attempts <= m_options.retries) {
                if (Now() >= deadline)
                    return fail(ReadResult::Failure::Error,
                                TimeLimit(m_options.readTimeLimitMilliseconds));
                ++attempts;
                if (attempts > 1 && m_options.retried)
                    m_options.retried(failure() + "; retry " + std::to_string(attempts - 1) +
                                      " of " + std::to_string(m_options.retries));
                const Sent alone = ReadOnce(at, 1, buffer + size_t{at - lba} * kSectorBytes);
                reply = alone.reply;
                read = alone.delivered == 1;
                if (read)
                    break;
                const mmc::ReadHandling why = HandlingOf(reply);
                if (EndsTheRead(why) || FailureOf(why) != ReadResult::Failure::Unreadable)
                    return fail(FailureOf(why) == ReadResult::Failure::Unreadable
                                    ? ReadResult::Failure::Error
                                    : FailureOf(why),
                                DescribeReply("READ of sector " + std::to_string(at), reply));
                // Past the recorded area stays past it: no retry.
                if (why == mmc::ReadHandling::OutOfRange)
                    break;
            }
            if (!read) {
                if (m_options.retried)
                    m_options.retried(failure() + "; given up on after " +
                                      std::to_string(attempts - 1) +
                                      (attempts == 2 ? " retry" : " retries"));
                return fail(ReadResult::Failure::Unreadable, failure());
            }
            // A sector that read at its first attempt does not explain why the block failed, so
            // the search goes on one sector at a time. Once the culprit has been read after all,
            // say 2010 on a retry, the outer loop asks for 2011 to 2015 in one READ.
            ++at;
            // Past the sector that failed the block: the rest of it as one request again.
            if (stoppedAtTheFailure || attempts > 1)
                break;
        }
    }
    return std::nullopt;
}

// Each way out leaves sectorsRead sectors in place from the start of buffer, and a count of 0
// succeeds without sending a command. One deadline covers the whole call and is handed on to
// Narrow.
Drive::ReadResult Drive::Read(uint32_t lba, uint32_t count, uint8_t* buffer) {
    ReadResult result;
    const uint64_t deadline = Now() + m_options.readTimeLimitMilliseconds;
    uint32_t done = 0;
    while (done < count) {
        if (Now() >= deadline) {
            result.failure = ReadResult::Failure::Error;
            result.failedSector = lba + done;
            result.detail = TimeLimit(m_options.readTimeLimitMilliseconds);
            break;
        }
        const Sent sent = ReadOnce(lba + done, count - done, buffer + size_t{done} * kSectorBytes);
        if (sent.delivered == sent.asked) {
            done += sent.asked;
            continue;
        }
        // The sectors that a short transfer did deliver are kept, so Narrow starts at the first
        // one missing.
        done += sent.delivered;
        const mmc::ReadHandling handling = HandlingOf(sent.reply);
        if (FailureOf(handling) != ReadResult::Failure::Unreadable) {
            result.failure = FailureOf(handling);
            result.failedSector = lba + done;
            result.detail =
                DescribeReply(ReadOf(sent.asked - sent.delivered, lba + done), sent.reply);
            break;
        }
        const std::optional<uint32_t> bad =
            Narrow(lba + done, sent.asked - sent.delivered, buffer + size_t{done} * kSectorBytes,
                   deadline, result, sent.asked == 1 ? &sent.reply : nullptr);
        // Null means that Narrow filled the rest of this request's part of buffer, and full-size
        // requests resume after it. Otherwise it has already set failure and detail.
        if (!bad) {
            done += sent.asked - sent.delivered;  // read after all, block by block
            continue;
        }
        done = *bad - lba;
        result.failedSector = *bad;
        break;
    }
    result.sectorsRead = done;
    return result;
}

// A READ that ends short with good status still counts what it delivered: 16 sectors asked at 2000
// with 10 delivered, as the first READ, give sectorsRead 10 and failedSector 2010.
// readTimeLimitMilliseconds does not apply here.
Drive::ReadResult Drive::Attempt(uint32_t lba, uint32_t count, uint8_t* buffer) {
    ReadResult result;
    uint32_t done = 0;
    while (done < count) {
        const Sent sent = ReadOnce(lba + done, count - done, buffer + size_t{done} * kSectorBytes);
        done += sent.delivered;
        if (sent.delivered == sent.asked)
            continue;
        result.failure = FailureOf(HandlingOf(sent.reply));
        result.failedSector = lba + done;
        result.detail = DescribeReply(ReadOf(sent.asked - sent.delivered, lba + done), sent.reply);
        break;
    }
    result.sectorsRead = done;
    return result;
}
