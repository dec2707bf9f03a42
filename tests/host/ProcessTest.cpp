// Another program run and waited for: its arguments reach it as given, it runs where it is told
// with the input it is given, how it ended is told apart, and a stop ends it.
#include "host/io/Process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <string>
#include <vector>

#include "host/io/UniqueFd.h"

namespace {

// A shell script as the program: the test's own way of checking what the program saw.
ProcessSettings Script(const std::string& script, const std::vector<std::string>& args = {}) {
    ProcessSettings settings;
    settings.args = {"sh", "-c", script, "sh"};
    settings.args.insert(settings.args.end(), args.begin(), args.end());
    return settings;
}

// Our standard input a pipe while it lives, so that the program's can be told from /dev/null.
class PipeAsInput {
public:
    PipeAsInput() : m_saved(::dup(STDIN_FILENO)) {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) == 0) {
            ::dup2(ends[0], STDIN_FILENO);
            ::close(ends[0]);
            m_writeEnd.Reset(ends[1]);
        }
    }
    ~PipeAsInput() { ::dup2(m_saved.Get(), STDIN_FILENO); }
    PipeAsInput(const PipeAsInput&) = delete;
    PipeAsInput& operator=(const PipeAsInput&) = delete;

private:
    UniqueFd m_saved;
    UniqueFd m_writeEnd;
};

TEST(Process, HowTheProgramEndedAndWhatItWasGiven) {
    const PipeAsInput input;
    struct Case {
        const char* name;
        ProcessSettings settings;
        bool exited;
        int status;  // exit status, or the signal
    } cases[] = {
        {"success", Script("exit 0"), true, 0},
        {"a failure's status", Script("exit 3"), true, 3},
        {"ended by a signal", Script("kill -KILL $$"), false, SIGKILL},
        // No shell parses the arguments: spaces, quotes and wildcards arrive as they were.
        {"arguments as given",
         Script(R"sh(test "$1" = "a b;*" && test "$2" = "'\$HOME'")sh", {"a b;*", "'$HOME'"}), true,
         0},
        {"the folder it runs in",
         [] {
             ProcessSettings s = Script(R"sh(test "$(pwd -P)" = /)sh");
             s.folder = "/";
             return s;
         }(),
         true, 0},
        {"input from /dev/null",
         [] {
             ProcessSettings s = Script(R"sh(test "$(readlink /proc/self/fd/0)" = /dev/null)sh");
             s.inputFromNull = true;
             return s;
         }(),
         true, 0},
        {"our input unless told",
         Script(R"sh(case "$(readlink /proc/self/fd/0)" in pipe:*) exit 0;; esac; exit 1)sh"), true,
         0},
    };
    for (const Case& c : cases) {
        const ProcessEnd end = RunProcess(c.settings);
        EXPECT_FALSE(end.stopped) << c.name;
        EXPECT_EQ(end.Exited(), c.exited) << c.name;
        EXPECT_EQ(end.Signalled(), !c.exited) << c.name;
        EXPECT_EQ(c.exited ? end.ExitStatus() : end.Signal(), c.status) << c.name;
        // Polling a stop that never comes ends the same way.
        const ProcessEnd polled = RunProcess(c.settings, [] { return false; });
        EXPECT_FALSE(polled.stopped) << c.name;
        EXPECT_EQ(polled.status, end.status) << c.name;
    }
}

TEST(Process, AStopEndsTheProgram) {
    int asked = 0;
    const auto start = std::chrono::steady_clock::now();
    const ProcessEnd end = RunProcess(Script("sleep 30"), [&asked] { return ++asked >= 3; });
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_TRUE(end.stopped);
    EXPECT_EQ(asked, 3) << "asked again after it said stop";
    ASSERT_TRUE(end.Signalled());
    EXPECT_EQ(end.Signal(), SIGTERM);
}

// The output file takes both streams, in the order written; its path is ours, not the folder's
// the program runs in, and what it held before is gone.
TEST(Process, OutputIntoAFile) {
    char folder[] = "/tmp/tempvmgi-process-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const std::string log = std::string(folder) + "/log";
    {
        const UniqueFd old(::open(log.c_str(), O_WRONLY | O_CREAT, 0644));
        ASSERT_EQ(::write(old.Get(), "an earlier run's long text\n", 27), 27);
    }
    ProcessSettings settings = Script("echo out; echo err >&2; echo more");
    settings.outputTo = log;
    settings.folder = "/";
    const ProcessEnd end = RunProcess(settings);
    EXPECT_TRUE(end.Exited() && end.ExitStatus() == 0);
    std::string text(64, '\0');
    {
        const UniqueFd in(::open(log.c_str(), O_RDONLY));
        text.resize(static_cast<size_t>(std::max<ssize_t>(::read(in.Get(), text.data(), 64), 0)));
    }
    EXPECT_EQ(text, "out\nerr\nmore\n");
    ::unlink(log.c_str());
    ::rmdir(folder);
}

TEST(Process, AProgramThatCannotStartIsAnErrorNamingIt) {
    ProcessSettings missing;
    missing.args = {"tempvmgi-no-such-program", "x"};
    ProcessSettings nowhere = Script("exit 0");
    nowhere.folder = "/nonexistent-folder-of-tempvmgi";
    for (const ProcessSettings& settings : {missing, nowhere}) {
        try {
            RunProcess(settings);
            ADD_FAILURE() << settings.args[0] << " ran";
        } catch (const ProcessError& e) {
            EXPECT_EQ(e.Failed(), ProcessError::Step::Start);
            EXPECT_EQ(e.Error(), ENOENT);
            EXPECT_EQ(std::string(e.what()),
                      "cannot run " + settings.args[0] + ": No such file or directory");
        }
    }
}

}  // namespace
