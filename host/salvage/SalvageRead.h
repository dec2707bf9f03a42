#pragma once
// The salvage loop: the one read of a file of the plug-in's tree that may go on past sectors the
// medium cannot deliver. A byte range of the file is read through its handle (ReadAt); a read
// that fails on a sector of the medium (IsSectorFailure) may be given up on for the rest of
// that sector, and behind a sector given up on the read goes one sector at a time until a read
// succeeds, so that a bad area costs one failed read per sector rather than one per chunk. Which
// failures may be given up on (never one of a disc that was changed or taken out) and the
// sentence for a failure are decided here, once. The tool's
// file reads (extract, cat, iso's extraction, the information files), the mount and the title
// stream read through it; what becomes of the bytes given up on is theirs to say.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/io/HostError.h"
#include "host/medium/HostBlockAccess.h"
#include "host/tree/ReadAt.h"
#include "host/tree/TreeWalk.h"

// A file of the disc that could not be opened or read; the message names the file, and for a
// failed read the sector and the reason.
class FileReadError : public HostError {
public:
    // sectorLost: the medium could not deliver a sector of the file, which a read that gives up
    // on such sectors (SalvageOptions::unreadable) would have gone on past.
    explicit FileReadError(const std::string& what, bool sectorLost = false)
        : HostError(what), m_sectorLost(sectorLost) {}
    bool SectorLost() const { return m_sectorLost; }

private:
    bool m_sectorLost;
};

// A new handle on the file at its start. Throws FileReadError naming the file when the plug-in
// gives none or it cannot seek.
TarnPtr<ITarnFileSystemFileHandle> OpenAtStart(const TreeNode& node);

// What a read does where the medium cannot deliver a sector of the file.
enum class Unreadable {
    Fail,     // the read ends there
    Zeros,    // the rest of the sector reads as zeros; the read goes on behind it
    LeaveOut  // the rest of the sector is left out of the buffer, the bytes behind it following
              // those before; the read goes on behind it
};

struct SalvageOptions {
    Unreadable unreadable = Unreadable::Fail;
    // Told of the bytes [first, end) of the file given up on, with what the medium said of the
    // failed read ("sense 03/11/00 (unrecovered read error)", "the sector is marked
    // unreadable"): at most the rest of one sector a call, in the order of the file. May be
    // empty.
    std::function<void(uint64_t first, uint64_t end, const std::string& cause)> lost;
    // Told of each stretch of the buffer as it is filled (bytes read, or zeros), in order, so
    // that a caller sees progress through a bad area sector by sector. May be empty.
    std::function<void(const uint8_t* data, size_t size)> filled;
    // Asked before each read of the handle; true ends the read there. May be empty.
    std::function<bool()> stop;
};

// The read of the handle that ended a salvaging read before the end of its range.
struct SalvageFailure {
    ReadOutcome outcome = ReadOutcome::Failed;  // SeekFailed, or how the failed read ended
    uint64_t position = 0;                      // the byte of the file where
    uint32_t status = kTarnFSOk;                // the handle's status
    bool behindLost = false;  // the seek was to the bytes right behind a sector given up on
};

struct SalvageResult {
    uint64_t consumed = 0;   // bytes of the range read or given up on, from its start
    uint64_t delivered = 0;  // bytes put into the buffer: those consumed less those left out
    std::optional<SalvageFailure> failure;  // set when a read ended the range early
    bool stopped = false;                   // options.stop ended it early
};

class SalvageReader {
public:
    // Reads file through handle. handle, file and medium (whose last failure names the sector
    // that a host status is about) outlive the reader.
    SalvageReader(ITarnFileSystemFileHandle& handle, const TreeNode& file,
                  const HostBlockAccess& medium, SalvageOptions options = {});

    // Reads bytes [position, position + size) of the file into buffer, which has room for size
    // bytes. A failure that the options give up on costs the rest of its sector (at most to the
    // end of the range), and a read at or past the file's end is never given up on. Stops at
    // the first failure it does not give up on, with what came before it in the buffer. Whether
    // the last call ended in a bad area carries over to the next one that goes on behind it.
    SalvageResult Read(uint64_t position, uint8_t* buffer, uint64_t size);

    // The sentence for a failure of Read: "cannot read VIDEO_TS/VTS_01_1.VOB at sector 2010:
    // the sector is marked unreadable", "cannot seek to byte 4096 of VIDEO_TS/VTS_01_1.VOB on
    // the disc", "cannot seek past the unreadable sector of VIDEO_TS/VTS_01_1.VOB".
    std::string Describe(const SalvageFailure& failure) const;
    // Whether a reader that gives up on unreadable sectors would have gone on past the failure:
    // the medium, still there, could not deliver a sector of the file.
    bool SectorLost(const SalvageFailure& failure) const;

private:
    bool GivesUp(uint64_t position, uint32_t status) const;
    bool IsLostSector(uint64_t position, uint32_t status) const;
    // What the medium said of a failed read with the handle's status.
    std::string CauseOf(uint32_t status) const;

    ITarnFileSystemFileHandle& m_handle;
    const TreeNode& m_file;
    const HostBlockAccess& m_medium;
    SalvageOptions m_options;
    // The byte right behind the last sector given up on, while no read has succeeded since:
    // a read from there is a read through a bad area.
    std::optional<uint64_t> m_badAreaAt;
};

// Reads the whole file from its start in chunks of at most chunkBytes, through a handle of its
// own, handing what comes to options.filled as it comes (bytes read, and zeros or nothing for
// what options.unreadable gives up on). Returns false when options.stop ended the read. Throws
// FileReadError naming the file, the sector and the reason.
bool ReadFile(const HostBlockAccess& medium, const TreeNode& node, size_t chunkBytes,
              const SalvageOptions& options);

// The buffers a read of a whole file fills, for a caller that hands them on (to a writer
// thread) rather than copy what they hold: take() gives the buffer for the next chunk, as large
// as the chunk may be (at least one byte); give() gets it back cut to the bytes the chunk holds,
// before the read goes on or ends.
struct ChunkBuffers {
    std::function<std::vector<uint8_t>()> take;
    std::function<void(std::vector<uint8_t>&&)> give;
};

// ReadFile with the chunks read into buffers of the caller's.
bool ReadFile(const HostBlockAccess& medium, const TreeNode& node, const ChunkBuffers& buffers,
              const SalvageOptions& options);
