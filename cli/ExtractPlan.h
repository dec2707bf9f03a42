#pragma once
// extract's plan: what a run writes and where, with every check made before anything is written
// (what lies at each target, what a resumed run keeps, the report of an earlier run, the free
// space), and the destination made ready.

#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "cli/Destination.h"
#include "cli/ExtractCommand.h"

namespace tool {

// The disc image the extraction reads, by device and inode: whatever name it has in the
// destination, it is never replaced or removed there.
class MediumFile {
public:
    explicit MediumFile(const std::string& path);
    bool Is(const struct stat& other) const {
        return m_known && other.st_dev == m_st.st_dev && other.st_ino == m_st.st_ino;
    }

private:
    struct stat m_st {};
    bool m_known;
};

struct ExtractPlan {
    std::string dir;                           // the destination as named, no '/' at its end
    std::vector<TreeNode> tree;                // the disc's, in the order a drive reads it best
    std::unique_ptr<Destination> destination;  // made, and locked for the run
    std::set<std::string> kept;                // files an earlier run completed (--resume)
    uint64_t total = 0;                        // bytes of the files to write
    MediumFile medium;
};

// A record that lists the same sectors again and again (title sets over one another) would have
// an extraction write them as often, far more than the medium holds. Throws ToolError naming
// the first overlap, or the files' total against the medium's size, where the record does so.
void RefuseOverlap(DiscSession& disc);

// Plans the run of settings on the disc: refuses a damaged record without skipErrors and an
// overlapping one without allowOverlap, locks the destination, checks every target (a folder
// where a file goes, the image itself, a file that exists without --force, one that --resume
// finds complete) and the report of an earlier run, removes what killed runs left, checks the
// free space, and makes the destination. Nothing of
// the disc is written before it returns. Throws ToolError.
ExtractPlan PlanExtraction(DiscSession& disc, const ExtractSettings& settings);

// The names of the tree's entries in the folder at a relative path ("" the destination); with
// filesOnly not its folders.
std::set<std::string> NamesIn(const std::vector<TreeNode>& tree, const std::string& folder,
                              bool filesOnly);

}  // namespace tool
