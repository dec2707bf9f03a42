/*
 * Keeps one message level for the whole process and filters what goes to standard error through
 * it. ApplyVerbosity turns the parsed flags into that level, and the print functions look it up at
 * each call, so it has to run before the first message that should obey the flags. Details offers
 * the verbose filter to library code as a sink.
 */
#include "cli/Verbosity.h"

#include <cstdio>

#include "cli/Format.h"
#include "cli/Progress.h"
#include "cli/StandardOutput.h"

namespace tool {

namespace {

Verbosity g_verbosity = Verbosity::Normal;

}  // namespace

Verbosity CurrentVerbosity() {
    return g_verbosity;
}

void SetVerbosity(Verbosity verbosity) {
    g_verbosity = verbosity;
}

void AddVerbosityOptions(CLI::App& command) {
    CLI::Option* quiet = command.add_flag(
        "-q,--quiet",
        "Print nothing on standard error but errors: no progress, summary, warning or next step");
    CLI::Option* verbose = command.add_flag(
        "-v,--verbose",
        "Also print on standard error what the search for the record read and found, and every "
        "read retried or sector given up on");
    quiet->group(kOutputGroup)->excludes(verbose);
    verbose->group(kOutputGroup)->excludes(quiet);
}

void ApplyVerbosity(const CLI::App& command) {
    // The command must have been through AddVerbosityOptions: CLI11 throws when asked to count an
    // option it does not have.
    SetVerbosity(command.count("--quiet") != 0     ? Verbosity::Quiet
                 : command.count("--verbose") != 0 ? Verbosity::Verbose
                                                   : Verbosity::Normal);
}

void PrintNote(const std::string& message) {
    if (Quiet())
        return;
    FlushStandardOutput();
    std::fprintf(stderr, "tempvmgi: %s\n", message.c_str());
}

void PrintDetail(const std::string& message) {
    if (!Verbose())
        return;
    FlushStandardOutput();
    EndProgressLine();
    std::fprintf(stderr, "tempvmgi: %s\n", message.c_str());
}

WarningSink Details() {
    if (!Verbose())
        return {};
    return PrintDetail;
}

std::string GivenUpText(const TreeNode& file, uint64_t first, uint64_t end, const std::string& how,
                        const std::string& cause) {
    // end is exclusive and must be greater than first: 10240 and 12288 print as 10240-12287.
    std::string text =
        file.path + ": bytes " + std::to_string(first) + "-" + std::to_string(end - 1);
    // The offsets count from the start of the file: with 2048-byte sectors and a file that starts
    // at sector 2005, byte 10240 lies in sector 2005 + 5 = 2010.
    if (file.startSector != kTarnNoSector)
        text += " (" +
                SectorRange(file.startSector + first / kTarnSectorSize,
                            file.startSector + (end - 1) / kTarnSectorSize) +
                ")";
    return text + " given up on, " + how + ": " + cause;
}

}  // namespace tool
