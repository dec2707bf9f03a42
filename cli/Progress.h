#pragma once
// A one-line progress bar on standard error: bytes, rate, time left.

#include <chrono>
#include <cstdint>
#include <string>

namespace tool {

class Progress {
public:
    // Draws nothing unless shown; total is the number of bytes the work will take.
    Progress(bool shown, uint64_t total);
    // Ends the bar's line.
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    // Redraws with done bytes of the total while working on item; at most five times a second
    // unless forced.
    void Update(const std::string& item, uint64_t done, bool force = false);

private:
    using Clock = std::chrono::steady_clock;
    bool m_shown;
    bool m_tty;
    uint64_t m_total;
    Clock::time_point m_start;
    Clock::time_point m_last{};
    bool m_drawn = false;
};

}  // namespace tool
