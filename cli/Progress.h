#pragma once
// A one-line progress bar on standard error (bytes, rate, time left) fitted to the terminal's
// width, and the one-line summary of the work, which is said with or without the bar.

#include <chrono>
#include <cstdint>
#include <string>

namespace tool {

class Progress {
public:
    // Draws nothing unless shown, and nothing at all when the run is quiet; total is the number
    // of bytes the work will take.
    Progress(bool shown, uint64_t total);
    // Ends the bar's line when Finish did not.
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    // Redraws with done bytes of the total while working on item; at most five times a second
    // unless forced.
    void Update(const std::string& item, uint64_t done, bool force = false);

    // Draws the bar complete, ends its line and prints "tempvmgi: SUMMARY in T s (RATE/s)" as
    // one line on standard error, bar or not, unless the run is quiet.
    void Finish(const std::string& summary, uint64_t done);

    // Draws the bar's final frame, the whole total done, and ends its line; for work that says
    // its summary in its own words.
    void Complete(const std::string& item);

    // Ends the bar's line, when it is drawn, so that a message can stand on a line of its own;
    // the next Update draws the bar again below it.
    void Break();

private:
    using Clock = std::chrono::steady_clock;
    bool m_shown;
    bool m_tty;
    uint64_t m_total;
    Clock::time_point m_start;
    Clock::time_point m_last{};
    bool m_drawn = false;
};

// Ends the line of whatever bar is drawn, so that a line printed next stands below it; the
// bar's next Update draws it again.
void EndProgressLine();

// The width the bar must fit: the terminal's columns (TIOCGWINSZ on standard error), else a
// positive COLUMNS, else 80.
unsigned ProgressColumns();

// The bar's line for a width of columns, without the carriage return: as much of "ITEM [####--]
// 42%  DONE / TOTAL  RATE/s  M:SS left" as fits in columns - 1 characters, the last column left
// free so that no terminal wraps the line.
std::string ProgressLine(unsigned columns, const std::string& item, uint64_t done, uint64_t total,
                         double bytesPerSecond);

}  // namespace tool
