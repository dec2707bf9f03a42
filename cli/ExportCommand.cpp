// export: one file per title, as the title plays, each complete or not at all: Matroska remuxed
// without re-encoding, or the cells' MPEG program stream as it is.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>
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
#include "cli/TitlePictures.h"
#include "host/io/PosixIo.h"
#include "host/io/UniqueFd.h"
#include "host/titles/TitleInfo.h"
#include "host/titles/TitleStream.h"

namespace tool {

namespace {

constexpr size_t kChunkBytes = 1u << 20;

struct ExportOptions {
    MediumOptions medium;
    std::string directory;
    std::string titles;  // empty: every title
    std::string format = "mkv";
    bool force = false;
    bool skipErrors = false;
    bool checksums = false;
    bool thumbnails = false;  // Title NN.png beside each title
    std::string progress = "auto";
};

std::string TitleFileName(unsigned number, const std::string& format) {
    char name[32];
    std::snprintf(name, sizeof name, "Title %02u.%s", number, format.c_str());
    return name;
}

// Whether name is one that export writes: "Title NN.mkv", "Title NN.mpg" or "Title NN.png"
// (two or more digits), the report, or the checksums.
bool IsExportName(const std::string& name) {
    if (name == "export-report.txt" || name == kChecksumsName)
        return true;
    const std::string prefix = "Title ";
    if (name.compare(0, prefix.size(), prefix) != 0 || name.size() < prefix.size() + 6)
        return false;
    const std::string extension = name.substr(name.size() - 4);
    if (extension != ".mkv" && extension != ".mpg" && extension != ".png")
        return false;
    const std::string digits = name.substr(prefix.size(), name.size() - prefix.size() - 4);
    return digits.size() >= 2 && digits.find_first_not_of("0123456789") == std::string::npos;
}

// A killed export leaves its unfinished titles under their temporary names, each the size of
// what it had written: the next export into the folder removes them.
void RemoveKilledExportsFiles(const std::string& dir) {
    const UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd)
        return;  // no folder yet, or not one to write into: CheckTargets says which
    RemoveDeadTemporaries(fd.Get(), IsExportName);
}

// Lost sectors of one exported title.
struct TitleLoss {
    std::string file;
    unsigned title = 0;
    std::vector<LostSectors> lost;
};

std::string DescribeLoss(const TitleLoss& loss) {
    std::string text;
    for (const LostSectors& l : loss.lost) {
        const uint64_t first = l.firstByte / kTarnSectorSize;
        const uint64_t last = (l.firstByte + l.bytes - 1) / kTarnSectorSize;
        text += "  " + loss.file + "  title " + std::to_string(loss.title) + "  about " +
                FormatDuration(l.fromMs) + " to " + FormatDuration(l.toMs) + "  " + l.file->path +
                " " + SectorRange(first, last);
        if (l.file->startSector != kTarnNoSector)
            text += " (disc " +
                    SectorRange(l.file->startSector + first, l.file->startSector + last) + ")";
        text += "\n";
    }
    return text;
}

uint64_t SectorsIn(const std::vector<TitleLoss>& losses) {
    uint64_t sectors = 0;
    for (const TitleLoss& loss : losses)
        for (const LostSectors& l : loss.lost)
            sectors +=
                (l.firstByte + l.bytes - 1) / kTarnSectorSize - l.firstByte / kTarnSectorSize + 1;
    return sectors;
}

AtomicFile Output(const std::string& path) {
    return AtomicFile(path, AtomicFile::TempPathBeside(path), "while it was being exported");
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
void WritePicture(const exportmodule::Interface& module, DiscSession& disc, const DiscTitle& title,
                  const std::string& path, const InterruptGuard& interrupts,
                  const ExportOptions& options) {
    std::string why;
    uint64_t consumed = 0;
    const std::optional<pictures::Picture> picture = TitlePicture(
        module, disc, title, pictures::kDefaultAt, options.skipErrors, interrupts, &consumed, &why);
    if (!picture) {
        PrintWarning(path + " is not written: title " + std::to_string(title.row.number) +
                     " has no picture: " + why);
        return;
    }
    const std::vector<uint8_t> png = PicturePng(module, *picture, path);
    AtomicFile out = Output(path);
    out.Write(png.data(), png.size());
    out.Commit(options.force);
}

int RunExport(const ExportOptions& options) {
    RefuseOutputOnMedium(options.directory, options.medium.image, "the export");
    const std::unique_ptr<DiscSession> session = OpenDisc(options.medium);
    DiscSession& disc = *session;
    const DiscTitles titles = KnownTitles(disc);
    const std::vector<unsigned> chosen = ChosenTitles(options.titles, titles.titles.size());
    if (chosen.empty())
        throw ToolError("the disc has no titles to export");

    std::string dir = options.directory;
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    std::vector<std::string> targets, names, pictures;
    uint64_t total = 0;
    for (const unsigned n : chosen) {
        const DiscTitle& title = titles.titles[n - 1];
        if (title.details == nullptr)
            throw ToolError("title " + std::to_string(n) + " cannot be exported: " + title.error +
                            "; --titles can leave it out");
        if (title.Bytes() == 0)
            throw ToolError("title " + std::to_string(n) +
                            " cannot be exported: its cells hold no sectors");
        names.push_back(TitleFileName(n, options.format));
        targets.push_back(dir + "/" + names.back());
        RefuseOutputOnMedium(targets.back(), options.medium.image, "the export");
        if (options.thumbnails) {
            pictures.push_back(dir + "/" + TitleFileName(n, "png"));
            RefuseOutputOnMedium(pictures.back(), options.medium.image, "the export");
        }
        total += title.Bytes();
    }
    const std::string reportPath = dir + "/export-report.txt";
    RefuseOutputOnMedium(reportPath, options.medium.image, "the report");
    // Loaded before anything is written, and only for Matroska and the pictures: the program
    // stream is the title's cells as they are.
    const std::unique_ptr<ExportModuleLibrary> module =
        options.format == "mkv" || options.thumbnails
            ? LoadExportModule(options.thumbnails ? "" : "export --format mpg needs no module")
            : nullptr;
    RemoveKilledExportsFiles(dir);
    std::vector<std::string> checked = targets;
    checked.insert(checked.end(), pictures.begin(), pictures.end());
    CheckTargets(dir, checked, reportPath, total, options);
    SettleChecksums(dir, names, options);
    MakeFolders(dir);

    const bool showProgress = options.progress == "always" ||
                              (options.progress == "auto" && ::isatty(STDERR_FILENO) != 0);
    InterruptGuard interrupts;
    Progress progress(showProgress, total);
    uint64_t done = 0;
    std::vector<TitleLoss> losses;
    std::vector<FileChecksum> checksums;
    for (size_t i = 0; i < chosen.size(); ++i) {
        const DiscTitle& title = titles.titles[chosen[i] - 1];
        const std::string& target = targets[i];
        const std::string name = TitleFileName(chosen[i], options.format);
        AtomicFile out = Output(target);
        TitleStream stream(disc, title, options.skipErrors);
        const uint64_t before = done;
        progress.Update(name, done, true);
        // Reads the title in chunks, seeing an interruption between them.
        const StreamReader read = [&](uint8_t* buffer, size_t size) -> size_t {
            if (interrupts.Signal() != 0)
                throw Interrupted{interrupts.Signal(), target};
            const size_t n = stream.Read(buffer, size);
            done = before + stream.Consumed();
            progress.Update(name, done);
            return n;
        };
        if (options.format == "mkv") {
            const StreamGaps gaps = [&stream] {
                std::vector<uint64_t> positions;
                for (const LostSectors& lost : stream.Lost())
                    if (positions.empty() || positions.back() != lost.streamPosition)
                        positions.push_back(lost.streamPosition);  // a run over two files
                return positions;
            };
            RemuxToMatroska(module->Interface(), read, out.TempPath(), target, *title.details,
                            gaps);
            // The muxer goes back to fill in sizes and cues: the checksum is of the finished
            // file, read back before it gets its name.
            if (options.checksums) {
                const std::optional<Sha256::Digest> digest = DigestOfFile(
                    AT_FDCWD, out.TempPath(), target, [&] { return interrupts.Signal() != 0; });
                if (digest)
                    checksums.push_back({name, *digest});
            }
        } else {
            // Written in order, each byte once: the checksum is of the bytes as they go.
            Sha256 hash;
            std::vector<uint8_t> buffer(kChunkBytes);
            while (const size_t n = read(buffer.data(), buffer.size())) {
                if (options.checksums)
                    hash.Update(buffer.data(), n);
                out.Write(buffer.data(), n);
            }
            if (options.checksums)
                checksums.push_back({name, hash.Finish()});
        }
        if (interrupts.Signal() != 0)
            throw Interrupted{interrupts.Signal(), target};
        out.Commit(options.force);
        if (!stream.Lost().empty())
            losses.push_back({name, title.row.number, stream.Lost()});
        if (options.thumbnails)
            WritePicture(module->Interface(), disc, title, pictures[i], interrupts, options);
    }
    if (options.checksums) {
        const UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!fd)
            throw ToolError("cannot open the folder " + dir + ": " + Reason(errno));
        WriteChecksums(fd.Get(), dir + "/" + kChecksumsName, checksums);
    }
    progress.Finish("exported " + std::to_string(chosen.size()) +
                        (chosen.size() == 1 ? " title, " : " titles, ") + FormatBytes(done) +
                        " of the disc, into " + dir,
                    done);
    if (losses.empty())
        return kExitOk;

    std::string report = "Unreadable sectors, left out of the exported titles (" +
                         SectorCount(SectorsIn(losses)) + "):\n";
    for (const TitleLoss& loss : losses)
        report += DescribeLoss(loss);
    {
        AtomicFile file = Output(reportPath);
        file.Write(reinterpret_cast<const uint8_t*>(report.data()), report.size());
        file.Commit(true);
    }
    PrintReport(report);
    PrintError("completed with unreadable sectors left out; listed in " + reportPath);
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
        .add_option("--format", options->format,
                    "mkv: Matroska with chapters and every stream, remuxed without re-encoding; "
                    "mpg: the title's MPEG program stream as the disc holds it")
        ->check(CLI::IsMember({"mkv", "mpg"}))
        ->capture_default_str();
    command.add_flag("--force", options->force, "Overwrite files that exist already");
    command.add_flag("--thumbnails", options->thumbnails,
                     "Write a picture of each title beside it, Title 01.png ...: a frame a few "
                     "seconds in, past black frames");
    command.add_flag("--skip-errors", options->skipErrors,
                     "Go on past unreadable sectors: leave them out, list them at the end and in "
                     "OUTDIR/export-report.txt, and exit with status 4");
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
