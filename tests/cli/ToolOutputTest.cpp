// The tool's standard output when writing there fails: a full disk (/dev/full), a standard
// output that was closed, a pipe whose reader has gone. Every command that prints ends with
// status 1 and one message; none leaves half an output behind a status of 0.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

#include "tests/cli/ToolRunner.h"
#include "tests/host/TempImage.h"
#include "tests/support/RecorderDisc.h"

namespace {

// Where the tool's standard output goes.
enum class Stdout {
    Full,         // /dev/full: every write fails with ENOSPC
    Closed,       // no descriptor 1 at all
    ClosedPipe,   // a pipe whose read end is closed, SIGPIPE as a shell leaves it
    IgnoredPipe,  // the same with SIGPIPE ignored, as some parents start their children
};

struct Ending {
    int status = -1;  // exit status, or 128 + signal
    std::string err;
};

// Runs the built tool with standard output as asked and standard error collected; the commands
// that read a disc get the built plug-in.
Ending RunWithStdout(std::vector<std::string> args, Stdout out) {
    if (args[0] != "help") {
        args.push_back("--plugin");
        args.push_back(TEMPVMGI_PLUGIN_PATH);
    }
    args.insert(args.begin(), TEMPVMGI_TOOL_PATH);
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    int errPipe[2], outPipe[2] = {-1, -1};
    if (::pipe2(errPipe, O_CLOEXEC) != 0)
        return {};
    if (out == Stdout::ClosedPipe || out == Stdout::IgnoredPipe) {
        if (::pipe2(outPipe, O_CLOEXEC) != 0)
            return {};
        // The reader is gone before the tool starts: closed after the start, the tool could
        // write before it is.
        ::close(outPipe[0]);
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    switch (out) {
        case Stdout::Full:
            posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/full", O_WRONLY, 0);
            break;
        case Stdout::Closed:
            posix_spawn_file_actions_addclose(&actions, STDOUT_FILENO);
            break;
        case Stdout::ClosedPipe:
        case Stdout::IgnoredPipe:
            posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
            break;
    }
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    if (out != Stdout::IgnoredPipe) {
        posix_spawnattr_setsigdefault(&attributes, &pipeSignal);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    }
    // An ignored signal stays ignored in the child.
    struct sigaction previous {};
    struct sigaction ignore {};
    ignore.sa_handler = out == Stdout::IgnoredPipe ? SIG_IGN : SIG_DFL;
    ::sigaction(SIGPIPE, &ignore, &previous);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    ::sigaction(SIGPIPE, &previous, nullptr);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    ::close(errPipe[1]);
    if (outPipe[1] >= 0)
        ::close(outPipe[1]);
    Ending ending;
    if (spawned != 0) {
        ::close(errPipe[0]);
        return ending;
    }
    char buffer[4096];
    for (ssize_t n; (n = ::read(errPipe[0], buffer, sizeof buffer)) > 0;)
        ending.err.append(buffer, static_cast<size_t>(n));
    ::close(errPipe[0]);
    int wstatus = 0;
    ::waitpid(pid, &wstatus, 0);
    ending.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    return ending;
}

class ToolOutput : public ::testing::Test {
protected:
    void SetUp() override {
        image = folder.File("disc.img");
        ASSERT_TRUE(recorder::WriteImage(recorder::TwoTitleSets(), image));
    }
    TempFolder folder;
    std::string image;
};

// Each command that prints, to a full disk and to a closed standard output.
TEST_F(ToolOutput, AFailedWriteToStandardOutputEndsWithStatus1AndAMessage) {
    const std::vector<std::vector<std::string>> commands = {
        {"info", image},
        {"info", image, "--json"},
        {"ls", image},
        {"ls", image, "-l"},
        {"cat", image, "VIDEO_TS/VIDEO_TS.IFO"},  // synthesised, in memory
        {"cat", image, "VIDEO_TS/VTS_01_1.VOB"},  // read from the disc, 80 KiB
        {"help", "iso"},
    };
    const struct {
        Stdout out;
        const char* name;
        const char* message;
    } outputs[] = {
        {Stdout::Full, "/dev/full", "tempvmgi: standard output: No space left on device\n"},
        {Stdout::Closed, "closed", "tempvmgi: standard output: Bad file descriptor\n"},
        {Stdout::IgnoredPipe, "closed pipe, SIGPIPE ignored",
         "tempvmgi: standard output: Broken pipe\n"},
    };
    for (const auto& command : commands) {
        for (const auto& o : outputs) {
            SCOPED_TRACE(command[0] + " " + command.back() + " > " + o.name);
            const Ending e = RunWithStdout(command, o.out);
            EXPECT_EQ(e.status, 1);
            EXPECT_EQ(e.err, o.message);
        }
    }
}

// A reader that has gone (| head): the tool ends by SIGPIPE and says nothing, as cat(1) does.
TEST_F(ToolOutput, AClosedPipeEndsTheToolQuietlyBySigpipe) {
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"cat", image, "VIDEO_TS/VTS_01_1.VOB"},
          {"info", image, "--json"},
          {"ls", image}}) {
        SCOPED_TRACE(command[0]);
        const Ending e = RunWithStdout(command, Stdout::ClosedPipe);
        EXPECT_EQ(e.status, 128 + SIGPIPE);
        EXPECT_EQ(e.err, "");
    }
}

}  // namespace
