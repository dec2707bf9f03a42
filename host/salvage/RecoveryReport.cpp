/*
 * Turns a RecoveryReport into text and picks the names of files with zeroed bytes back out of such
 * text. ReportText writes a section for each list that has entries, with ZeroedLine wording one
 * line per range. ZeroedFiles cuts those lines at kBytesMark again, so the indent and the mark
 * must stay the same on both sides.
 */
#include "host/salvage/RecoveryReport.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "host/io/UniqueFd.h"
#include "host/medium/SectorText.h"

namespace {

// Marks a line of the zeroed section: "  PATH  bytes FIRST-LAST...".
constexpr const char* kBytesMark = "  bytes ";

// "VIDEO_TS/VTS_01_1.VOB  bytes 10240-14335  sectors 2010-2011: the sector is marked
// unreadable"; the sectors only for a file that lies on the disc, the causes (each once, in the
// order of the file) only where they are known.
std::string ZeroedLine(const FileLoss& loss, uint64_t first, uint64_t end) {
    const TreeNode& file = loss.file;
    // Ranges are half-open but printed with their last byte: [10240, 14336) reads 10240-14335.
    // RangeSet holds no empty range, so end - 1 is never before first.
    std::string line =
        file.path + kBytesMark + std::to_string(first) + "-" + std::to_string(end - 1);
    // With 2048-byte sectors and a file that starts at sector 2005, bytes 10240-14335 are its
    // sectors 5 and 6, printed as 2010-2011.
    if (file.startSector != kTarnNoSector)
        line += "  " + SectorRange(file.startSector + first / kTarnSectorSize,
                                   file.startSector + (end - 1) / kTarnSectorSize);
    std::vector<std::string> causes;
    // One merged range can cover many reads given up on, each with its own cause keyed by its
    // first byte, so every key within [first, end) belongs to this line.
    for (auto c = loss.causes.lower_bound(first); c != loss.causes.end() && c->first < end; ++c)
        if (!c->second.empty() &&
            std::find(causes.begin(), causes.end(), c->second) == causes.end())
            causes.push_back(c->second);
    for (size_t i = 0; i < causes.size(); ++i)
        line += (i == 0 ? ": " : "; ") + causes[i];
    return line;
}

}  // namespace

uint64_t ZeroedSectors(const std::vector<FileLoss>& zeroed) {
    uint64_t sectors = 0;
    // A sector touched only in part counts whole: [2000, 2100) lies in the 2048-byte sectors 0 and
    // 1 and counts 2.
    for (const FileLoss& loss : zeroed)
        for (const auto& [first, end] : loss.bytes)
            sectors += (end - 1) / kTarnSectorSize - first / kTarnSectorSize + 1;
    return sectors;
}

std::string ReportText(const RecoveryReport& report) {
    std::string text;
    if (!report.damage.empty()) {
        text +=
            "Reads of the recorder's record that failed (title sets and titles it describes "
            "there are missing):\n";
        for (const std::string& line : report.damage)
            text += "  " + line + "\n";
    }
    if (!report.zeroed.empty()) {
        text += "Unreadable sectors, written as zeros (" +
                SectorCount(ZeroedSectors(report.zeroed)) + "):\n";
        for (const FileLoss& loss : report.zeroed)
            for (const auto& [first, end] : loss.bytes)
                text += "  " + ZeroedLine(loss, first, end) + "\n";
    }
    if (!report.leftOut.empty()) {
        text += "Files that the record places past the end of the medium, left out or cut:\n";
        for (const std::string& note : report.leftOut)
            text += "  " + note + "\n";
    }
    return text;
}

std::set<std::string> ZeroedFiles(const std::string& text) {
    std::set<std::string> files;
    size_t from = 0;
    while (from < text.size()) {
        size_t end = text.find('\n', from);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(from, end - from);
        const size_t bytes = line.find(kBytesMark);
        // The notes of the other sections are indented too, so the indent alone does not pick a
        // line; the path is what stands between indent and mark, and must not be empty.
        if (line.compare(0, 2, "  ") == 0 && bytes != std::string::npos && bytes > 2)
            files.insert(line.substr(2, bytes - 2));
        from = end + 1;
    }
    return files;
}

std::set<std::string> ReadZeroedFiles(int folderFd) {
    const UniqueFd fd(::openat(folderFd, kRecoveryReportName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd)
        return {};
    std::string text;
    char buffer[65536];
    for (ssize_t n; (n = ::read(fd.Get(), buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            break;
        // Collected whole before it is parsed, since a line may straddle two reads.
        text.append(buffer, static_cast<size_t>(n));
    }
    return ZeroedFiles(text);
}
