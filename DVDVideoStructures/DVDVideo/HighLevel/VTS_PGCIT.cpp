/*
 * Loads a table whose search pointers may share targets. ReadIndexed fills the header, the search
 * pointers and a buffer with the bytes behind them; the loop then parses the chains from that
 * buffer instead of from the access. ProgramChain looks chains up through chainOfPointer, so it
 * needs a Read that succeeded: a failure part way leaves that list shorter than searchPointers.
 */
#include "DVDVideoStructures/DVDVideo/HighLevel/VTS_PGCIT.h"

#include <map>

#include "DVDVideoStructures/include/DVDMemoryAccess.h"

namespace DVDVideo {

namespace {

// The line that each step's failure reports: fixed values of the result that callers compare
// (see CDVDResult), not lines of this file, so they never change when the code around them does.
struct Line {
    static constexpr uint32_t kReadProgramChain = 50;
    static constexpr uint32_t kWrite = 70;
};

}  // namespace

CDVDResult VTS_PGCIT::Read(IDVDAccess& access) {
    std::vector<uint8_t> tail;
    IndexedExtent extent;
    CDVDResult result = ReadIndexed(
        access, kSourceName, header, [](const auto& h) { return h.VTS_PGCI_SRP_Ns.Get(); },
        searchPointers, [](const auto& h) { return uint64_t{h.VTS_PGCIT_EA.Get()} + 1; }, tail,
        extent);
    if (result.Failed())
        return result;
    const uint64_t tailStart = extent.tailStart;
    const uint64_t end = extent.end;

    programChains.clear();
    chainOfPointer.clear();
    std::map<uint64_t, std::size_t> chainAt;
    for (const VTS_PGCI_SRP& pointer : searchPointers) {
        const uint64_t start = pointer.VTS_PGCI_SA.Get();
        // Has to come before the subtraction below, which is unsigned and would wrap for an offset
        // under tailStart. An offset equal to end is refused too, since no byte of a chain lies
        // there.
        if (start < tailStart || start >= end)
            return CDVDResult::Failure(CDVDResult::kShortRead, kSourceName,
                                       Line::kReadProgramChain);
        const auto known = chainAt.find(start);
        if (known != chainAt.end()) {
            chainOfPointer.push_back(known->second);
            continue;
        }
        // Offsets count from the table's first byte, but tail begins at tailStart: with tailStart
        // 32, offset 500 is tail[468].
        const std::size_t at = static_cast<std::size_t>(start - tailStart);
        CDVDMemoryAccess chainBytes(tail.data() + at, tail.size() - at);
        PGCI chain;
        result = chain.Read(chainBytes);
        if (result.Failed())
            return result;
        // The size before the push is the new chain's index. Offsets 32, 32, 500 give
        // chainOfPointer 0, 0, 1 and two chains.
        chainAt.emplace(start, programChains.size());
        chainOfPointer.push_back(programChains.size());
        programChains.push_back(std::move(chain));
    }
    return CDVDResult::Success();
}

CDVDResult VTS_PGCIT::Write(IDVDAccess&) {
    m_byteCount = 0;
    return CDVDResult::Failure(CDVDResult::kShortWrite, kSourceName, Line::kWrite);
}

}  // namespace DVDVideo
