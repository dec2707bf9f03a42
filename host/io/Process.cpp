/*
 * Spawns a program with its redirections and folder set up, waits for it, and returns its raw wait
 * status for ProcessEnd to interpret. RunProcess either blocks in waitpid or, given a stop
 * function, alternates between a waitpid that does not block and that function. SpawnActions ties
 * the spawn's file actions to a scope, so they are released when starting fails too.
 */
#include "host/io/Process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <thread>

#include "host/io/PosixIo.h"

extern char** environ;

namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(20);

// The file actions of a spawn, destroyed with the object.
class SpawnActions {
public:
    SpawnActions() { posix_spawn_file_actions_init(&m_actions); }
    ~SpawnActions() { posix_spawn_file_actions_destroy(&m_actions); }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
    posix_spawn_file_actions_t* Get() { return &m_actions; }

private:
    posix_spawn_file_actions_t m_actions;
};

}  // namespace

bool ProcessEnd::Exited() const {
    return WIFEXITED(status);
}

// Meaningful only if Exited() is true; for a program ended by a signal the status holds no exit
// code.
int ProcessEnd::ExitStatus() const {
    return WEXITSTATUS(status);
}

bool ProcessEnd::Signalled() const {
    return WIFSIGNALED(status);
}

int ProcessEnd::Signal() const {
    return WTERMSIG(status);
}

ProcessError::ProcessError(Step step, const std::string& program, int error)
    : std::runtime_error((step == Step::Start ? "cannot run " : "cannot wait for ") + program +
                         ": " + Reason(error)),
      m_step(step),
      m_error(error) {}

ProcessEnd RunProcess(const ProcessSettings& settings, const std::function<bool()>& stop) {
    const std::string program = settings.args.empty() ? std::string() : settings.args[0];
    if (settings.args.empty())
        throw ProcessError(ProcessError::Step::Start, program, EINVAL);
    // posix_spawnp wants char* without const, so argv points into this copy, which must stay
    // unchanged until the spawn returns.
    std::vector<std::string> args = settings.args;
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    SpawnActions actions;
    if (settings.inputFromNull)
        posix_spawn_file_actions_addopen(actions.Get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (!settings.outputTo.empty()) {
        // Opened before the change of folder: a relative path is ours.
        posix_spawn_file_actions_addopen(actions.Get(), STDOUT_FILENO, settings.outputTo.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // File actions run in the order they were added: standard error has to be duplicated after
        // standard output points to the file. Sharing one open file, the two also share an offset
        // and do not overwrite each other.
        posix_spawn_file_actions_adddup2(actions.Get(), STDOUT_FILENO, STDERR_FILENO);
    }
    if (!settings.folder.empty())
        posix_spawn_file_actions_addchdir_np(actions.Get(), settings.folder.c_str());
    pid_t pid = -1;
    // The error comes back as the result, not in errno.
    const int spawned = posix_spawnp(&pid, argv[0], actions.Get(), nullptr, argv.data(), environ);
    if (spawned != 0)
        throw ProcessError(ProcessError::Step::Start, program, spawned);

    ProcessEnd end;
    if (!stop) {
        while (::waitpid(pid, &end.status, 0) < 0) {
            if (errno != EINTR)
                throw ProcessError(ProcessError::Step::Wait, program, errno);
        }
        return end;
    }
    for (;;) {
        // Returns 0 while the program still runs, and then the loop goes on.
        const pid_t done = ::waitpid(pid, &end.status, WNOHANG);
        if (done == pid)
            return end;
        if (done < 0 && errno != EINTR)
            throw ProcessError(ProcessError::Step::Wait, program, errno);
        // Once the signal is sent, stop() is not asked again; the loop goes on until the program
        // has ended, so that it is reaped and its status known.
        if (!end.stopped && stop()) {
            ::kill(pid, SIGTERM);
            end.stopped = true;
        }
        std::this_thread::sleep_for(kPollInterval);
    }
}
