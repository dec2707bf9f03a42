#include "cli/Interrupt.h"

#include <unistd.h>

#include <atomic>

namespace tool {

namespace {

// Atomic, not only volatile: the export's reading thread looks at it too. Lock-free, so that the
// handler may set it.
std::atomic<int> g_signal{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler stores into it");
constexpr int kHandled[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void NoteSignal(int signal) {
    g_signal = signal;
}

}  // namespace

InterruptGuard::InterruptGuard() {
    g_signal = 0;
    struct sigaction action {};
    action.sa_handler = NoteSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;  // reads and writes go on; the loop checks between chunks
    static_assert(sizeof kHandled / sizeof kHandled[0] == kSignals, "one action kept per signal");
    // Only over the default action: a signal that the program was started with ignored stays
    // ignored (nohup ignores SIGHUP so that a long rescue outlives its terminal), and one that a
    // guard further out handles is noted by that guard's handler already.
    for (size_t i = 0; i < kSignals; ++i)
        m_installed[i] = sigaction(kHandled[i], nullptr, &m_previous[i]) == 0 &&
                         (m_previous[i].sa_flags & SA_SIGINFO) == 0 &&
                         m_previous[i].sa_handler == SIG_DFL &&
                         sigaction(kHandled[i], &action, nullptr) == 0;
}

InterruptGuard::~InterruptGuard() {
    for (size_t i = 0; i < kSignals; ++i)
        if (m_installed[i])
            sigaction(kHandled[i], &m_previous[i], nullptr);
}

int InterruptGuard::Signal() const {
    return g_signal;
}

void EndBySignal(int signal) {
    std::signal(signal, SIG_DFL);
    std::raise(signal);
    _exit(128 + signal);
}

}  // namespace tool
