// export: one file per title, as the title plays, each complete or not at all: Matroska remuxed
// without re-encoding, or the cells' MPEG program stream as it is.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "cli/AtomicFile.h"
#include "cli/Checksums.h"
#include "cli/CommandTable.h"
#include "cli/Diagnostics.h"
#include "cli/ExportModuleCalls.h"
#include "cli/Format.h"
#include "cli/Interrupt.h"
#include "cli/MediumOptions.h"
#include "cli/OutputGuard.h"
#include "cli/Progress.h"
#include "cli/StaleFiles.h"
#include "cli/TitleList.h"
#include "cli/TitleNames.h"
#include "cli/TitlePictures.h"
#include "cli/Verbosity.h"
#include "cli/VolumeLabel.h"
#include "host/io/PosixIo.h"
#include "host/io/UniqueFd.h"
#include "host/titles/TitleInfo.h"
#include "host/titles/TitleStream.h"
#include "host/titles/UnlistedTitles.h"

namespace tool {

namespace {

constexpr size_t kChunkBytes = 1u << 20;

struct ExportOptions {
    MediumOptions medium;
    std::string directory;
    std::string titles;    // empty: every title, unless unlisted names some
    std::string unlisted;  // empty: every unlisted recording, unless titles names some
    std::string format = "mkv";
    bool force = false;
    bool skipErrors = false;
    bool checksums = false;
    bool thumbnails = false;  // Title NN.png beside each title
    std::string progress = "auto";
    std::string name = kDefaultNamePattern;
};

const char* const kReportName = "export-report.txt";

// Whether name is one that export writes: "Title NN.mkv", "Title NN.mpg" or "Title NN.png"
// (two or more digits), the same of "Unlisted NN", the report, or the checksums.
bool IsExportName(const std::string& name) {
    if (name == "export-report.txt" || name == kChecksumsName)
        return true;
    const std::string prefix = name.compare(0, 9, "Unlisted ") == 0 ? "Unlisted " : "Title ";
    if (name.compare(0, prefix.size(), prefix) != 0 || name.size() < prefix.size() + 6)
        return false;
    const std::string extension = name.substr(name.size() - 4);
    if (extension != ".mkv" && extension != ".mpg" && extension != ".png")
        return false;
    const std::string digits = name.substr(prefix.size(), name.size() - prefix.size() - 4);
    return digits.size() >= 2 && digits.find_first_not_of("0123456789") == std::string::npos;
}

// A killed export leaves its unfinished titles under their temporary names, each the size of
// what it had written: the next export into the folder removes them, those of the default names
// and those of the names this run gives (named).
void RemoveKilledExportsFiles(const std::string& dir, const std::set<std::string>& named) {
    const UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd)
        return;  // no folder yet, or not one to write into: CheckTargets says which
    RemoveDeadTemporaries(fd.Get(), [&](const std::string& name) {
        return IsExportName(name) || named.count(name) != 0;
    });
}

// One chosen title and what became of it.
struct TitleExport {
    const DiscTitle* disc = nullptr;  // the disc's title
    // What is read: the part of the title that lies on its files, when cells run past them.
    std::optional<DiscTitle> onFiles;
    std::string file;            // its name in the folder: "Title 01.mkv"
    std::string target;          // the folder's path and file
    std::string picture;         // the path of its picture, with --thumbnails
    std::string failure;         // why the title was not written; empty when it was or is to be
    std::string pictureFailure;  // why its picture was not written, though the title was
    std::vector<LostSectors> lost;
    std::vector<CellBeyond> beyond;

    // "title 3", or the name of a recording that no file names ("Unlisted 01").
    std::string label;
    bool unlisted = false;

    const DiscTitle& Read() const { return onFiles ? *onFiles : *disc; }
    unsigned Number() const { return disc->row.number; }
};

// The failure's sentence without the "cannot export NAME: " that the remux begins it with,
// for a line that names the file already.
std::string ReasonFor(const TitleExport& title, const std::string& failure) {
    const std::string opening = "cannot export " + title.target + ": ";
    const std::string shortOpening = "cannot export " + title.file + ": ";
    if (failure.compare(0, opening.size(), opening) == 0)
        return failure.substr(opening.size());
    if (failure.compare(0, shortOpening.size(), shortOpening) == 0)
        return failure.substr(shortOpening.size());
    return failure;
}

std::string DescribeLoss(const TitleExport& loss) {
    std::string text;
    for (const LostSectors& l : loss.lost) {
        const uint64_t first = l.firstByte / kTarnSectorSize;
        const uint64_t last = (l.firstByte + l.bytes - 1) / kTarnSectorSize;
        text += "  " + loss.file + "  " + loss.label + "  about " + FormatDuration(l.fromMs) +
                " to " + FormatDuration(l.toMs) + "  " + l.file->path + " " +
                SectorRange(first, last);
        if (l.file->startSector != kTarnNoSector)
            text += " (disc " +
                    SectorRange(l.file->startSector + first, l.file->startSector + last) + ")";
        // As extract's recovery report gives them: each cause once, in the order of the title.
        for (size_t i = 0; i < l.causes.size(); ++i)
            text += (i == 0 ? ": " : "; ") + l.causes[i];
        text += "\n";
    }
    return text;
}

uint64_t SectorsIn(const std::vector<LostSectors>& lost) {
    uint64_t sectors = 0;
    for (const LostSectors& l : lost)
        sectors +=
            (l.firstByte + l.bytes - 1) / kTarnSectorSize - l.firstByte / kTarnSectorSize + 1;
    return sectors;
}

std::string DescribeBeyond(const TitleExport& title) {
    std::string text;
    for (const CellBeyond& b : title.beyond)
        text += "  " + title.file + "  " + title.label + "  about " + FormatDuration(b.fromMs) +
                " to " + FormatDuration(b.toMs) + "  cell " + std::to_string(b.cell->cell) +
                " of program chain " + std::to_string(b.cell->programChain) + ", " +
                SectorCount((b.bytes + kTarnSectorSize - 1) / kTarnSectorSize) + "\n";
    return text;
}

// What became of the title, for its line in the report.
std::string Outcome(const TitleExport& title) {
    if (!title.failure.empty())
        return "not written: " + ReasonFor(title, title.failure);
    std::vector<std::string> without;
    if (!title.lost.empty())
        without.push_back(std::to_string(SectorsIn(title.lost)) + " unreadable " +
                          (SectorsIn(title.lost) == 1 ? "sector" : "sectors"));
    if (!title.beyond.empty())
        without.push_back(std::to_string(title.beyond.size()) +
                          (title.beyond.size() == 1 ? " cell" : " cells") +
                          " past the end of the title set's files");
    std::string text = without.empty() ? "written complete" : "written without " + without[0];
    if (without.size() > 1)
        text += " and " + without[1];
    if (!title.pictureFailure.empty())
        text += "; its picture not written: " + title.pictureFailure;
    return text;
}

// The report of a run with titles not written or not whole: every title's outcome, then the
// stretches left out of those written.
std::string ReportText(const std::vector<TitleExport>& titles) {
    std::string report = "Titles chosen for the export (" + std::to_string(titles.size()) + "):\n";
    std::vector<LostSectors> lost;
    bool beyond = false;
    for (const TitleExport& t : titles) {
        report += "  " + t.file + "  " + t.label + "  " + Outcome(t) + "\n";
        lost.insert(lost.end(), t.lost.begin(), t.lost.end());
        beyond = beyond || !t.beyond.empty();
    }
    if (!lost.empty()) {
        report += "Unreadable sectors, left out of the exported titles (" +
                  SectorCount(SectorsIn(lost)) + "):\n";
        for (const TitleExport& t : titles)
            report += DescribeLoss(t);
    }
    if (beyond) {
        report += "Cells past the end of the title set's files (an image cut short), left out:\n";
        for (const TitleExport& t : titles)
            report += DescribeBeyond(t);
    }
    return report;
}

// "title 2", "titles 2 and 5", "titles 2, 3 and 5".
std::string TitlesNamed(const std::vector<unsigned>& numbers) {
    std::string text = numbers.size() == 1 ? "title " : "titles ";
    for (size_t i = 0; i < numbers.size(); ++i) {
        if (i > 0)
            text += i + 1 == numbers.size() ? " and " : ", ";
        text += std::to_string(numbers[i]);
    }
    return text;
}

// "titles 2 and 5", "title 2 and Unlisted 01": the titles that failed, then the recordings.
std::string FailedNamed(const std::vector<unsigned>& titles,
                        const std::vector<std::string>& others) {
    std::vector<std::string> parts;
    if (!titles.empty())
        parts.push_back(TitlesNamed(titles));
    parts.insert(parts.end(), others.begin(), others.end());
    std::string text;
    for (size_t i = 0; i < parts.size(); ++i)
        text += (i == 0 ? "" : i + 1 == parts.size() ? " and " : ", ") + parts[i];
    return text;
}

// Whether the text of a report tells of a loss or a failure of the file: a line that names it
// ("  Title 01.mkv  title 1  about ...") other than the one that says it was written complete.
bool ReportTellsAgainst(const std::string& report, const std::string& file) {
    const std::string opening = "\n  " + file + "  ";
    for (size_t at = report.find(opening); at != std::string::npos;
         at = report.find(opening, at + 1)) {
        const size_t end = std::min(report.find('\n', at + 1), report.size());
        const std::string complete = "  written complete";
        if (end - (at + 1) < complete.size() ||
            report.compare(end - complete.size(), complete.size(), complete) != 0)
            return true;
    }
    return false;
}

// After a run that leaves no report of its own, with --force: an earlier run's report goes if it
// tells of losses or a failure of a file this run wrote or tried to write, which it would tell
// of wrongly now.
void RemoveStaleReport(const std::string& path, const std::vector<TitleExport>& titles) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return;
    std::string text = "\n";
    {
        const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (!fd)
            return;
        char buffer[65536];
        ssize_t n;
        while ((n = ::read(fd.Get(), buffer, sizeof buffer)) > 0)
            text.append(buffer, static_cast<size_t>(n));
    }
    for (const TitleExport& t : titles) {
        if (ReportTellsAgainst(text, t.file)) {
            if (::unlink(path.c_str()) != 0 && errno != ENOENT)
                throw ToolError("cannot remove the earlier run's " + path + ": " + Reason(errno));
            return;
        }
    }
}

AtomicFile Output(const std::string& path) {
    return AtomicFile(path, AtomicFile::TempPathBeside(path), "while it was being exported");
}

// The disc's name in the exported files' titles: the label iso gives an image of it, or none
// for a device, whose name says nothing about the disc.
std::string DiscName(const std::string& image) {
    struct stat st {};
    if (::stat(image.c_str(), &st) == 0 && S_ISBLK(st.st_mode))
        return {};
    return DefaultVolumeLabel(image, false, TarnFSTime{});
}

// Checks, before anything is written, that the files may be written and that they fit.
void CheckTargets(const std::string& dir, const std::vector<std::string>& targets,
                  const std::string& reportPath, uint64_t total, const ExportOptions& options) {
    uint64_t replaced = 0, largestReplaced = 0;
    struct stat st {};
    if (::stat(dir.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
        throw ToolError(dir + " exists and is not a folder");
    std::vector<std::string> checked = targets;
    if (options.skipErrors)
        checked.push_back(reportPath);
    for (const std::string& target : checked) {
        if (::lstat(target.c_str(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode))
            throw ToolError(target + " exists and is a folder");
        if (!options.force)
            throw ToolError(target + " already exists; use --force to overwrite it");
        if (S_ISREG(st.st_mode)) {
            replaced += static_cast<uint64_t>(st.st_size);
            largestReplaced = std::max(largestReplaced, static_cast<uint64_t>(st.st_size));
        }
    }
    if (const std::optional<uint64_t> free = FreeBytes(dir)) {
        const uint64_t available = *free;
        // Matroska adds its own framing to what the program stream holds: a few per cent.
        const uint64_t written = options.format == "mkv" ? total + total / 32 : total;
        // Replaced files give their space back only once their new copy is complete.
        const uint64_t needed =
            written > replaced ? written - replaced + largestReplaced : largestReplaced;
        if (needed > available && WhyNotWritable(dir))
            throw ToolError("cannot write into " + dir + ": " + *WhyNotWritable(dir));
        if (needed > available)
            throw ToolError("not enough free space in " + dir + ": the titles need " +
                            FormatBytes(needed) + ", " + FormatBytes(available) + " are available");
    }
}

// Before the first title is written: the folder's SHA256SUMS of an earlier run, for the titles
// this run writes (SettleEarlierChecksums).
void SettleChecksums(const std::string& dir, const std::vector<std::string>& names,
                     const ExportOptions& options) {
    const UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd)
        return;  // nothing there yet
    SettleEarlierChecksums(fd.Get(), dir + "/" + kChecksumsName,
                           std::set<std::string>(names.begin(), names.end()), options.medium.image,
                           options.checksums, options.force, options.force);
}

// Makes a folder and the folders above it that are missing, as mkdir -p does.
void MakeFolders(const std::string& path) {
    for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string part = slash == std::string::npos ? path : path.substr(0, slash);
        if (::mkdir(part.c_str(), 0777) != 0 && errno != EEXIST)
            throw ToolError("cannot create the folder " + part + ": " + Reason(errno));
        if (slash == std::string::npos)
            break;
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        throw ToolError(path + " exists and is not a folder");
}

// The title's picture at path; a title without one is warned about, and the export goes on.
// Throws ToolError when the picture cannot be written.
void WritePicture(const exportmodule::Interface& module, DiscSession& disc, const DiscTitle& title,
                  const std::string& label, const std::string& path,
                  const InterruptGuard& interrupts, const ExportOptions& options) {
    std::string why;
    uint64_t consumed = 0;
    const std::optional<pictures::Picture> picture = TitlePicture(
        module, disc, title, pictures::kDefaultAt, options.skipErrors, interrupts, &consumed, &why);
    if (!picture) {
        PrintWarning(path + " is not written: " + label + " has no picture: " + why);
        return;
    }
    const std::vector<uint8_t> png = PicturePng(module, *picture, path);
    AtomicFile out = Output(path);
    out.Write(png.data(), png.size());
    out.Commit(options.force);
}

// Says which title sets of the chosen titles are read from their backup information file, and
// why, as info does.
void WarnOfBackups(const DiscTitles& titles, const std::vector<unsigned>& chosen) {
    std::set<const TitleSetInfo*> said;
    for (const unsigned n : chosen) {
        const TitleSetInfo* set = titles.titles[n - 1].titleSet;
        if (set == nullptr || set->informationFile.empty() || set->ifoProblem.empty() ||
            !said.insert(set).second)
            continue;
        char ifo[16];
        std::snprintf(ifo, sizeof ifo, "VTS_%02u_0.IFO", set->number);
        PrintWarning("title set " + std::to_string(set->number) + " read from " +
                     set->informationFile + ": " + ifo + " " + set->ifoProblem);
    }
}

// Why the title cannot be exported as it stands, or empty: a title whose details are unknown or
// whose cells hold no sectors; *hint is the way on to add to a refusal. A title whose cells run
// past the end of its files gets the part that lies on them under --skip-errors.
std::string PrepareTitle(TitleExport& title, const ExportOptions& options, std::string* hint) {
    const DiscTitle& disc = *title.disc;
    if (disc.details == nullptr && disc.detailsOnFiles != nullptr && options.skipErrors) {
        title.onFiles = disc;
        title.onFiles->details = disc.detailsOnFiles;
        title.onFiles->error.clear();
        title.beyond = disc.Beyond();
    } else if (disc.details == nullptr) {
        *hint = disc.detailsOnFiles != nullptr
                    ? "; --skip-errors exports the cells that lie on the files, --titles can "
                      "leave the title out"
                    : "; --titles can leave it out";
        return disc.error;
    }
    if (title.Read().Bytes() == 0)
        return title.beyond.empty() ? "its cells hold no sectors"
                                    : "its cells lie wholly past the end of the title set's files";
    return {};
}

// Writes one title into title.target, complete or not at all, and its picture beside it; its
// losses go into title. Throws what stops the title: Interrupted, and the failure's exception.
void ExportTitle(TitleExport& title, DiscSession& disc, const ExportModuleLibrary* module,
                 const InterruptGuard& interrupts, Progress& progress, uint64_t& done,
                 std::vector<FileChecksum>& checksums, const ExportOptions& options) {
    const DiscTitle& read = title.Read();
    const std::string& target = title.target;
    const std::string& name = title.file;
    AtomicFile out = Output(target);
    TitleStream stream(disc, read, options.skipErrors);
    if (Verbose())
        stream.TellLost(
            [](const TreeNode& file, uint64_t first, uint64_t end, const std::string& cause) {
                PrintDetail(GivenUpText(file, first, end, "left out", cause));
            });
    const uint64_t before = done;
    progress.Update(name, done, true);
    // Reads the title in chunks, seeing an interruption between them.
    const StreamReader reader = [&](uint8_t* buffer, size_t size) -> size_t {
        if (interrupts.Signal() != 0)
            throw Interrupted{interrupts.Signal(), target};
        size_t n = 0;
        try {
            n = stream.Read(buffer, size);
        } catch (const FileReadError& e) {
            throw ReadFailure(e, PastUnreadable::LeftOut, disc.Medium());
        }
        done = before + stream.Consumed();
        progress.Update(name, done);
        return n;
    };
    // Whatever stops the title, the next one counts on from this one's end.
    struct CountToEnd {
        uint64_t& done;
        uint64_t end;
        ~CountToEnd() { done = end; }
    } countToEnd{done, before + stream.Total()};
    std::optional<Sha256::Digest> digest;  // listed once the file has its name
    if (options.format == "mkv") {
        try {
            const StreamGaps gaps = [&stream] {
                std::vector<uint64_t> positions;
                for (const LostSectors& lost : stream.Lost())
                    if (positions.empty() || positions.back() != lost.streamPosition)
                        positions.push_back(lost.streamPosition);  // a run over two files
                return positions;
            };
            RemuxToMatroska(reader, out.TempPath(), target, *read.details,
                            DiscName(options.medium.image), gaps);
        } catch (const std::exception&) {
            // The muxer's word for an empty stream says less than the lost sectors do.
            const std::vector<LostSectors> lost = stream.Lost();
            uint64_t lostBytes = 0;
            for (const LostSectors& l : lost)
                lostBytes += l.bytes;
            if (lost.empty() || lostBytes < stream.Consumed())
                throw;
            throw ToolError("none of its " + SectorCount(SectorsIn(lost)) + " could be read");
        }
        // The muxer goes back to fill in sizes and cues: the checksum is of the finished
        // file, read back before it gets its name.
        if (options.checksums) {
            digest = DigestOfFile(AT_FDCWD, out.TempPath(), target,
                                  [&] { return interrupts.Signal() != 0; });
        }
    } else {
        // Written in order, each byte once: the checksum is of the bytes as they go.
        Sha256 hash;
        std::vector<uint8_t> buffer(kChunkBytes);
        while (const size_t n = reader(buffer.data(), buffer.size())) {
            if (options.checksums)
                hash.Update(buffer.data(), n);
            out.Write(buffer.data(), n);
        }
        if (options.checksums)
            digest = hash.Finish();
    }
    if (interrupts.Signal() != 0)
        throw Interrupted{interrupts.Signal(), target};
    out.Commit(options.force);
    if (digest)
        checksums.push_back({name, *digest});
    title.lost = stream.Lost();
    if (!options.thumbnails)
        return;
    try {
        WritePicture(module->Interface(), disc, read, title.label, title.picture, interrupts,
                     options);
    } catch (const std::exception&) {
        title.pictureFailure = DescribeFailure(std::current_exception()).message;
        progress.Break();
        PrintError(title.pictureFailure);
    }
}

int RunExport(const ExportOptions& options) {
    RefuseOutputOnMedium(options.directory, options.medium.image, "the export");
    const std::unique_ptr<DiscSession> session = OpenDisc(options.medium);
    DiscSession& disc = *session;
    const DiscTitles titles = KnownTitles(disc);
    const UnlistedTitles unlisted = FindUnlistedTitles(disc);
    const size_t unlistedCount = unlisted.recordings.size();
    // --titles and --unlisted each choose from their own; with neither, everything goes.
    const bool titlesAsked = !options.titles.empty() || options.unlisted.empty();
    const std::vector<unsigned> chosen =
        titlesAsked && (titles.titles.size() != 0 || unlistedCount == 0 || !options.titles.empty())
            ? ChosenTitles(options.titles, titles.titles.size())
            : std::vector<unsigned>{};
    std::vector<unsigned> chosenUnlisted;
    if (!options.unlisted.empty())
        chosenUnlisted =
            ParseNumberList(options.unlisted, unlistedCount,
                            {"--unlisted", "unlisted recording", "unlisted recordings"});
    else if (options.titles.empty())
        for (unsigned n = 1; n <= unlistedCount; ++n)
            chosenUnlisted.push_back(n);
    if (chosen.empty() && chosenUnlisted.empty())
        throw ToolError("the disc has no titles to export");

    WarnOfBackups(titles, chosen);

    std::string dir = options.directory;
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    std::vector<NamedTitle> named;
    for (const unsigned n : chosen) {
        const DiscTitle& title = titles.titles[n - 1];
        const dvdtitles::Title* details =
            title.details != nullptr ? title.details : title.detailsOnFiles;
        named.push_back({n, title.row.titleSet, details != nullptr ? details->durationMs : 0});
    }
    std::vector<std::string> stems = TitleNames(options.name, named);
    std::vector<TitleExport> exports(chosen.size() + chosenUnlisted.size());
    for (size_t i = 0; i < chosen.size(); ++i) {
        exports[i].disc = &titles.titles[chosen[i] - 1];
        exports[i].label = "title " + std::to_string(chosen[i]);
    }
    // The recordings that no file names keep their own names, whatever --name says.
    for (size_t i = 0; i < chosenUnlisted.size(); ++i) {
        const UnlistedTitle& u = *unlisted.recordings[chosenUnlisted[i] - 1];
        TitleExport& title = exports[chosen.size() + i];
        title.disc = &u.title;
        title.label = u.name;
        title.unlisted = true;
        stems.push_back(u.name);
    }
    std::vector<std::string> targets, names;
    uint64_t total = 0;
    for (size_t i = 0; i < exports.size(); ++i) {
        TitleExport& title = exports[i];
        title.file = stems[i] + "." + options.format;
        title.target = dir + "/" + title.file;
        std::string hint;
        const std::string refused = PrepareTitle(title, options, &hint);
        // Under --skip-errors the others are exported all the same; with none to export, the
        // last one's refusal says so.
        const bool noneLeft = names.empty() && i + 1 == exports.size();
        if (!refused.empty() && (!options.skipErrors || noneLeft))
            throw ToolError(title.label + " cannot be exported: " + refused + hint);
        if (!refused.empty()) {
            title.failure = refused;
            continue;
        }
        names.push_back(title.file);
        targets.push_back(title.target);
        RefuseOutputOnMedium(title.target, options.medium.image, "the export");
        if (options.thumbnails) {
            title.picture = dir + "/" + stems[i] + ".png";
            RefuseOutputOnMedium(title.picture, options.medium.image, "the export");
            targets.push_back(title.picture);
        }
        total += title.Read().Bytes();
    }
    const std::string reportPath = dir + "/" + kReportName;
    RefuseOutputOnMedium(reportPath, options.medium.image, "the report");
    // Loaded before anything is written, and only for the pictures: the Matroska remux is the
    // tool's own, and the program stream is the title's cells as they are.
    const std::unique_ptr<ExportModuleLibrary> module =
        options.thumbnails ? LoadExportModule("") : nullptr;
    std::set<std::string> ours(names.begin(), names.end());
    for (const TitleExport& t : exports)
        if (!t.picture.empty())
            ours.insert(t.picture.substr(dir.size() + 1));
    RemoveKilledExportsFiles(dir, ours);
    CheckTargets(dir, targets, reportPath, total, options);
    SettleChecksums(dir, names, options);
    MakeFolders(dir);

    const bool showProgress = options.progress == "always" ||
                              (options.progress == "auto" && ::isatty(STDERR_FILENO) != 0);
    InterruptGuard interrupts;
    Progress progress(showProgress, total);
    uint64_t done = 0;
    std::vector<FileChecksum> checksums;
    std::vector<unsigned> failed;
    std::vector<std::string> failedUnlisted;
    bool incomplete = false;  // a title written with parts left out
    for (TitleExport& title : exports) {
        if (title.failure.empty()) {
            // One title's failure is said and the next title exported; an interruption
            // (not a std::exception) ends the run.
            try {
                ExportTitle(title, disc, module.get(), interrupts, progress, done, checksums,
                            options);
            } catch (const std::exception&) {
                title.failure = DescribeFailure(std::current_exception()).message;
            }
        }
        if (!title.failure.empty()) {
            if (title.unlisted)
                failedUnlisted.push_back(title.label);
            else
                failed.push_back(title.Number());
            progress.Break();
            PrintError("cannot export " + title.label + " into " + title.file + ": " +
                       ReasonFor(title, title.failure));
        }
        incomplete = incomplete || !title.lost.empty() || !title.beyond.empty();
    }
    if (options.checksums) {
        const UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!fd)
            throw ToolError("cannot open the folder " + dir + ": " + Reason(errno));
        WriteChecksums(fd.Get(), dir + "/" + kChecksumsName, checksums);
    }
    const size_t failures = failed.size() + failedUnlisted.size();
    const size_t written = exports.size() - failures;
    // The recordings that no file names are counted apart, after the titles.
    const size_t unlistedChosen = chosenUnlisted.size();
    const size_t titlesChosen = exports.size() - unlistedChosen;
    std::string what = titlesChosen == 1 ? " title" : " titles";
    if (unlistedChosen != 0)
        what = (titlesChosen == 0 ? "" : " (" + std::to_string(titlesChosen) + what + " and ") +
               (titlesChosen == 0 ? std::string(unlistedChosen == 1 ? " unlisted recording"
                                                                    : " unlisted recordings")
                                  : std::to_string(unlistedChosen) + " unlisted)");
    progress.Finish(
        "exported " +
            (failures == 0 ? std::to_string(written)
                           : std::to_string(written) + " of " + std::to_string(exports.size())) +
            what + ", " + FormatBytes(done) + " of the disc, into " + dir,
        done);
    bool pictureFailed = false;
    for (const TitleExport& t : exports)
        pictureFailed = pictureFailed || !t.pictureFailure.empty();
    const bool reported = options.skipErrors && (failures != 0 || incomplete || pictureFailed);
    if (reported) {
        const std::string report = ReportText(exports);
        {
            AtomicFile file = Output(reportPath);
            file.Write(reinterpret_cast<const uint8_t*>(report.data()), report.size());
            file.Commit(true);
        }
        PrintReport(report);
    } else if (options.force) {
        RemoveStaleReport(reportPath, exports);
    }
    const std::string listed = reported ? "; listed in " + reportPath : "";
    if (failures != 0) {
        PrintError(FailedNamed(failed, failedUnlisted) + (failures == 1 ? " was" : " were") +
                   " not exported" + (written > 0 ? ", the others were" : "") + listed);
        return kExitError;
    }
    if (pictureFailed) {
        PrintError("some pictures were not written" + listed);
        return kExitError;
    }
    if (!incomplete)
        return kExitOk;
    bool beyond = false;
    for (const TitleExport& t : exports)
        beyond = beyond || !t.beyond.empty();
    PrintError(std::string(beyond ? "completed with unreadable sectors or cells past the end of "
                                    "the files left out"
                                  : "completed with unreadable sectors left out") +
               listed);
    return kExitUnreadable;
}

}  // namespace

Runner DefineExport(CLI::App& command) {
    auto options = std::make_shared<ExportOptions>();
    AddMediumOptions(command, options->medium);
    command.add_option("OUTDIR", options->directory, "Folder to write the titles into")->required();
    command
        .add_option("--titles", options->titles,
                    "The titles to export, such as 1,3-5 (default: every title)")
        ->type_name("LIST");
    command
        .add_option("--unlisted", options->unlisted,
                    "The recordings that no information file names to export, as info numbers "
                    "them (Unlisted 01 ...), such as 1,2; they are written as Unlisted NN.mkv. "
                    "With neither this nor --titles, every title and every such recording is "
                    "exported; with only one of them, only what it names")
        ->type_name("LIST");
    command
        .add_option("--format", options->format,
                    "mkv: Matroska with chapters and every stream, remuxed without re-encoding; "
                    "mpg: the title's MPEG program stream as the disc holds it")
        ->check(CLI::IsMember({"mkv", "mpg"}))
        ->capture_default_str();
    command.add_flag("--force", options->force,
                     "Overwrite files that exist already; an earlier OUTDIR/export-report.txt "
                     "that tells of losses in a title this run writes is replaced or removed");
    command.add_flag("--thumbnails", options->thumbnails,
                     "Write a picture of each title beside it, Title 01.png ...: a frame a few "
                     "seconds in, past black frames");
    command
        .add_option("--name", options->name,
                    "The titles' file names, before the extension: %n the title's number (01), "
                    "%s its title set's (01), %d its duration (0h25m03s), %% a percent sign; "
                    "no two titles may get the same name")
        ->type_name("PATTERN")
        ->capture_default_str();
    command.add_flag("--skip-errors", options->skipErrors,
                     "Go on past unreadable sectors and cells past the end of a cut image: leave "
                     "them out, list them at the end and in OUTDIR/export-report.txt with what "
                     "became of every title, and exit with status 4 (1 when a title could not "
                     "be exported: with or without this, the others are exported all the "
                     "same)");
    command.add_flag("--checksums", options->checksums,
                     "Once every title is written, write OUTDIR/SHA256SUMS: the SHA-256 of each "
                     "file this run wrote, for \"sha256sum -c SHA256SUMS\" in OUTDIR or in a "
                     "copy of it. An earlier SHA256SUMS is replaced only with --force; without "
                     "--checksums, --force removes one that names a title this run writes");
    command
        .add_option("--progress", options->progress,
                    "Progress bar on standard error: auto (on a terminal), always or never")
        ->check(CLI::IsMember({"auto", "always", "never"}))
        ->capture_default_str();
    return [options] { return RunExport(*options); };
}

}  // namespace tool
