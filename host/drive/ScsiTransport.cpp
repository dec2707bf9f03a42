/*
 * Sends SCSI commands to a drive through the kernel's SG_IO ioctl and works out how large one
 * transfer may be. The constructor gathers limits from ioctls and sysfs, skipping those it cannot
 * get, and MaxTransferFor reduces them to one size in whole sectors. Execute runs a single command
 * and sorts its outcome into a time-out, sense data, another failure or success. The descriptor is
 * used but not closed here.
 */
#include "host/drive/ScsiTransport.h"

#include <dirent.h>
#include <linux/fs.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

#include "plugin/TarnBlockAccess.h"

namespace {

// Used only when no limit at all could be found.
constexpr size_t kDefaultMaxTransfer = 64 * 1024;
// Larger requests gain nothing on a drive that reads at most a few MB/s and cost more when one
// of them fails.
constexpr size_t kMostTransfer = 1024 * 1024;
// masked_status is the SCSI status shifted right by one, so CHECK CONDITION, 0x02 on the wire,
// appears as 0x01.
constexpr uint8_t kCheckCondition = 0x01;  // masked_status
constexpr uint16_t kHostTimeOut = 0x03;    // DID_TIME_OUT
constexpr uint16_t kDriverTimeOut = 0x06;  // DRIVER_TIMEOUT

// Null when the file cannot be opened or does not start with a number, so a missing sysfs entry
// simply sets no limit.
std::optional<uint64_t> ReadNumber(const std::string& path) {
    std::ifstream in(path);
    unsigned long long value = 0;
    if (!(in >> value))
        return std::nullopt;
    return value;
}

// The first value sets the limit and later ones can only reduce it, so the sources may be asked in
// any order.
void Lower(std::optional<uint64_t>& limit, uint64_t value) {
    limit = limit ? std::min(*limit, value) : value;
}

// The sysfs queue folder of the device fd is open on: a block device's own, or for an sg node
// the one of the block device beside it. Empty when there is none.
std::string QueueFolderOf(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return {};
    const std::string numbers =
        std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev));
    // A block device 11:0 gives /sys/dev/block/11:0/queue. The path is not checked here: if the
    // folder is missing, ReadNumber finds nothing in it.
    if (S_ISBLK(st.st_mode))
        return "/sys/dev/block/" + numbers + "/queue";
    if (!S_ISCHR(st.st_mode))
        return {};
    const std::string blocks = "/sys/dev/char/" + numbers + "/device/block";
    DIR* folder = ::opendir(blocks.c_str());
    if (folder == nullptr)
        return {};
    std::string queue;
    while (const dirent* entry = ::readdir(folder)) {
        // Skips "." and ".."; the first real entry is the block device that belongs to the same
        // drive.
        if (entry->d_name[0] != '.') {
            queue = blocks + "/" + entry->d_name + "/queue";
            break;
        }
    }
    ::closedir(folder);
    return queue;
}

}  // namespace

// Takes the smallest known limit, caps it at kMostTransfer and rounds down to whole sectors, but
// returns at least one sector. With 32 segments and 4096-byte pages as the only limits, (32 - 1) *
// 4096 = 126976 bytes, which is exactly 62 sectors of 2048.
size_t MaxTransferFor(const TransferLimits& limits) {
    std::optional<uint64_t> bytes = limits.maxBytes;
    if (limits.reservedBytes && *limits.reservedBytes > 0)
        Lower(bytes, *limits.reservedBytes);
    if (limits.maxSegments && *limits.maxSegments > 0) {
        const uint64_t page = std::max<uint64_t>(1, limits.pageBytes);
        // Counts on no more than a page per entry, since neighbouring pages of a user buffer need
        // not be adjacent in physical memory.
        const uint64_t entry = limits.maxSegmentBytes && *limits.maxSegmentBytes > 0
                                   ? std::min(page, *limits.maxSegmentBytes)
                                   : page;
        // A buffer that does not start on a page boundary takes one entry more.
        Lower(bytes, (*limits.maxSegments - 1) * entry);
    }
    const uint64_t chosen = std::min<uint64_t>(kMostTransfer, bytes.value_or(kDefaultMaxTransfer));
    // Whole sectors only.
    return std::max<size_t>(kTarnSectorSize, chosen / kTarnSectorSize * kTarnSectorSize);
}

void ReadQueueLimits(const std::string& queueFolder, TransferLimits& limits) {
    if (const auto kb = ReadNumber(queueFolder + "/max_sectors_kb"); kb && *kb > 0)
        Lower(limits.maxBytes, *kb * 1024);
    if (const auto segments = ReadNumber(queueFolder + "/max_segments"); segments && *segments > 0)
        limits.maxSegments = *segments;
    if (const auto size = ReadNumber(queueFolder + "/max_segment_size"); size && *size > 0)
        limits.maxSegmentBytes = *size;
}

SgIoTransport::SgIoTransport(int fd) : m_fd(fd) {
    TransferLimits limits;
    int sectors = 0;
    if (::ioctl(fd, BLKSECTGET, &sectors) == 0 && sectors > 0)
        Lower(limits.maxBytes, static_cast<uint64_t>(sectors) * 512);
    int reserved = 0;
    if (::ioctl(fd, SG_GET_RESERVED_SIZE, &reserved) == 0 && reserved > 0)
        limits.reservedBytes = static_cast<uint64_t>(reserved);
    if (const long page = ::sysconf(_SC_PAGESIZE); page > 0)
        limits.pageBytes = static_cast<uint64_t>(page);
    if (const std::string queue = QueueFolderOf(fd); !queue.empty())
        ReadQueueLimits(queue, limits);
    m_maxTransfer = MaxTransferFor(limits);
}

ScsiReply SgIoTransport::Execute(const mmc::Cdb& cdb, void* data, size_t size,
                                 unsigned timeoutMilliseconds) {
    uint8_t sense[64] = {};
    sg_io_hdr_t io;
    // Zeroing matters beyond tidiness: an iovec_count of zero makes dxferp a plain buffer, and
    // zero flags ask for the default transfer.
    std::memset(&io, 0, sizeof io);
    io.interface_id = 'S';
    io.cmdp = const_cast<unsigned char*>(cdb.bytes.data());
    io.cmd_len = cdb.length;
    // Data only ever flows from the device; a command without a buffer must pass a size of 0.
    io.dxfer_direction = size > 0 ? SG_DXFER_FROM_DEV : SG_DXFER_NONE;
    io.dxferp = data;
    io.dxfer_len = static_cast<unsigned>(size);
    io.sbp = sense;
    io.mx_sb_len = sizeof sense;
    io.timeout = timeoutMilliseconds;

    ScsiReply reply;
    int result;
    do {
        // A signal can interrupt the ioctl; the same request is then issued again rather than
        // reported as a failure.
        result = ::ioctl(m_fd, SG_IO, &io);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        reply.status = ScsiReply::Status::Failed;
        reply.error = errno;
        reply.detail = std::strerror(errno);
        return reply;
    }
    // resid is the part not transferred: 4096 asked with a resid of 2048 gives 2048. The clamps
    // keep a negative or oversized resid from wrapping the result. Set before the status checks,
    // so failed commands report it too.
    reply.transferred = size - std::min<size_t>(size, static_cast<size_t>(std::max(io.resid, 0)));
    // Tested before the sense data, so a command that timed out is reported as such even if sense
    // bytes came with it. The mask keeps the driver code and drops the suggestion bits above it.
    if (io.host_status == kHostTimeOut || (io.driver_status & 0x0F) == kDriverTimeOut) {
        reply.status = ScsiReply::Status::TimedOut;
        return reply;
    }
    // Sense bytes count even without the CHECK CONDITION status, and only the bytes actually
    // written are decoded.
    if (io.masked_status == kCheckCondition || io.sb_len_wr > 0) {
        reply.status = ScsiReply::Status::CheckCondition;
        reply.sense = mmc::DecodeSense(sense, io.sb_len_wr);
        return reply;
    }
    // What is left has no sense to explain it. A busy drive, for example, ends here with "SCSI
    // status 8, host status 0, driver status 0".
    if (io.host_status != 0 || (io.driver_status & 0x0F) != 0 || io.status != 0) {
        reply.status = ScsiReply::Status::Failed;
        reply.detail = "SCSI status " + std::to_string(io.status) + ", host status " +
                       std::to_string(io.host_status) + ", driver status " +
                       std::to_string(io.driver_status);
        return reply;
    }
    return reply;
}

bool SupportsSgIo(int fd) {
    int version = 0;
    // The number packs the sg version as major * 10000 + minor * 100 + patch, so 30000 is 3.0.0,
    // the generation that brought SG_IO and sg_io_hdr_t.
    return ::ioctl(fd, SG_GET_VERSION_NUM, &version) == 0 && version >= 30000;
}
