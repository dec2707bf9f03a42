#include "cli/Interrupt.h"

#include <unistd.h>

#include <atomic>

namespace tool {

namespace {

// Atomic, not only volatile: the export's reading thread looks at it too. Lock-free, so that the
// handler may set it.
std::atomic<int> g_signal{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler stores into it");
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction g_previous[3];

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
    for (size_t i = 0; i < 3; ++i)
        sigaction(kSignals[i], &action, &g_previous[i]);
}

InterruptGuard::~InterruptGuard() {
    for (size_t i = 0; i < 3; ++i)
        sigaction(kSignals[i], &g_previous[i], nullptr);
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
