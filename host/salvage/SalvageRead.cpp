/*
 * Reads a file of the disc through its handle and decides at each failed read whether to go on
 * behind the sector. ReadFile takes a buffer per chunk, has SalvageReader::Read fill it, gives it
 * back and turns a remaining failure into a FileReadError. One reader serves the whole file,
 * because m_badAreaAt carries a bad area from one chunk into the next. Causes are drawn from the
 * medium's last failure, so they are asked for before the next read.
 */
#include "host/salvage/SalvageRead.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "host/medium/ReadFailure.h"

namespace {

// Bytes from position to the end of its sector.
uint64_t RestOfSector(uint64_t position) {
    // Never 0: on a boundary it is the whole sector, so giving up always moves the read on. With
    // 2048-byte sectors, 10240 gives 2048 and 11000 gives 1288.
    return kTarnSectorSize - position % kTarnSectorSize;
}

}  // namespace

TarnPtr<ITarnFileSystemFileHandle> OpenAtStart(const TreeNode& node) {
    uint32_t status = kTarnFSOk;
    TarnPtr<ITarnFileSystemFileHandle> handle = OpenHandle(*node.entry, &status);
    if (handle == nullptr)
        throw FileReadError("cannot open " + node.path + " on the disc (status " +
                            std::to_string(status) + ")");
    if (handle->Seek(0, kTarnFSSeekSet) != 0)
        throw FileReadError("cannot seek to the start of " + node.path + " on the disc");
    return handle;
}

SalvageReader::SalvageReader(ITarnFileSystemFileHandle& handle, const TreeNode& file,
                             const HostBlockAccess& medium, SalvageOptions options)
    : m_handle(handle), m_file(file), m_medium(medium), m_options(std::move(options)) {}

bool SalvageReader::IsLostSector(uint64_t position, uint32_t status) const {
    // A disc that was changed or taken out has no bad sectors: every read after it fails, and
    // zeros for the rest of the copy would pass for what the disc holds.
    if (HostBlockAccess::IsHostStatus(status) &&
        m_medium.LastFailure().medium != SectorFailure::Medium::Present)
        return false;
    return position < m_file.size && IsSectorFailure(status);
}

bool SalvageReader::GivesUp(uint64_t position, uint32_t status) const {
    // SectorLost asks the same question without the option, so that a caller reading with Fail
    // still learns that the failure was a lost sector.
    return m_options.unreadable != Unreadable::Fail && IsLostSector(position, status);
}

bool SalvageReader::SectorLost(const SalvageFailure& failure) const {
    return failure.outcome != ReadOutcome::SeekFailed &&
           IsLostSector(failure.position, failure.status);
}

std::string SalvageReader::CauseOf(uint32_t status) const {
    // For our host's own statuses the medium's last failure is this read's.
    if (HostBlockAccess::IsHostStatus(status))
        return FailureCause(m_medium.LastFailure());
    return ReadStatusReason(m_medium, status);
}

SalvageResult SalvageReader::Read(uint64_t position, uint8_t* buffer, uint64_t size) {
    SalvageResult result;
    while (result.consumed < size) {
        if (m_options.stop && m_options.stop()) {
            result.stopped = true;
            return result;
        }
        // The place in the file follows consumed, the place in the buffer follows delivered. They
        // differ once LeaveOut has dropped bytes: after 2048 of them, the byte at position + 4096
        // lands at buffer + 2048.
        const uint64_t at = position + result.consumed;
        const uint64_t left = size - result.consumed;
        const bool inBadArea = m_badAreaAt == at;
        // Directly behind a lost sector only the rest of one sector is asked for. If 10240-14335
        // is bad in a 65536-byte range, the first read brings 10240 bytes and fails, a one-sector
        // read at 12288 fails, one at 14336 succeeds, and the remaining 49152 bytes are asked for
        // at once.
        const uint64_t step = inBadArea ? std::min(RestOfSector(at), left) : left;
        uint8_t* into = buffer + result.delivered;
        const ReadResult got = ReadAt(m_handle, at, into, step);
        // A failed read may have brought bytes before it failed; they are counted first, so that
        // failedAt lies behind them.
        result.consumed += got.bytes;
        result.delivered += got.bytes;
        if (got.bytes > 0 && m_options.filled)
            m_options.filled(into, static_cast<size_t>(got.bytes));
        if (got.outcome == ReadOutcome::Complete) {
            m_badAreaAt.reset();
            continue;
        }
        const uint64_t failedAt = at + got.bytes;
        if (got.outcome == ReadOutcome::SeekFailed || !GivesUp(failedAt, got.status)) {
            result.failure = SalvageFailure{got.outcome, failedAt, got.status,
                                            got.outcome == ReadOutcome::SeekFailed && inBadArea};
            return result;
        }
        // Cut at the end of the range, since the buffer has no room beyond it. With a range ending
        // at 11000 and a failure at 10240, 760 bytes are lost, and a next call from 11000 starts
        // with the 1288 left of that sector.
        const uint64_t lost = std::min(RestOfSector(failedAt), size - result.consumed);
        result.consumed += lost;
        if (m_options.unreadable == Unreadable::Zeros) {
            uint8_t* zeros = buffer + result.delivered;
            std::memset(zeros, 0, static_cast<size_t>(lost));
            result.delivered += lost;
            if (m_options.filled)
                m_options.filled(zeros, static_cast<size_t>(lost));
        }
        if (m_options.lost)
            m_options.lost(failedAt, failedAt + lost, CauseOf(got.status));
        // Set even when the range ends here, so that the next call, if it starts at this byte,
        // begins with a one-sector read.
        m_badAreaAt = failedAt + lost;
    }
    return result;
}

std::string SalvageReader::Describe(const SalvageFailure& failure) const {
    if (failure.outcome != ReadOutcome::SeekFailed)
        return DescribeReadFailure(m_medium, m_file, failure.position, failure.status);
    // The flag is set only for a failed seek, so this choice comes after the failed reads are
    // dealt with.
    if (failure.behindLost)
        return "cannot seek past the unreadable sector of " + m_file.path;
    return "cannot seek to byte " + std::to_string(failure.position) + " of " + m_file.path +
           " on the disc";
}

bool ReadFile(const HostBlockAccess& medium, const TreeNode& node, const ChunkBuffers& buffers,
              const SalvageOptions& options) {
    const TarnPtr<ITarnFileSystemFileHandle> handle = OpenAtStart(node);
    SalvageReader reader(*handle, node, medium, options);
    for (uint64_t position = 0; position < node.size;) {
        std::vector<uint8_t> chunk = buffers.take();
        // Taken from the buffer's actual size, so chunks may differ in size; an empty buffer would
        // leave position where it is.
        const uint64_t want = std::min<uint64_t>(chunk.size(), node.size - position);
        const SalvageResult got = reader.Read(position, chunk.data(), want);
        chunk.resize(static_cast<size_t>(got.delivered));
        // Given back before the failure is looked at, so that the caller also gets the bytes that
        // came before a throw or a stop.
        buffers.give(std::move(chunk));
        if (got.failure)
            throw FileReadError(reader.Describe(*got.failure), reader.SectorLost(*got.failure));
        if (got.stopped)
            return false;
        // Moves by consumed, not delivered: with LeaveOut, moving by delivered would read bytes
        // again that are already in a chunk.
        position += got.consumed;
    }
    return true;
}

bool ReadFile(const HostBlockAccess& medium, const TreeNode& node, size_t chunkBytes,
              const SalvageOptions& options) {
    // One buffer, no larger than the file: most information files are a few sectors.
    const size_t size = static_cast<size_t>(std::min<uint64_t>(chunkBytes, node.size));
    std::vector<uint8_t> buffer;
    ChunkBuffers buffers;
    buffers.take = [&] {
        // give brings the buffer back cut to the last chunk's bytes, so it is grown to full size
        // again here. For an empty file size is 0, but then the loop takes no buffer.
        buffer.resize(size);
        return std::move(buffer);
    };
    buffers.give = [&](std::vector<uint8_t>&& chunk) { buffer = std::move(chunk); };
    return ReadFile(medium, node, buffers, options);
}
