/*
 * Hands a caller's bytes to one writing thread through a bounded queue of chunks. Bytes are copied
 * into m_filling or arrive as a whole chunk, go to the back of m_queue, are written by Run from
 * its front, and the emptied vectors return through m_spare. One mutex guards the queue, the
 * spares and the flags, and one condition variable announces every change to both sides. The first
 * write error sticks: later calls to Write and Flush throw it.
 */
#include "host/io/BackgroundWriter.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include "host/io/PosixIo.h"

BackgroundWriter::BackgroundWriter(int fd, size_t chunkBytes, size_t chunks)
    : m_fd(fd),
      m_chunkBytes(std::max<size_t>(chunkBytes, 4096)),
      m_chunks(std::max<size_t>(chunks, 1)),
      // Room for every chunk there can be (those queued, the one being written, the one being
      // filled and one the caller fills), so that the thread never allocates.
      m_spare([this] {
          std::vector<std::vector<uint8_t>> spare;
          spare.reserve(m_chunks + 3);
          return spare;
      }()),
      m_thread([this] { Run(); }) {}

BackgroundWriter::~BackgroundWriter() {
    {
        // Set under the lock, so that the thread cannot miss it between testing its condition and
        // going to sleep.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_changed.notify_all();
    m_thread.join();
}

void BackgroundWriter::WaitForRoom(std::unique_lock<std::mutex>& lock) {
    // An error ends the wait too, so that the caller gets the exception rather than waiting on a
    // failed file. With 4 chunks, a fifth waits until the thread takes one.
    m_changed.wait(lock, [&] { return m_error != 0 || m_queue.size() < m_chunks; });
    if (m_error != 0)
        throw std::system_error(m_error, std::generic_category());
}

// The caller holds the lock; waiting releases it meanwhile. If the wait throws, m_filling is still
// as it was.
void BackgroundWriter::Queue(std::unique_lock<std::mutex>& lock) {
    WaitForRoom(lock);
    m_queue.push_back(std::move(m_filling));
    if (!m_spare.empty()) {
        m_filling = std::move(m_spare.back());
        m_spare.pop_back();
    } else {
        m_filling = std::vector<uint8_t>();
    }
    // A reused chunk still holds bytes already written; clearing drops them and keeps the
    // capacity.
    m_filling.clear();
    m_changed.notify_all();
}

void BackgroundWriter::Write(const uint8_t* data, size_t size) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_error != 0)
            throw std::system_error(m_error, std::generic_category());
    }
    while (size > 0) {
        m_filling.reserve(m_chunkBytes);
        // With chunks of 262144 bytes and 262000 filled, 1000 new bytes split into 144 that
        // complete this chunk and 856 for the next.
        const size_t take = std::min(size, m_chunkBytes - m_filling.size());
        m_filling.insert(m_filling.end(), data, data + take);
        data += take;
        size -= take;
        if (m_filling.size() == m_chunkBytes) {
            std::unique_lock<std::mutex> lock(m_mutex);
            Queue(lock);
        }
    }
}

std::vector<uint8_t> BackgroundWriter::Buffer() {
    std::vector<uint8_t> chunk;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_spare.empty()) {
            chunk = std::move(m_spare.back());
            m_spare.pop_back();
        }
    }
    // A chunk written whole keeps its size: nothing to fill in then.
    chunk.resize(m_chunkBytes);
    return chunk;
}

void BackgroundWriter::Write(std::vector<uint8_t>&& chunk) {
    std::unique_lock<std::mutex> lock(m_mutex);
    // Bytes copied earlier must land first, so a partly filled chunk is queued ahead of this one.
    if (!m_filling.empty())
        Queue(lock);
    // Queue may just have taken the last free place, so room is needed again.
    WaitForRoom(lock);
    if (chunk.empty()) {
        m_spare.push_back(std::move(chunk));
        return;
    }
    m_queue.push_back(std::move(chunk));
    m_changed.notify_all();
}

void BackgroundWriter::Flush() {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!m_filling.empty())
        Queue(lock);
    // An empty queue is not enough: the thread takes a chunk out before writing it, and m_writing
    // covers that time.
    m_changed.wait(lock, [&] { return m_error != 0 || (m_queue.empty() && !m_writing); });
    if (m_error != 0)
        throw std::system_error(m_error, std::generic_category());
}

void BackgroundWriter::Run() {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [&] { return m_stop || !m_queue.empty(); });
        // Tested before the queue is looked at, which is why stopping drops what still waits
        // there.
        if (m_stop)
            return;
        std::vector<uint8_t> chunk = std::move(m_queue.front());
        m_queue.pop_front();
        m_writing = true;
        // The write runs without the lock, so the caller can queue more chunks meanwhile.
        lock.unlock();
        const int error = WriteAll(m_fd, chunk.data(), chunk.size());
        lock.lock();
        m_writing = false;
        if (error != 0 && m_error == 0)
            m_error = error;
        if (m_error != 0)
            m_queue.clear();  // nothing after a failed write lands
        m_spare.push_back(std::move(chunk));
        m_changed.notify_all();
    }
}
