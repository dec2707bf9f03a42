#include "host/drive/ScsiTransport.h"

#include <linux/fs.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "plugin/TarnBlockAccess.h"

namespace {

constexpr size_t kDefaultMaxTransfer = 64 * 1024;
// Larger requests gain nothing on a drive that reads at most a few MB/s and cost more when one
// of them fails.
constexpr size_t kMostTransfer = 1024 * 1024;
constexpr uint8_t kCheckCondition = 0x01;  // masked_status
constexpr uint16_t kHostTimeOut = 0x03;    // DID_TIME_OUT
constexpr uint16_t kDriverTimeOut = 0x06;  // DRIVER_TIMEOUT

}  // namespace

SgIoTransport::SgIoTransport(int fd) : m_fd(fd), m_maxTransfer(kDefaultMaxTransfer) {
    int sectors = 0;
    if (::ioctl(fd, BLKSECTGET, &sectors) == 0 && sectors > 0)
        m_maxTransfer = std::min(kMostTransfer, static_cast<size_t>(sectors) * 512);
    // Whole sectors only.
    m_maxTransfer =
        std::max<size_t>(kTarnSectorSize, m_maxTransfer / kTarnSectorSize * kTarnSectorSize);
}

ScsiReply SgIoTransport::Execute(const mmc::Cdb& cdb, void* data, size_t size,
                                 unsigned timeoutMilliseconds) {
    uint8_t sense[64] = {};
    sg_io_hdr_t io;
    std::memset(&io, 0, sizeof io);
    io.interface_id = 'S';
    io.cmdp = const_cast<unsigned char*>(cdb.bytes.data());
    io.cmd_len = cdb.length;
    io.dxfer_direction = size > 0 ? SG_DXFER_FROM_DEV : SG_DXFER_NONE;
    io.dxferp = data;
    io.dxfer_len = static_cast<unsigned>(size);
    io.sbp = sense;
    io.mx_sb_len = sizeof sense;
    io.timeout = timeoutMilliseconds;

    ScsiReply reply;
    int result;
    do {
        result = ::ioctl(m_fd, SG_IO, &io);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        reply.status = ScsiReply::Status::Failed;
        reply.error = errno;
        reply.detail = std::strerror(errno);
        return reply;
    }
    reply.transferred = size - std::min<size_t>(size, static_cast<size_t>(std::max(io.resid, 0)));
    if (io.host_status == kHostTimeOut || (io.driver_status & 0x0F) == kDriverTimeOut) {
        reply.status = ScsiReply::Status::TimedOut;
        return reply;
    }
    if (io.masked_status == kCheckCondition || io.sb_len_wr > 0) {
        reply.status = ScsiReply::Status::CheckCondition;
        reply.sense = mmc::DecodeSense(sense, io.sb_len_wr);
        return reply;
    }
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
    return ::ioctl(fd, SG_GET_VERSION_NUM, &version) == 0 && version >= 30000;
}
