#include "cli/Progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "cli/Format.h"
#include "cli/Verbosity.h"

namespace tool {

namespace {

constexpr size_t kWidestBar = 24;
constexpr size_t kNarrowestBar = 8;
constexpr size_t kItemWidth = 14;

// Whether the last thing on standard error is a bar's line that no newline ended yet; set and
// taken by any thread (the mount's report lines come from its threads).
std::atomic<bool> g_lineOpen{false};

std::string TimeLeft(uint64_t done, uint64_t total, double rate) {
    if (rate <= 0 || done > total)
        return "--:--";
    const auto remaining = static_cast<uint64_t>(static_cast<double>(total - done) / rate);
    char text[32];
    std::snprintf(text, sizeof text, "%u:%02u", static_cast<unsigned>(remaining / 60),
                  static_cast<unsigned>(remaining % 60));
    return text;
}

}  // namespace

unsigned ProgressColumns() {
    winsize size{};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    if (const char* columns = std::getenv("COLUMNS")) {
        char* end = nullptr;
        const long n = std::strtol(columns, &end, 10);
        if (end != columns && *end == 0 && n > 0 && n < 10000)
            return static_cast<unsigned>(n);
    }
    return 80;
}

std::string ProgressLine(unsigned columns, const std::string& item, uint64_t done, uint64_t total,
                         double bytesPerSecond) {
    const size_t width = columns > 1 ? columns - 1 : 1;
    const double part = total > 0 ? std::min(1.0, static_cast<double>(done) / total) : 1.0;
    char percent[8];
    std::snprintf(percent, sizeof percent, "%3d%%", static_cast<int>(part * 100));
    std::string name = item;
    name.resize(std::max(name.size(), kItemWidth), ' ');
    const std::string sizes = FormatBytes(done) + " / " + FormatBytes(total);
    const std::string rate = FormatBytes(static_cast<uint64_t>(bytesPerSecond)) + "/s";
    const std::string left = TimeLeft(done, total, bytesPerSecond) + " left";

    // From the richest line to the leanest: what matters least goes first.
    struct Shape {
        bool bar, sizes, rate, left;
    };
    const Shape shapes[] = {{true, true, true, true},    {true, true, false, true},
                            {true, false, false, true},  {true, false, false, false},
                            {false, true, false, false}, {false, false, false, false}};
    for (const Shape& s : shapes) {
        std::string tail = percent;
        if (s.sizes)
            tail += "  " + sizes;
        if (s.rate)
            tail += "  " + rate;
        if (s.left)
            tail += "  " + left;
        const size_t fixed = name.size() + 1 + tail.size() + (s.bar ? 3 : 0);
        if (fixed > width)
            continue;
        if (!s.bar)
            return name + " " + tail;
        const size_t barWidth = std::min(kWidestBar, width - fixed);
        if (barWidth < kNarrowestBar)
            continue;
        const auto filled = static_cast<size_t>(part * static_cast<double>(barWidth));
        return name + " [" + std::string(filled, '#') + std::string(barWidth - filled, '-') + "] " +
               tail;
    }
    // Not even the item and the percentage fit: the percentage alone, cut if need be.
    return std::string(percent).substr(0, width);
}

Progress::Progress(bool shown, uint64_t total)
    : m_shown(shown && !Quiet()),
      m_tty(::isatty(STDERR_FILENO) != 0),
      m_total(total),
      m_start(Clock::now()) {}

Progress::~Progress() {
    if (m_drawn && g_lineOpen.exchange(false))
        std::fputc('\n', stderr);
}

void EndProgressLine() {
    if (g_lineOpen.exchange(false))
        std::fputc('\n', stderr);
}

void Progress::Update(const std::string& item, uint64_t done, bool force) {
    if (!m_shown)
        return;
    const auto now = Clock::now();
    if (!force && m_drawn && now - m_last < std::chrono::milliseconds(200))
        return;
    m_last = now;
    const double seconds = std::chrono::duration<double>(now - m_start).count();
    const double rate = seconds > 0.001 ? static_cast<double>(done) / seconds : 0.0;
    // On a terminal the line is cleared first, so that a shorter line leaves nothing behind.
    std::fprintf(stderr, "%s%s", m_tty ? "\r\033[K" : "\r",
                 ProgressLine(ProgressColumns(), item, done, m_total, rate).c_str());
    std::fflush(stderr);
    m_drawn = true;
    g_lineOpen = true;
}

void Progress::Finish(const std::string& summary, uint64_t done) {
    // Work that ends off its estimate (an image smaller or larger than foreseen) ends the bar
    // complete all the same.
    Complete("done");
    if (Quiet())
        return;
    const double seconds = std::chrono::duration<double>(Clock::now() - m_start).count();
    const double rate = seconds > 0.001 ? static_cast<double>(done) / seconds : 0.0;
    std::fflush(stdout);
    // Short runs to the hundredth, so that a quick one does not read as taking no time.
    std::fprintf(stderr, "tempvmgi: %s in %.*f s (%s/s)\n", summary.c_str(), seconds < 10 ? 2 : 1,
                 seconds, FormatBytes(static_cast<uint64_t>(rate)).c_str());
    std::fflush(stderr);
}

void Progress::Complete(const std::string& item) {
    Update(item, m_total, true);
    if (m_drawn && g_lineOpen.exchange(false))
        std::fputc('\n', stderr);
    m_drawn = false;
    std::fflush(stderr);
}

void Progress::Break() {
    if (m_drawn) {
        std::fputc('\n', stderr);
        m_drawn = false;
    }
}

}  // namespace tool
