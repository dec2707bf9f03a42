#pragma once
// Another program run by ours: spawned with an argument vector, never through a shell, so that
// no argument (a label, a path the user gave) is parsed again; then waited for, with a stop flag
// polled meanwhile. Its standard output and error are ours.

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

struct ProcessSettings {
    // The program (found on PATH) and its arguments: args[0] is both its name and argv[0].
    std::vector<std::string> args;
    // Where it runs; empty: where we do.
    std::string folder;
    // Standard input from /dev/null rather than ours.
    bool inputFromNull = false;
    // Standard output and error into this file (made, or emptied) rather than ours; empty: ours.
    std::string outputTo;
};

// How the program ended.
struct ProcessEnd {
    // stop() turned true and the program was sent SIGTERM; status says how it ended then.
    bool stopped = false;
    int status = 0;  // as waitpid gives it

    bool Exited() const;
    int ExitStatus() const;  // Exited(): the program's exit status
    bool Signalled() const;
    int Signal() const;  // Signalled(): the signal that ended it
};

// The program could not be started (posix_spawnp failed: ENOENT when no folder of PATH holds it)
// or waited for. What() is "cannot run PROGRAM: REASON" or "cannot wait for PROGRAM: REASON".
class ProcessError : public std::runtime_error {
public:
    enum class Step { Start, Wait };
    ProcessError(Step step, const std::string& program, int error);
    Step Failed() const { return m_step; }
    int Error() const { return m_error; }

private:
    Step m_step;
    int m_error;
};

// Runs the program and waits until it has ended. Without stop, simply waits; with it, asks stop()
// every 20 ms and, the first time it says true, sends the program SIGTERM and waits for it to end.
// Throws ProcessError; when waiting fails, the program is left running.
ProcessEnd RunProcess(const ProcessSettings& settings,
                      const std::function<bool()>& stop = std::function<bool()>());
