/*
 * Collects what a run has to tell the user and keeps recovery-report.txt and SHA256SUMS in step
 * with it. The work goes through folder descriptors from Destination::Folder, where "" stands for
 * the destination itself. The plan's tree decides what counts as the disc's: SettleChecksums draws
 * from it the files about to be written, LeftBeside the names that belong in each folder.
 */
#include "cli/ExtractReport.h"

#include <fcntl.h>
#include <unistd.h>

#include "cli/AtomicFile.h"
#include "cli/StaleFiles.h"

namespace tool {

RecoveryReport ReportOf(const DiscSession& disc, std::vector<FileLoss> zeroed,
                        std::vector<std::string> leftOut) {
    RecoveryReport report;
    for (const SearchDamage& d : disc.Damage())
        report.damage.push_back(DescribeDamage(d));
    report.zeroed = std::move(zeroed);
    report.leftOut = std::move(leftOut);
    return report;
}

void WriteReport(Destination& destination, const std::string& text) {
    AtomicFile file(destination.Folder(""), kRecoveryReportName,
                    destination.Shown(kRecoveryReportName), "while it was being extracted");
    file.Write(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    file.Commit(true);
}

void SettleChecksums(const ExtractPlan& plan, const std::string& image,
                     const ExtractSettings& settings) {
    const int folderFd = plan.destination->Folder("");
    RemoveDeadTemporaries(folderFd, [](const std::string& name) { return name == kChecksumsName; });
    std::set<std::string> written;
    // Kept files are not copied again, so they are left out: with files A and B in the tree and A
    // in kept, written holds only B.
    for (const TreeNode& node : plan.tree)
        if (!node.folder && plan.kept.count(node.path) == 0)
            written.insert(node.path);
    SettleEarlierChecksums(folderFd, plan.destination->Shown(kChecksumsName), written, image,
                           settings.checksums, settings.force || settings.resume, settings.force);
}

void WriteChecksums(Destination& destination, const std::vector<FileChecksum>& files) {
    WriteChecksums(destination.Folder(""), destination.Shown(kChecksumsName), files);
}

void RemoveReport(Destination& destination) {
    const int folderFd = destination.Folder("");
    struct stat st {};
    // Without following links, a symlink of this name fails S_ISREG and stays, as does a folder; a
    // missing file ends here too.
    if (::fstatat(folderFd, kRecoveryReportName, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(st.st_mode))
        ::unlinkat(folderFd, kRecoveryReportName, 0);
}

std::vector<std::string> LeftBeside(const ExtractPlan& plan, bool force) {
    std::vector<std::string> foreign;
    for (const TreeNode& folder : plan.tree) {
        if (!folder.folder)
            continue;
        const int fd = plan.destination->Folder(folder.path);
        const std::set<std::string> names = NamesIn(plan.tree, folder.path, false);
        for (const std::string& entry : FolderEntries(fd)) {
            if (names.count(entry) != 0)
                continue;
            struct stat st {};
            // The unlink comes last, so it runs only after the checks before it have passed. If a
            // check or the unlink itself fails, the entry is listed as foreign instead.
            if (force && folder.path == "VIDEO_TS" && IsDvdVideoName(entry) &&
                ::fstatat(fd, entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISREG(st.st_mode) && !plan.medium.Is(st) && ::unlinkat(fd, entry.c_str(), 0) == 0)
                continue;
            foreign.push_back(folder.path + "/" + entry);
        }
    }
    return foreign;
}

}  // namespace tool
