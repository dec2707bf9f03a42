#pragma once
// A drive behind the SG_IO boundary: it answers the commands of a read-only open with the byte
// layouts an MMC drive sends (INQUIRY, TEST UNIT READY, GET CONFIGURATION, READ DISC
// INFORMATION, READ TRACK INFORMATION, READ CAPACITY, READ TOC, READ(10), READ(12)), with sense
// data for what it refuses, and keeps a log of every command.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "host/drive/ScsiTransport.h"

class FakeDrive final : public ScsiTransport {
public:
    struct Track {
        uint32_t start = 0;
        uint32_t size = 0;
        uint32_t freeBlocks = 0;
        std::optional<uint32_t> nextWritable = std::nullopt;
        std::optional<uint32_t> lastRecorded = std::nullopt;
        bool blank = false;
        bool reserved = false;
        bool damaged = false;
        uint16_t session = 1;
    };

    // Disc status of READ DISC INFORMATION: 0 empty, 1 incomplete, 2 complete.
    uint8_t discStatus = 2;
    uint8_t lastSessionState = 3;
    uint16_t profile = 0x0010;
    std::vector<Track> tracks;
    // READ CAPACITY's last LBA (0 on an open DVD+R, where the drive reports nothing usable).
    uint32_t capacityLastLba = 0;
    // Sectors beyond this one do not exist on the disc: reads of them fail with 05/21/00.
    uint32_t lastReadableSector = 0;
    // READ TRACK INFORMATION refused with 05/20/00 (as qemu's drive does): READ TOC instead.
    bool refusesTrackInformation = false;
    size_t maxTransferBytes = 64 * 1024;

    // Faults.
    std::set<uint32_t> mediumErrors;  // reads that include one fail with 03/11/00
    // Reads of these sectors fail this many times with 03/11/00, then succeed.
    std::map<uint32_t, int> flakySectors;
    int unitAttentions = 0;  // the next commands fail with 06/28/00
    int becomingReady = 0;   // the next commands fail with 02/04/01
    bool noMedium = false;   // every command but INQUIRY fails with 02/3A/00
    // The next commands but INQUIRY fail with these, one each, in order.
    std::deque<mmc::Sense> pendingSense;
    // Reads that include one of these sectors fail with its sense; with key 01 (recovered
    // error) they deliver all their data and report the sense.
    std::map<uint32_t, mmc::Sense> senseAt;
    // READs of more sectors than this fail before they reach the drive, as the kernel refuses
    // them (status Failed, EINVAL). Intermittently: only every other one of them.
    std::optional<uint32_t> refuseAbove;
    bool refuseIntermittently = false;
    // A READ of more than one sector that includes this sector delivers only the sectors before
    // it, with status good (a short transfer).
    std::optional<uint32_t> shortTransferAt;
    // Milliseconds each command costs on the clock below.
    uint64_t millisecondsPerCommand = 0;
    // Milliseconds each READ really takes (a slow drive, for tests that interrupt a copy).
    unsigned sleepPerRead = 0;

    // The content of a sector: its number in every 4-byte word, unless the test says otherwise.
    std::function<void(uint32_t sector, uint8_t* bytes)> content;

    struct Command {
        uint8_t opcode;
        uint32_t lba = 0;                                    // READ and READ TRACK INFORMATION
        uint32_t blocks = 0;                                 // READ
        ScsiReply::Status status = ScsiReply::Status::Good;  // how it was answered
        std::optional<mmc::Sense> sense;
        bool IsRead() const { return opcode == mmc::kOpRead10 || opcode == mmc::kOpRead12; }
    };
    // Called with each command before it is answered (it is in the log already): a test changes
    // the disc or opens the tray there.
    std::function<void(FakeDrive&, const Command&)> beforeCommand;

    const std::vector<Command>& Log() const { return m_log; }
    size_t CountReads() const;
    // READs the drive answered with a check condition (not those the transport refused).
    size_t CountFailedReads() const;
    void ClearLog() { m_log.clear(); }

    // The clock the drive's commands advance, for DriveOptions.
    uint64_t Clock() const { return m_clock; }

    // The bytes content() gives for a sector.
    std::vector<uint8_t> SectorBytes(uint32_t sector) const;

    ScsiReply Execute(const mmc::Cdb& cdb, void* data, size_t size,
                      unsigned timeoutMilliseconds) override;
    size_t MaxTransferBytes() const override { return maxTransferBytes; }

private:
    ScsiReply Answer(const Command& command, const mmc::Cdb& cdb, void* data, size_t size);
    ScsiReply Refuse(uint8_t key, uint8_t asc, uint8_t ascq) const;
    ScsiReply Deliver(const std::vector<uint8_t>& reply, void* data, size_t size) const;
    ScsiReply Read(uint32_t lba, uint32_t blocks, void* data, size_t size);
    std::vector<uint8_t> TrackInformation(const Track& track, uint16_t number) const;

    std::vector<Command> m_log;
    uint64_t m_clock = 0;
    uint64_t m_refusable = 0;  // READs above refuseAbove so far
};
