#pragma once
// What earlier runs left in an output folder: temporary files of a run that was killed, files of
// another disc, iso's scratch folder and unfinished image. Nothing is removed here unless its
// name is exactly one that this tool makes, and a temporary file only once the process named in
// it is gone.

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace tool {

// Whether name is one of the DVD-Video names extract writes into VIDEO_TS: VIDEO_TS.IFO, .BUP
// and .VOB, VTS_nn_0.IFO and .BUP, VTS_nn_m.VOB (nn 01 to 99, m 0 to 9).
bool IsDvdVideoName(const std::string& name);

// The names in the folder open at folderFd, sorted, without "." and "..".
std::vector<std::string> FolderEntries(int folderFd);

// Whether no process has the PID any more (kill(pid, 0) fails with ESRCH). A process of another
// user still counts as there.
bool ProcessGone(long pid);

// Removes the regular files ".NAME.part-PID" (AtomicFile's temporary names) in the folder open
// at folderFd whose NAME ours() accepts and whose process is gone. Returns how many it removed.
size_t RemoveDeadTemporaries(int folderFd, const std::function<bool(const std::string&)>& ours);

// What a killed iso run left beside output: its unfinished image ".NAME.PID.part" and its
// scratch folder ".NAME.PID.tree", a mount of ours still there unmounted first (fusermount3 -u,
// as umount does). Taken when PID's process is gone and NAME is output's own name, or the image
// and the folder of one run lie there side by side. What cannot be removed is warned about.
void RemoveIsoLeftovers(const std::string& output);

}  // namespace tool
