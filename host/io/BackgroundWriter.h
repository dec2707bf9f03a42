#pragma once
// A file written on a thread of its own: the caller's bytes are copied into chunks of a few
// hundred KiB and written from there, so that the writing (on a file system in the page cache
// mostly the kernel's copy and its allocation of pages) runs beside the work that makes the
// next bytes.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

class BackgroundWriter {
public:
    // Writes to fd at its offset. fd stays the caller's and must outlive the writer.
    explicit BackgroundWriter(int fd, size_t chunkBytes = 256 << 10, size_t chunks = 4);
    // Stops once the write under way has ended; what was queued and not written is dropped
    // (Flush first to keep it).
    ~BackgroundWriter();
    BackgroundWriter(const BackgroundWriter&) = delete;
    BackgroundWriter& operator=(const BackgroundWriter&) = delete;

    // Takes a copy of the bytes, waiting while chunks full chunks wait to be written. Throws
    // std::system_error for a write that failed before.
    void Write(const uint8_t* data, size_t size);
    // The same without the copy, for a caller that makes its bytes in a buffer of the
    // writer's: Buffer() gives one chunkBytes long (its bytes unspecified), and Write(buffer)
    // takes it back with as many bytes as it holds, to be written as it stands and then reused.
    // Both kinds of Write may be mixed; the bytes are written in the order they are handed
    // over.
    std::vector<uint8_t> Buffer();
    void Write(std::vector<uint8_t>&& chunk);
    // Returns once every byte taken is written, or throws std::system_error for the first
    // write that failed. The fd's offset is then the caller's to move.
    void Flush();

private:
    void Run();
    void Queue(std::unique_lock<std::mutex>& lock);  // hands m_filling to the thread
    // Waits for room in the queue; throws for a write that failed before.
    void WaitForRoom(std::unique_lock<std::mutex>& lock);

    const int m_fd;
    const size_t m_chunkBytes;
    const size_t m_chunks;
    std::vector<uint8_t> m_filling;  // the caller's alone
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::vector<uint8_t>> m_queue;   // full chunks, oldest first
    std::vector<std::vector<uint8_t>> m_spare;  // written chunks, for reuse
    bool m_writing = false;                     // the thread holds a chunk it took
    bool m_stop = false;
    int m_error = 0;       // errno of the first failed write
    std::thread m_thread;  // last: it starts once the rest is made
};
