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
    // Further attempts at a single sector that failed with a medium error (or a hardware error or
    // an aborted command there) in Read; Attempt makes none.
    unsigned retries = 2;
    // Told of each further attempt at such a sector, and of the sector given up on after them,
    // in a sentence: "READ of sector 2010: sense 03/11/00 (unrecovered read error); retry 1 of
    // 2", "... ; given up on after 2 retries". May be empty.
    std::function<void(const std::string&)> retried;
    // How often a command is sent again while the drive becomes ready, is not ready, or reports a
    // unit attention (a reset; a disc change while the drive is opened).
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
            // A medium error, a hardware error or an aborted command at the sector (after its
            // retries), or an address past the recorded area.
            Unreadable,
            // The drive says its disc may be another one now (unit attention 06/28): nothing is
            // read after it, as it would not be the disc the layout describes.
            MediumChanged,
            NoMedium,  // the disc was taken out, or the tray opened (02/3A)
            // Anything else: a command the drive refuses, a one-sector request the kernel
            // refuses, a drive that stays not ready, the time limit.
            Error,
        };
        uint32_t sectorsRead = 0;  // whole sectors at the start of the buffer
        Failure failure = Failure::None;
        uint32_t failedSector = 0;  // the first sector not read, when failure is not None
        std::string detail;         // the command and the sense data, or the kernel's errno
    };
    // Reads count sectors from lba into buffer (count × 2048 bytes). Requests as large as the
    // transport allows; when one fails at a sector, narrows down in 16-sector blocks and then
    // single sectors, so that the result says exactly which sector first failed and delivers
    // every sector before it.
    ReadResult Read(uint32_t lba, uint32_t count, uint8_t* buffer);
    // One attempt at count sectors from lba: READs as large as the transport allows, one after
    // the other, ending at the first that fails, which is neither narrowed down nor retried: for
    // a caller that plans its own (the imaging engine). sectorsRead are those before the READ
    // that failed, failedSector is its first: some sector from there on could not be read.
    ReadResult Attempt(uint32_t lba, uint32_t count, uint8_t* buffer);

    // The sectors the largest READ carries: the transport's limit, halved each time the
    // transport refused a READ for its size (and never raised again).
    uint32_t MostSectors() const { return m_most; }

private:
    // While the drive is opened a unit attention of a disc change is what brought the disc in;
    // while it is read, one means that the disc may be another.
    enum class Phase { Opening, Reading };
    // Sends the command, again while the drive becomes ready, is not ready or reports a unit
    // attention that the phase lets pass.
    ScsiReply Run(const mmc::Cdb& cdb, void* data, size_t size, Phase phase);
    void WaitUntilReady();
    uint64_t Now() const;
    void Sleep(unsigned milliseconds) const;

    // One READ of at most count sectors from lba: as many as MostSectors(), fewer after the
    // transport refused the size (down to one sector, whose refusal stands).
    struct Sent {
        ScsiReply reply;
        uint32_t asked = 0;      // the sectors the READ asked for
        uint32_t delivered = 0;  // whole sectors it delivered
    };
    Sent ReadOnce(uint32_t lba, uint32_t count, uint8_t* buffer);
    // The first sector of [lba, lba + count) that cannot be read, reading those before it into
    // buffer; null when all could be read after all. failedAlone: the reply of a READ of just
    // this one sector (count 1) that failed, which counts as the first attempt at it.
    std::optional<uint32_t> Narrow(uint32_t lba, uint32_t count, uint8_t* buffer, uint64_t deadline,
                                   ReadResult& result, const ScsiReply* failedAlone = nullptr);

    ScsiTransport& m_transport;
    DriveOptions m_options;
    uint32_t m_most = 1;
};

// "READ(10) of 16 sectors at 2000: sense 03/11/00 (unrecovered read error)".
std::string DescribeReply(const std::string& command, const ScsiReply& reply);
