#pragma once
// Ctrl-C, SIGTERM and SIGHUP during a long copy: the handler only notes the signal; the copy
// loop sees it between chunks, removes its unfinished file and the program then ends by the
// same signal, so that a calling shell sees what happened. A signal that the program was started
// with ignored (SIGHUP under nohup) stays ignored.

#include <signal.h>

#include <csignal>
#include <string>

namespace tool {

// Thrown by a loop that stopped because of a signal.
struct Interrupted {
    int signal;
    std::string unfinished;  // the file that was removed, or empty
    std::string next =
        {};  // how to go on from here ("run the command again with --resume"), or empty
};

class InterruptGuard {
public:
    // Notes the signals from now on, each where its action is the default one.
    InterruptGuard();
    ~InterruptGuard();
    InterruptGuard(const InterruptGuard&) = delete;
    InterruptGuard& operator=(const InterruptGuard&) = delete;

    // The signal received since construction, or 0.
    int Signal() const;

private:
    static constexpr size_t kSignals = 3;  // SIGINT, SIGTERM, SIGHUP
    struct sigaction m_previous[kSignals];
    bool m_installed[kSignals];  // whether this guard replaced the action
};

// Ends the process by the signal, with its default action.
[[noreturn]] void EndBySignal(int signal);

}  // namespace tool
