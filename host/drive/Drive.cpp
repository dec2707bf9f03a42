#include "host/drive/Drive.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace {

// ECC blocks of DVD media: a drive reads and fails 16 sectors at a time.
constexpr uint32_t kEccBlock = 16;

bool IsUnreadable(const ScsiReply& reply) {
    if (reply.status != ScsiReply::Status::CheckCondition || !reply.sense)
        return false;
    const mmc::SenseClass c = mmc::Classify(*reply.sense);
    return c == mmc::SenseClass::MediumError || c == mmc::SenseClass::OutOfRange;
}

bool IsRefused(const ScsiReply& reply) {
    return reply.status == ScsiReply::Status::CheckCondition && reply.sense &&
           mmc::Classify(*reply.sense) == mmc::SenseClass::InvalidCommand;
}

std::string Sectors(uint32_t count) {
    return std::to_string(count) + (count == 1 ? " sector" : " sectors");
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

Drive::Drive(ScsiTransport& transport, DriveOptions options)
    : m_transport(transport), m_options(std::move(options)) {}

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

ScsiReply Drive::Run(const mmc::Cdb& cdb, void* data, size_t size) {
    ScsiReply reply;
    for (unsigned attempt = 0;; ++attempt) {
        reply = m_transport.Execute(cdb, data, size, m_options.commandTimeoutMilliseconds);
        const bool again = reply.status == ScsiReply::Status::CheckCondition && reply.sense &&
                           mmc::Classify(*reply.sense) == mmc::SenseClass::Retry;
        if (!again || attempt + 1 >= m_options.readyAttempts)
            return reply;
        // A unit attention is reported once and then cleared; becoming ready takes a while.
        if (reply.sense->key == 0x02)
            Sleep(m_options.readyWaitMilliseconds);
    }
}

std::optional<mmc::InquiryData> Drive::Inquire() {
    uint8_t data[sizeof(mmc::InquiryReply)] = {};
    const ScsiReply reply = Run(mmc::Inquiry(sizeof data), data, sizeof data);
    if (reply.status != ScsiReply::Status::Good)
        return std::nullopt;
    return mmc::ParseInquiry(data, reply.transferred);
}

void Drive::WaitUntilReady() {
    const ScsiReply reply = Run(mmc::TestUnitReady(), nullptr, 0);
    if (reply.status == ScsiReply::Status::Good)
        return;
    if (reply.status == ScsiReply::Status::CheckCondition && reply.sense) {
        switch (mmc::Classify(*reply.sense)) {
            case mmc::SenseClass::NoMedium:
                throw DriveError("no disc in the drive, or its tray is open");
            case mmc::SenseClass::Retry:
            case mmc::SenseClass::NotReady:
                throw DriveError("the drive does not become ready (" +
                                 DescribeReply("TEST UNIT READY", reply) + ")");
            default:
                break;
        }
    }
    throw DriveError("the drive does not answer: " + DescribeReply("TEST UNIT READY", reply));
}

DriveLayout Drive::ReadLayout() {
    DriveLayout layout;
    if (auto inquiry = Inquire())
        layout.inquiry = *inquiry;
    WaitUntilReady();

    uint8_t header[sizeof(mmc::FeatureHeader)] = {};
    ScsiReply reply = Run(mmc::GetConfiguration(sizeof header), header, sizeof header);
    if (reply.status == ScsiReply::Status::Good)
        layout.profile = mmc::ParseCurrentProfile(header, reply.transferred);

    uint8_t disc[sizeof(mmc::DiscInformationBlock)] = {};
    reply = Run(mmc::ReadDiscInformation(sizeof disc), disc, sizeof disc);
    if (reply.status == ScsiReply::Status::Good)
        layout.disc = mmc::ParseDiscInformation(disc, reply.transferred);

    uint8_t capacity[sizeof(mmc::CapacityReply)] = {};
    reply = Run(mmc::ReadCapacity(), capacity, sizeof capacity);
    if (reply.status == ScsiReply::Status::Good)
        layout.capacity = mmc::ParseCapacity(capacity, reply.transferred);

    // Every track of every session, by number: the invisible track of an open DVD+R and the
    // incomplete one of a DVD-R are numbered like the rest.
    if (layout.disc && layout.disc->status != mmc::DiscInformation::Status::Empty) {
        const uint16_t first = std::max<uint16_t>(1, layout.disc->firstTrack);
        const uint16_t last = std::min<uint16_t>(layout.disc->lastTrackInLastSession,
                                                 static_cast<uint16_t>(first + kMostTracks - 1));
        for (uint32_t number = first; number <= last; ++number) {
            uint8_t block[sizeof(mmc::TrackInformationBlock)] = {};
            reply = Run(mmc::ReadTrackInformation(number, sizeof block), block, sizeof block);
            if (reply.status != ScsiReply::Status::Good) {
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
        for (const mmc::TrackInformation& track : layout.tracks)
            if (auto extent = mmc::RecordedExtent(track))
                layout.recorded.push_back(*extent);
        return layout;
    }

    // Pressed discs and some drives: the table of contents, as the kernel reads it.
    std::vector<uint8_t> toc(4 + 8 * 100);
    reply = Run(mmc::ReadToc(static_cast<uint16_t>(toc.size())), toc.data(), toc.size());
    if (reply.status == ScsiReply::Status::Good)
        layout.toc = mmc::ParseToc(toc.data(), reply.transferred);
    if (!layout.toc.empty()) {
        layout.source = "table of contents";
        for (const mmc::TocTrack& track : layout.toc)
            if (track.data && track.end > track.start)
                layout.recorded.push_back({track.start, track.end - track.start});
        return layout;
    }
    if (layout.capacity && layout.capacity->blockLength == kSectorBytes) {
        layout.source = "capacity";
        layout.recorded.push_back({0, layout.capacity->lastLba + 1});
        return layout;
    }
    throw DriveError(
        "the drive describes no track of the disc (no track information, table "
        "of contents or capacity)");
}

ScsiReply Drive::ReadOnce(uint32_t lba, uint32_t count, uint8_t* buffer, uint32_t* delivered) {
    const mmc::Cdb cdb =
        count <= 0xFFFF ? mmc::Read10(lba, static_cast<uint16_t>(count)) : mmc::Read12(lba, count);
    const ScsiReply reply = Run(cdb, buffer, size_t{count} * kSectorBytes);
    *delivered =
        reply.status == ScsiReply::Status::Good
            ? static_cast<uint32_t>(std::min<size_t>(reply.transferred / kSectorBytes, count))
            : 0;
    return reply;
}

std::optional<uint32_t> Drive::Narrow(uint32_t lba, uint32_t count, uint8_t* buffer,
                                      uint64_t deadline, ReadResult& result,
                                      const ScsiReply* failedAlone) {
    const uint32_t end = lba + count;
    uint32_t at = lba;
    while (at < end) {
        // Up to the next ECC block boundary, so that each request covers one block.
        const uint32_t blockEnd = std::min(end, (at / kEccBlock + 1) * kEccBlock);
        uint32_t got = 0;
        // A request of one sector that failed has been the first attempt at that sector.
        const bool triedAlone = failedAlone != nullptr && count == 1;
        ScsiReply reply = triedAlone ? *failedAlone
                                     : ReadOnce(at, blockEnd - at,
                                                buffer + size_t{at - lba} * kSectorBytes, &got);
        if (!triedAlone && got == blockEnd - at) {
            at = blockEnd;
            continue;
        }
        // A short transfer stops right at the sector that failed; a refused block says only
        // that one of its sectors did.
        const bool stoppedAtTheFailure = reply.status == ScsiReply::Status::Good;
        at += got;
        while (at < blockEnd) {
            bool read = false;
            unsigned attempts = triedAlone ? 1 : 0;
            while (!read && attempts <= m_options.retries) {
                if (Now() >= deadline) {
                    result.failure = ReadResult::Failure::Error;
                    result.detail = "the drive took longer than " +
                                    std::to_string(m_options.readTimeLimitMilliseconds / 1000) +
                                    " s for one read";
                    return at;
                }
                ++attempts;
                reply = ReadOnce(at, 1, buffer + size_t{at - lba} * kSectorBytes, &got);
                read = got == 1;
                if (read)
                    break;
                if (!IsUnreadable(reply) && reply.status != ScsiReply::Status::Good) {
                    result.failure = ReadResult::Failure::Error;
                    result.detail = DescribeReply("READ of sector " + std::to_string(at), reply);
                    return at;
                }
                // Past the recorded area stays past it: no retry.
                if (reply.sense && mmc::Classify(*reply.sense) == mmc::SenseClass::OutOfRange)
                    break;
            }
            if (!read) {
                result.failure = ReadResult::Failure::Unreadable;
                result.detail = reply.status == ScsiReply::Status::Good
                                    ? "READ of sector " + std::to_string(at) +
                                          ": the drive delivered less than the sector"
                                    : DescribeReply("READ of sector " + std::to_string(at), reply);
                return at;
            }
            ++at;
            // Past the sector that failed the block: the rest of it as one request again.
            if (stoppedAtTheFailure || attempts > 1)
                break;
        }
    }
    return std::nullopt;
}

Drive::ReadResult Drive::Read(uint32_t lba, uint32_t count, uint8_t* buffer) {
    ReadResult result;
    const uint64_t deadline = Now() + m_options.readTimeLimitMilliseconds;
    const uint32_t most =
        static_cast<uint32_t>(std::max<size_t>(1, m_transport.MaxTransferBytes() / kSectorBytes));
    uint32_t done = 0;
    while (done < count) {
        if (Now() >= deadline) {
            result.failure = ReadResult::Failure::Error;
            result.failedSector = lba + done;
            result.detail = "the drive took longer than " +
                            std::to_string(m_options.readTimeLimitMilliseconds / 1000) +
                            " s for one read";
            break;
        }
        const uint32_t n = std::min(count - done, most);
        uint32_t got = 0;
        const ScsiReply reply = ReadOnce(lba + done, n, buffer + size_t{done} * kSectorBytes, &got);
        if (got == n) {
            done += n;
            continue;
        }
        done += got;
        const bool narrowable = IsUnreadable(reply) || reply.status == ScsiReply::Status::Good;
        if (!narrowable) {
            result.failure = ReadResult::Failure::Error;
            result.failedSector = lba + done;
            result.detail = DescribeReply(
                "READ of " + Sectors(n - got) + " at " + std::to_string(lba + done), reply);
            break;
        }
        const std::optional<uint32_t> bad =
            Narrow(lba + done, n - got, buffer + size_t{done} * kSectorBytes, deadline, result,
                   n == 1 ? &reply : nullptr);
        if (!bad) {
            done += n - got;  // read after all, block by block
            continue;
        }
        done = *bad - lba;
        result.failedSector = *bad;
        break;
    }
    result.sectorsRead = done;
    return result;
}
