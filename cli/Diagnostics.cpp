/*
 * Writes the tool's messages to standard error and turns a caught exception into a sentence and an
 * exit status. DescribeFailure() does the mapping without output; ReportFailure() prints its
 * result and lets an interruption end the process by its signal. Quiet mode silences warnings and
 * reports but not errors.
 */
#include "cli/Diagnostics.h"

#include <syslog.h>

#include <cstdio>
#include <new>

#include "cli/Interrupt.h"
#include "cli/StandardOutput.h"
#include "cli/Verbosity.h"
#include "mount/FuseMount.h"

namespace tool {

namespace {

// Goes from false to true once, in InBackground(); the Problems() sink reads it at each line, so a
// sink made earlier follows the change.
bool g_inBackground = false;

}  // namespace

// Standard output is flushed first so that the message appears after the output that came before
// it.
void PrintError(const std::string& message) {
    FlushStandardOutput();
    std::fprintf(stderr, "tempvmgi: %s\n", message.c_str());
}

void PrintReport(const std::string& report) {
    // The line after it, an error, names the file the report is in.
    if (Quiet())
        return;
    std::string text = report;
    if (!text.empty() && text.back() == '\n')
        text.pop_back();  // PrintError ends the line
    // Only an ASCII capital is lowered, whatever the locale: "Unreadable sectors" becomes
    // "unreadable sectors" after the prefix.
    if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z')
        text[0] = static_cast<char>(text[0] - 'A' + 'a');
    PrintError(text);
}

void PrintWarning(const std::string& message) {
    if (Quiet())
        return;
    FlushStandardOutput();
    std::fprintf(stderr, "tempvmgi: warning: %s\n", message.c_str());
}

WarningSink Warnings() {
    return PrintWarning;
}

void InBackground() {
    ::openlog("tempvmgi", LOG_PID, LOG_USER);
    g_inBackground = true;
}

WarningSink Problems() {
    return [](const std::string& line) {
        std::fprintf(stderr, "tempvmgi: %s\n", line.c_str());
        if (g_inBackground)
            ::syslog(LOG_ERR, "%s", line.c_str());
    };
}

// The failure must hold an exception, since rethrowing a null pointer is undefined. ToolError and
// bad_alloc derive from std::exception, so their handlers have to stand before the last one, or
// the status a ToolError carries would be lost.
FailureReport DescribeFailure(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const ToolError& e) {
        return {e.what(), e.Status()};
    } catch (const NoRecordingError& e) {
        return {e.what(), kExitNoRecording};
    } catch (const mount::MountError& e) {
        return {e.what(), e.BadOptions() ? kExitUsage : kExitError};
    } catch (const Interrupted& e) {
        return {"interrupted" +
                    (e.unfinished.empty() ? std::string()
                                          : "; removed the unfinished " + e.unfinished) +
                    (e.next.empty() ? std::string() : "; " + e.next),
                kExitError};
    } catch (const std::bad_alloc&) {
        return {"out of memory", kExitError};
    } catch (const std::exception& e) {
        // The host's sentences for the user: a medium, mapfile or plug-in that cannot be used,
        // a tree not to follow, a file that cannot be read.
        return {e.what(), kExitError};
    }
}

int ReportFailure(std::exception_ptr failure) {
    const FailureReport report = DescribeFailure(failure);
    PrintError(report.message);
    try {
        // Rethrown a second time only to reach the signal number, which FailureReport does not
        // carry. The message is already printed by then, and other failures fall through to their
        // status.
        std::rethrow_exception(failure);
    } catch (const Interrupted& e) {
        EndBySignal(e.signal);
    } catch (...) {
    }
    return report.status;
}

}  // namespace tool
