#pragma once
// How a command reaches a drive: SG_IO on the drive's block device, or a test double that answers
// byte for byte as a drive would. Commands only read from the drive.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "host/drive/Mmc.h"

struct ScsiReply {
    enum class Status {
        Good,            // the command completed
        CheckCondition,  // the drive refused it; sense says why
        TimedOut,        // no answer within the command's time limit
        Failed,          // the kernel or the adapter failed it (error holds the errno, if any)
    };
    Status status = Status::Good;
    std::optional<mmc::Sense> sense;  // CheckCondition with sense data
    size_t transferred = 0;           // bytes the drive delivered
    int error = 0;
    std::string detail;  // Failed: what the kernel reported
};

class ScsiTransport {
public:
    virtual ~ScsiTransport() = default;
    // Sends the command and reads up to size bytes of its data into data (none when size is 0).
    virtual ScsiReply Execute(const mmc::Cdb& cdb, void* data, size_t size,
                              unsigned timeoutMilliseconds) = 0;
    // The largest transfer one command may carry, in whole 2048-byte sectors: what every limit
    // of the device admits. A command the transport still refuses for its size (the kernel's
    // EINVAL or ENOMEM, a host or driver status) comes back Failed; the drive access then sends
    // smaller ones.
    virtual size_t MaxTransferBytes() const = 0;
};

// The limits a device puts on one command's transfer, as far as it tells them.
struct TransferLimits {
    std::optional<uint64_t> maxBytes;         // BLKSECTGET, queue/max_sectors_kb: the smaller
    std::optional<uint64_t> maxSegments;      // queue/max_segments: scatter-gather entries
    std::optional<uint64_t> maxSegmentBytes;  // queue/max_segment_size
    std::optional<uint64_t> reservedBytes;    // SG_GET_RESERVED_SIZE
    uint64_t pageBytes = 4096;
};
// The largest transfer, in whole 2048-byte sectors, that every known limit admits for a buffer
// anywhere in memory: one that is not page-aligned spans one page more than its size needs, and
// each page may take a scatter-gather entry of its own. At least one sector, at most 1 MiB;
// 64 KiB when no limit on the size is known.
size_t MaxTransferFor(const TransferLimits& limits);
// Reads max_sectors_kb, max_segments and max_segment_size from a sysfs queue folder
// (/sys/dev/block/MAJ:MIN/queue); what cannot be read stays as it was.
void ReadQueueLimits(const std::string& queueFolder, TransferLimits& limits);

// SG_IO on an open descriptor of a drive's block device (or its /dev/sg node). Does not own the
// descriptor.
class SgIoTransport final : public ScsiTransport {
public:
    // Reads the device's transfer limits: BLKSECTGET, SG_GET_RESERVED_SIZE and its queue's in
    // sysfs (see MaxTransferFor).
    explicit SgIoTransport(int fd);
    ScsiReply Execute(const mmc::Cdb& cdb, void* data, size_t size,
                      unsigned timeoutMilliseconds) override;
    size_t MaxTransferBytes() const override { return m_maxTransfer; }

private:
    int m_fd;
    size_t m_maxTransfer;
};

// Whether fd answers SG_IO at all (an sg-capable device), without sending a command.
bool SupportsSgIo(int fd);
