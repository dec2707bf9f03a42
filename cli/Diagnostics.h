#pragma once
// How the tool speaks to the user when something is not as it should be: the "tempvmgi: "
// prefix, warnings, the lines of a mount serving in the background, and which exit status a
// failure ends the program with.

#include <exception>
#include <stdexcept>
#include <string>

#include "host/session/DiscSession.h"

namespace tool {

// Exit statuses.
constexpr int kExitOk = 0;
constexpr int kExitError = 1;
constexpr int kExitUsage = 2;
constexpr int kExitNoRecording = 3;
constexpr int kExitUnreadable = 4;  // extract/iso --skip-errors completed, some sectors as zeros

// A failure with its sentence for the user and the exit status that goes with it.
class ToolError : public std::runtime_error {
public:
    explicit ToolError(const std::string& what, int status = kExitError)
        : std::runtime_error(what), m_status(status) {}
    int Status() const { return m_status; }

private:
    int m_status;
};

// "tempvmgi: message" on standard error, after what standard output holds so far.
void PrintError(const std::string& message);
// A report written to a file (its heading a sentence, its last line ended) on standard error
// as the tool's own lines read: "tempvmgi: unreadable sectors, ..."; nothing when quiet.
void PrintReport(const std::string& report);
// "tempvmgi: warning: message" on standard error; nothing when quiet.
void PrintWarning(const std::string& message);
// The sink for warnings of library code.
WarningSink Warnings();

// From now on, lines of the Problems() sink go to the system log too (tempvmgi[PID]): the
// program serves in the background, where standard error leads nowhere.
void InBackground();
// The sink for problems met while serving (a mount's failed reads): PrintError, and the system
// log once InBackground() was called.
WarningSink Problems();

// Reports the failure that ended a command (call it while handling the exception) and returns
// the exit status for it. An interruption ends the process by its signal instead.
int ReportFailure(std::exception_ptr failure);

// What ReportFailure would say of a failure and the exit status it would give; for output that
// carries the failure itself (info --json). An interruption gives its message and status 1.
struct FailureReport {
    std::string message;
    int status;
};
FailureReport DescribeFailure(std::exception_ptr failure);

}  // namespace tool
