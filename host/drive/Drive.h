#pragma once
// An optical drive as our host uses it: what disc it holds, its tracks and the recorded part of
// each, and 2048-byte sectors read past whatever READ CAPACITY says. Commands go through a
// ScsiTransport; only commands that read are sent.

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/drive/Mmc.h"
#include "host/drive/ScsiTransport.h"
#include "host/io/HostError.h"
#include "plugin/TarnBlockAccess.h"

// The drive cannot be used: no disc, the tray open, a command it refuses for good. The message
// is a sentence for the user.
class DriveError : public HostError {
public:
    using HostError::HostError;
};

struct DriveOptions {
    // Further attempts at a single sector that failed with a medium error.
    unsigned retries = 2;
    // How often a command is sent again while the drive becomes ready or reports a unit
    // attention (a disc change, a reset).
    unsigned readyAttempts = 20;
    unsigned readyWaitMilliseconds = 500;
    unsigned commandTimeoutMilliseconds = 30000;
    // All the commands of one Read together, narrowing and retries included: a dying drive that
    // answers each command slowly cannot hold the tool for longer.
    unsigned readTimeLimitMilliseconds = 120000;
    // The time and the pause between attempts; tests give their own.
    std::function<uint64_t()> clockMilliseconds;
    std::function<void(unsigned)> sleepMilliseconds;
};

struct DriveLayout {
    mmc::InquiryData inquiry;
    std::optional<uint16_t> profile;
    std::optional<mmc::DiscInformation> disc;
    std::optional<mmc::Capacity> capacity;
    // From READ TRACK INFORMATION, in track order; empty when the drive does not know it.
    std::vector<mmc::TrackInformation> tracks;
    // From READ TOC, when READ TRACK INFORMATION gave nothing.
    std::vector<mmc::TocTrack> toc;
    // What holds data: the recorded part of every track (blank ones left out), or the data
    // tracks of the table of contents, or, failing both, sectors 0 to READ CAPACITY's last.
    std::vector<mmc::Extent> recorded;
    // "track information", "table of contents" or "capacity": where recorded comes from.
    std::string source;
};

class Drive {
public:
    static constexpr uint32_t kSectorBytes = kTarnSectorSize;
    // More tracks than any disc holds: a drive that claims more is not believed.
    static constexpr uint16_t kMostTracks = 1024;

    // The transport stays the caller's and must outlive the drive.
    Drive(ScsiTransport& transport, DriveOptions options);

    // Standard INQUIRY data, or null when the device does not answer it.
    std::optional<mmc::InquiryData> Inquire();

    // Waits until the drive is ready, then reads what it says about the disc. Throws DriveError
    // for no disc, an open tray or a drive that never becomes ready.
    DriveLayout ReadLayout();

    struct ReadResult {
        enum class Failure {
            None,
            Unreadable,  // a medium error or an address past the recorded area
            Error,       // anything else: the drive, the kernel or the time limit
        };
        uint32_t sectorsRead = 0;  // whole sectors at the start of the buffer
        Failure failure = Failure::None;
        uint32_t failedSector = 0;  // the first sector not read, when failure is not None
        std::string detail;         // the command and the sense data
    };
    // Reads count sectors from lba into buffer (count × 2048 bytes). Requests as large as the
    // transport allows; when one fails, narrows down in 16-sector blocks and then single
    // sectors, so that the result says exactly which sector first failed and delivers every
    // sector before it.
    ReadResult Read(uint32_t lba, uint32_t count, uint8_t* buffer);

private:
    // Sends the command, again while the drive becomes ready or reports a unit attention.
    ScsiReply Run(const mmc::Cdb& cdb, void* data, size_t size);
    void WaitUntilReady();
    uint64_t Now() const;
    void Sleep(unsigned milliseconds) const;

    // One READ of count sectors; whole sectors delivered in *delivered.
    ScsiReply ReadOnce(uint32_t lba, uint32_t count, uint8_t* buffer, uint32_t* delivered);
    // The first sector of [lba, lba + count) that cannot be read, reading those before it into
    // buffer; null when all could be read after all. failedAlone: the reply of a READ of just
    // this one sector (count 1) that failed, which counts as the first attempt at it.
    std::optional<uint32_t> Narrow(uint32_t lba, uint32_t count, uint8_t* buffer, uint64_t deadline,
                                   ReadResult& result, const ScsiReply* failedAlone = nullptr);

    ScsiTransport& m_transport;
    DriveOptions m_options;
};

// "READ(10) of 16 sectors at 2000: sense 03/11/00 (unrecovered read error)".
std::string DescribeReply(const std::string& command, const ScsiReply& reply);
