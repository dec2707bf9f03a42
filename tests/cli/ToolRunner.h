#pragma once
// Runs the built tempvmgi as a user would, capturing what it prints and how it ends.

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

struct ToolResult {
    int status = -1;  // exit status, or 128 + signal
    std::string out;
    std::string err;
};

// A started run: its process and the read ends of its output pipes.
struct ToolProcess {
    pid_t pid = -1;
    int out = -1;
    int err = -1;
};

// Starts argv[0] (looked up on PATH) with its output going to pipes and no input.
inline ToolProcess SpawnProgram(std::vector<std::string> all) {
    ToolProcess process;
    int outPipe[2], errPipe[2];
    if (all.empty() || ::pipe2(outPipe, O_CLOEXEC) != 0)
        return process;
    if (::pipe2(errPipe, O_CLOEXEC) != 0) {
        ::close(outPipe[0]);
        ::close(outPipe[1]);
        return process;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);

    std::vector<char*> argv;
    for (std::string& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    if (spawned != 0) {
        ::close(outPipe[0]);
        ::close(errPipe[0]);
        return process;
    }
    process.pid = pid;
    process.out = outPipe[0];
    process.err = errPipe[0];
    return process;
}

// Starts the built tool with args.
inline ToolProcess SpawnTool(const std::vector<std::string>& args) {
    std::vector<std::string> all{TEMPVMGI_TOOL_PATH};
    all.insert(all.end(), args.begin(), args.end());
    return SpawnProgram(std::move(all));
}

// Collects everything the process prints and waits for its end.
inline ToolResult FinishTool(ToolProcess process) {
    ToolResult result;
    if (process.pid < 0)
        return result;
    pollfd fds[2] = {{process.out, POLLIN, 0}, {process.err, POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open = 2;
    char buffer[65536];
    while (open > 0 && ::poll(fds, 2, -1) >= 0) {
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<size_t>(n));
            } else {
                fds[i].fd = -1;
                --open;
            }
        }
    }
    int wstatus = 0;
    ::waitpid(process.pid, &wstatus, 0);
    result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    ::close(process.out);
    ::close(process.err);
    return result;
}

inline ToolResult RunTool(const std::vector<std::string>& args) {
    return FinishTool(SpawnTool(args));
}

#ifdef TEMPVMGI_PLUGIN_PATH
// Runs the tool with the plug-in this build made, not one installed on the machine.
inline ToolResult RunWithPlugin(std::vector<std::string> args) {
    args.push_back("--plugin");
    args.push_back(TEMPVMGI_PLUGIN_PATH);
    return RunTool(args);
}
#endif

// Runs another program (argv[0] looked up on PATH) and collects what it prints.
inline ToolResult RunProgram(const std::vector<std::string>& argv) {
    return FinishTool(SpawnProgram(argv));
}
