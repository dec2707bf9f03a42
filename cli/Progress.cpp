#include "cli/Progress.h"

#include <unistd.h>

#include <cstdio>

#include "cli/Format.h"

namespace tool {

Progress::Progress(bool shown, uint64_t total)
    : m_shown(shown), m_tty(::isatty(STDERR_FILENO) != 0), m_total(total), m_start(Clock::now()) {}

Progress::~Progress() {
    if (m_drawn)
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
    constexpr int kBar = 24;
    const double part = m_total > 0 ? static_cast<double>(done) / m_total : 1.0;
    const int filled = static_cast<int>(part * kBar);
    std::string bar(static_cast<size_t>(filled), '#');
    bar.append(static_cast<size_t>(kBar - filled), '-');
    std::string left = "--:--";
    if (rate > 0) {
        const auto remaining = static_cast<uint64_t>((m_total - done) / rate);
        char text[32];
        std::snprintf(text, sizeof text, "%u:%02u", static_cast<unsigned>(remaining / 60),
                      static_cast<unsigned>(remaining % 60));
        left = text;
    }
    std::fprintf(stderr, "%s%-14s [%s] %3d%%  %s / %s  %s/s  %s left", m_tty ? "\r\033[K" : "\r",
                 item.c_str(), bar.c_str(), static_cast<int>(part * 100), FormatBytes(done).c_str(),
                 FormatBytes(m_total).c_str(), FormatBytes(static_cast<uint64_t>(rate)).c_str(),
                 left.c_str());
    std::fflush(stderr);
    m_drawn = true;
}

}  // namespace tool
