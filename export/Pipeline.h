#pragma once
// Work done on a thread of its own, a few items ahead of the caller that takes its results: a
// title's export reads and splits the program stream on one thread while the muxer writes what
// came before on the other. The two overlap, and the export runs at the pace of the slower half
// rather than of both in turn; on a drive, whose reads take longer than the remux of their
// bytes, at the drive's own speed.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

template <typename Item>
class Pipeline {
public:
    // Hands an item over, waiting while depth items wait to be taken; false when the taker has
    // gone, and the producer should return.
    using Put = std::function<bool(Item&&)>;

    // Runs produce(put) on a thread of its own until it returns or throws. Whatever it uses must
    // not be used elsewhere meanwhile.
    Pipeline(std::function<void(const Put&)> produce, size_t depth)
        : m_produce(std::move(produce)),
          m_depth(depth < 1 ? 1 : depth),
          m_thread([this] { Run(); }) {}

    // Stops the producer at its next put, and waits for it to return.
    ~Pipeline() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }
    Pipeline(const Pipeline&) = delete;
    Pipeline& operator=(const Pipeline&) = delete;

    // The next item, or none once the producer has returned. What it threw is thrown here,
    // after every item it put before.
    std::optional<Item> Take() {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [&] { return !m_items.empty() || m_ended; });
        if (!m_items.empty()) {
            std::optional<Item> item(std::move(m_items.front()));
            m_items.pop_front();
            lock.unlock();
            m_changed.notify_all();
            return item;
        }
        if (m_failure)
            std::rethrow_exception(std::exchange(m_failure, nullptr));
        return std::nullopt;
    }

private:
    void Run() {
        const Put put = [this](Item&& item) {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_changed.wait(lock, [&] { return m_stop || m_items.size() < m_depth; });
            if (m_stop)
                return false;
            m_items.push_back(std::move(item));
            lock.unlock();
            m_changed.notify_all();
            return true;
        };
        std::exception_ptr failure;
        try {
            m_produce(put);
        } catch (...) {
            failure = std::current_exception();
        }
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_failure = failure;
            m_ended = true;
        }
        m_changed.notify_all();
    }

    std::function<void(const Put&)> m_produce;
    const size_t m_depth;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Item> m_items;
    bool m_ended = false;
    bool m_stop = false;
    std::exception_ptr m_failure;
    std::thread m_thread;  // last: it starts once the rest is made
};
