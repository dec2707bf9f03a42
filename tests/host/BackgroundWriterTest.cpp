// A file written on a thread of its own: every byte in order however the writes are cut, the
// offset the caller's after a flush, and a failed write reported, not lost.
#include "host/io/BackgroundWriter.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "tests/host/TempImage.h"

namespace {

std::vector<uint8_t> ReadAll(const std::string& path) {
    std::vector<uint8_t> bytes;
    const int fd = ::open(path.c_str(), O_RDONLY);
    uint8_t buffer[65536];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
        bytes.insert(bytes.end(), buffer, buffer + n);
    ::close(fd);
    return bytes;
}

TEST(BackgroundWriter, WritesEveryByteInOrderThenSeeksAsTheCallerSays) {
    TempFolder folder;
    std::mt19937 random(3);
    for (const size_t chunk : {4096, 65536}) {
        const std::string path = folder.File("out" + std::to_string(chunk));
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        std::vector<uint8_t> expected;
        {
            BackgroundWriter writer(fd, chunk, 2);
            // Pieces from a byte to several chunks long.
            for (int i = 0; i < 300; ++i) {
                std::vector<uint8_t> piece(random() % (3 * chunk) + 1);
                for (uint8_t& b : piece)
                    b = static_cast<uint8_t>(random());
                writer.Write(piece.data(), piece.size());
                expected.insert(expected.end(), piece.begin(), piece.end());
            }
            writer.Flush();
            // As the muxer does: back to the start to fill in a size, then on at the end.
            ASSERT_EQ(::lseek(fd, 4, SEEK_SET), 4);
            const uint8_t size[4] = {1, 2, 3, 4};
            writer.Write(size, 4);
            writer.Flush();
            std::copy(size, size + 4, expected.begin() + 4);
            ASSERT_EQ(::lseek(fd, 0, SEEK_END), static_cast<off_t>(expected.size()));
            writer.Write(size, 4);
            writer.Flush();
            expected.insert(expected.end(), size, size + 4);
        }
        ::close(fd);
        EXPECT_EQ(ReadAll(path), expected) << "chunks of " << chunk;
    }
}

TEST(BackgroundWriter, BuffersHandedOverAreWrittenInOrderAmongCopiesAndReused) {
    TempFolder folder;
    const std::string path = folder.File("out");
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    constexpr size_t kChunk = 4096;
    std::vector<uint8_t> expected;
    std::set<const uint8_t*> seen;  // the buffers handed out
    {
        BackgroundWriter writer(fd, kChunk, 2);
        std::mt19937 random(5);
        for (int i = 0; i < 200; ++i) {
            if (i % 3 == 0) {
                std::vector<uint8_t> piece(random() % (2 * kChunk) + 1);
                for (uint8_t& b : piece)
                    b = static_cast<uint8_t>(random());
                writer.Write(piece.data(), piece.size());
                expected.insert(expected.end(), piece.begin(), piece.end());
                continue;
            }
            std::vector<uint8_t> chunk = writer.Buffer();
            ASSERT_EQ(chunk.size(), kChunk);
            seen.insert(chunk.data());
            chunk.resize(random() % (kChunk + 1));  // an empty one too, now and then
            for (uint8_t& b : chunk)
                b = static_cast<uint8_t>(random());
            expected.insert(expected.end(), chunk.begin(), chunk.end());
            writer.Write(std::move(chunk));
        }
        writer.Flush();
    }
    ::close(fd);
    EXPECT_EQ(ReadAll(path), expected);
    // Two queued, one being written, one filled by copies, one in the caller's hands.
    EXPECT_LE(seen.size(), 5u) << "buffers written are not reused";
}

TEST(BackgroundWriter, AFailedWriteIsThrownByTheNextCall) {
    const int fd = ::open("/dev/full", O_WRONLY);
    ASSERT_GE(fd, 0);
    BackgroundWriter writer(fd, 4096, 2);
    const std::vector<uint8_t> bytes(64 << 10, 0x55);
    try {
        // The writes may still be taken while the first chunks are on their way; a flush
        // waits for them.
        writer.Write(bytes.data(), bytes.size());
        writer.Flush();
        FAIL() << "writing to /dev/full succeeded";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code().value(), ENOSPC);
    }
    EXPECT_THROW(writer.Write(bytes.data(), 1), std::system_error) << "the failure stays";
    EXPECT_THROW(writer.Write(writer.Buffer()), std::system_error) << "also for a buffer";
    ::close(fd);
}

}  // namespace
