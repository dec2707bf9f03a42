#include "cli/ExtractCopy.h"

#include <fcntl.h>

#include <cerrno>
#include <optional>
#include <system_error>

#include "cli/AtomicFile.h"
#include "cli/Diagnostics.h"
#include "cli/Verbosity.h"
#include "host/io/BackgroundWriter.h"
#include "host/io/PosixIo.h"
#include "host/io/UniqueFd.h"
#include "host/salvage/SalvageRead.h"

namespace tool {

namespace {

// The disc is read straight into chunks of the writer's, which writes them as they stand: the
// tool itself copies no byte. With two chunks queued, one being written and one being read
// into, the reading runs up to three chunks (768 KiB) ahead of the writing. (Chunks of 1 MiB
// were no faster, and took 3 MiB more.)
constexpr size_t kChunkBytes = 256u << 10;
constexpr size_t kChunksQueued = 2;

// Writes the disc's file into out's temporary file, each chunk told to hash (when given) before
// the writer takes it. Returns false when stop() ended the copy. Throws ToolError for a write
// that failed, FileReadError for a read.
template <typename Advanced, typename Stop>
bool WriteFile(const HostBlockAccess& medium, const TreeNode& node, int folderFd, AtomicFile& out,
               const std::string& shown, FileLoss* zeroed, Sha256* hash, Advanced&& advanced,
               Stop&& stop) {
    const auto failed = [&](int error) {
        return ToolError("cannot write " + shown + ": " + Reason(error));
    };
    // The writer thread's own descriptor; out makes the file durable when it is committed.
    UniqueFd fd(::openat(folderFd, out.TempPath().c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd)
        throw failed(errno);
    try {
        BackgroundWriter writer(fd.Get(), kChunkBytes, kChunksQueued);
        ChunkBuffers buffers;
        buffers.take = [&] { return writer.Buffer(); };
        buffers.give = [&](std::vector<uint8_t>&& chunk) {
            if (hash != nullptr)
                hash->Update(chunk.data(), chunk.size());
            writer.Write(std::move(chunk));
        };
        SalvageOptions read;
        if (zeroed != nullptr) {
            read.unreadable = Unreadable::Zeros;
            read.lost = [zeroed, &node](uint64_t first, uint64_t end, const std::string& cause) {
                zeroed->Add(first, end, cause);
                if (Verbose())
                    PrintDetail(GivenUpText(node, first, end, "written as zeros", cause));
            };
        }
        read.filled = [&](const uint8_t*, size_t size) { advanced(size); };
        read.stop = stop;
        if (!ReadFile(medium, node, buffers, read))
            return false;
        writer.Flush();
    } catch (const std::system_error& e) {
        throw failed(e.code().value());
    }
    if (const int error = fd.Close(); error != 0)
        throw failed(error);
    return true;
}

}  // namespace

CopyResult CopyFiles(const HostBlockAccess& medium, ExtractPlan& plan, bool skipErrors, bool force,
                     bool checksums, Progress& progress, const InterruptGuard& interrupts) {
    Destination& destination = *plan.destination;
    CopyResult result;
    const auto stop = [&] { return interrupts.Signal() != 0; };
    for (const TreeNode& node : plan.tree) {
        if (node.folder) {
            destination.Folder(node.path);
            continue;
        }
        const std::string shown = destination.Shown(node.path);
        const auto [folderFd, name] = destination.Parent(node.path);
        if (plan.kept.count(node.path) != 0) {
            // Not written by this run: its checksum is of what the destination holds.
            if (!checksums)
                continue;
            progress.Update(node.name, result.bytes, true);
            const std::optional<Sha256::Digest> digest = DigestOfFile(folderFd, name, shown, stop);
            if (!digest)
                throw Interrupted{interrupts.Signal(), ""};
            result.checksums.push_back({node.path, *digest});
            continue;
        }
        AtomicFile out(folderFd, name, shown, "while it was being extracted");
        progress.Update(node.name, result.bytes, true);
        FileLoss zeroed{node, {}, {}};
        Sha256 hash;
        const bool complete = WriteFile(
            medium, node, folderFd, out, shown, skipErrors ? &zeroed : nullptr,
            checksums ? &hash : nullptr,
            [&](size_t size) {
                result.bytes += size;
                progress.Update(node.name, result.bytes);
            },
            stop);
        if (!complete || interrupts.Signal() != 0)
            throw Interrupted{interrupts.Signal(), shown};
        out.Commit(force);
        ++result.files;
        if (checksums)
            result.checksums.push_back({node.path, hash.Finish()});
        if (!zeroed.bytes.Empty())
            result.zeroed.push_back(std::move(zeroed));
    }
    return result;
}

}  // namespace tool
