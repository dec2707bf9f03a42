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
    // The largest transfer one command may carry.
    virtual size_t MaxTransferBytes() const = 0;
};

// SG_IO on an open descriptor of a drive's block device (or its /dev/sg node). Does not own the
// descriptor.
class SgIoTransport final : public ScsiTransport {
public:
    // Reads the device's transfer limit (BLKSECTGET); 64 KiB when it gives none.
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
